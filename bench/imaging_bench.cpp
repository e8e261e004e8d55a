// Prints, for a few generated photo-like images, the conversion time per
// megapixel and the output size for every output format, the preview
// thumbnail time, the PNG writer beside zlib at level 9, and the AVIF
// encoder's efforts beside WebP.
//
//   bench_imaging_bench [megapixels ...]     (default: 1 4)
#include <vips/vips8>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/convert_file.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/png_writer.h"

namespace fs = std::filesystem;
using vips::VImage;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Smooth gradients, soft shapes and fine grain: compresses like a photograph,
// neither like noise nor like flat colour.
VImage photo_like(int width, int height) {
  // Band 0 of xyz holds each pixel's column and band 1 its row, so dividing by the size gives
  // ramps from 0 to just under 1, and the picture keeps its look at any size.
  VImage x = VImage::xyz(width, height);
  VImage fx = x.extract_band(0) / double(width);
  VImage fy = x.extract_band(1) / double(height);
  VImage r = (fx * 6.0).sin() * 60.0 + fy * 120.0 + 40.0;
  VImage g = ((fx + fy) * 4.0).cos() * 50.0 + 110.0;
  VImage b = (fy * 9.0).sin() * 40.0 + fx * 90.0 + 50.0;
  // One grain band is added to all three channels, so it varies brightness rather than colour; the
  // blur after the join softens it so that neighbouring pixels stay related.
  VImage grain =
      VImage::gaussnoise(width, height, VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
  VImage rgb = VImage::bandjoin({r + grain, g + grain, b + grain}).gaussblur(0.8);
  // The cast clips sums that grain pushes outside 0..255. The copy only sets the colour space tag
  // and leaves the pixel values alone.
  return rgb.cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

int main(int argc, char** argv) {
  velmora::imaging::initialize(argv[0]);
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {1, 4};

  // The process id keeps benches running at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  for (double mp : sizes) {
    // A 4:3 picture of mp megapixels has width * width * 3/4 pixels. For 1 MP the root is 1154.7,
    // cut to 1154, and the height becomes 865.
    const int width = static_cast<int>(std::sqrt(mp * 1e6 * 4 / 3));
    const int height = static_cast<int>(width * 3 / 4);
    // Both sides were rounded down, so the s/MP column divides by the real area: 1154 x 865 gives
    // 0.998, not 1.
    const double megapixels = double(width) * height / 1e6;
    const fs::path source = dir / "photo.jpg";
    photo_like(width, height).jpegsave(source.c_str(), VImage::option()->set("Q", 92));
    std::printf("\n== %d x %d (%.2f MP) JPEG source, %lld bytes\n", width, height, megapixels,
                static_cast<long long>(fs::file_size(source)));

    std::printf("%-6s %10s %12s %12s\n", "format", "s/MP", "seconds", "bytes");
    for (const velmora::imaging::OutputFormatInfo& row : velmora::imaging::OUTPUT_FORMATS) {
      const std::string format(row.name);
      const fs::path out = dir / "out";
      // Starting each format without the folder keeps earlier outputs out of the byte sum below.
      fs::remove_all(out);
      velmora::ConvertOptions options;
      options.output_folder = out.string();
      options.recipe.format = row.format;
      options.recipe.quality = 85;
      options.input_base = dir;
      // The byte sum reads only the top level of the output folder, so outputs must not go into
      // subfolders.
      options.recipe.mirror_folders = false;
      std::vector<std::string> log;
      const auto start = Clock::now();
      // The clock spans the whole call, so the figure includes reading and decoding the JPEG, not
      // just encoding.
      const auto outcome = velmora::convert_file(source, options, log);
      const double s = seconds_since(start);
      if (outcome != velmora::Outcome::Converted) {
        std::printf("%-6s failed: %s\n", format.c_str(), log.empty() ? "" : log.back().c_str());
        continue;
      }
      std::uintmax_t bytes = 0;
      for (const auto& e : fs::directory_iterator(out)) bytes += fs::file_size(e.path());
      std::printf("%-6s %10.3f %12.3f %12ju\n", format.c_str(), s / megapixels, s, bytes);
    }

    {
      const auto start = Clock::now();
      const auto thumb = velmora::imaging::load_thumbnail_rgb(source, 400, 300);
      // The elapsed time is an argument, worked out before printf writes, so printing is not
      // timed.
      std::printf("preview thumbnail %dx%d: %.3f s\n", thumb.width, thumb.height,
                  seconds_since(start));
    }

    // The PNG writer against zlib level 9 (libvips' PNG saver, adaptive filters).
    VImage rgb = VImage::jpegload(source.c_str()).copy_memory();
    size_t raw_size = 0;
    // encode_png takes plain interleaved bytes, three per pixel. This buffer belongs to main and
    // must live until the level loop is done.
    auto* raw = static_cast<std::uint8_t*>(rgb.write_to_memory(&raw_size));
    std::printf("%-28s %10s %12s\n", "PNG encoder", "seconds", "bytes");
    for (int level : {6, velmora::imaging::PNG_OPTIMIZE_LEVEL, 12}) {
      const auto start = Clock::now();
      const auto png = velmora::imaging::encode_png(raw, rgb.width(), rgb.height(), 3, level);
      if (level == velmora::imaging::PNG_OPTIMIZE_LEVEL)
        std::printf("%-28s %10.3f %12zu  (used)\n", "chosen for the picture", seconds_since(start),
                    png.size());
      else
        std::printf("libdeflate level %-11d %10.3f %12zu\n", level, seconds_since(start),
                    png.size());
    }
    {
      const auto start = Clock::now();
      void* buf = nullptr;
      size_t size = 0;
      // The saver allocates the buffer and hands it over, hence the g_free after its size is
      // printed.
      rgb.write_to_buffer(
          ".png", &buf, &size,
          VImage::option()->set("compression", 9)->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
      std::printf("%-28s %10.3f %12zu\n", "zlib level 9 (libvips)", seconds_since(start), size);
      g_free(buf);
    }
    g_free(raw);

    // AV1's effort (libvips' "effort", the encoder's speed) against size,
    // beside WebP at the same quality, on the decoded picture.
    std::printf("%-28s %10s %12s\n", "AVIF encoder, quality 85", "seconds", "bytes");
    for (int effort : {0, 2, 4, 6}) {
      const auto start = Clock::now();
      VipsBlob* blob =
          rgb.heifsave_buffer(VImage::option()
                                  ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                  ->set("Q", 85)
                                  ->set("effort", effort));
      // The time is taken before the blob is queried and released, so only the encoding counts.
      const double s = seconds_since(start);
      std::size_t size = 0;
      // vips_blob_get only lends the data; the unref that follows frees it, so the size must be
      // read first.
      vips_blob_get(blob, &size);
      vips_area_unref(VIPS_AREA(blob));
      std::printf("effort %-21d %10.3f %12zu\n", effort, s, size);
    }
    {
      const auto start = Clock::now();
      // Q 85 matches the AVIF rows in number only: the two encoders' quality scales differ, so
      // equal Q does not mean equal fidelity.
      VipsBlob* blob = rgb.webpsave_buffer(VImage::option()->set("Q", 85));
      const double s = seconds_since(start);
      std::size_t size = 0;
      vips_blob_get(blob, &size);
      vips_area_unref(VIPS_AREA(blob));
      std::printf("%-28s %10.3f %12zu\n", "WebP (libvips), quality 85", s, size);
    }
  }
  fs::remove_all(dir);
  return 0;
}
