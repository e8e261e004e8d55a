// The row-by-row paths of our PNG and BMP writers, which large images take:
// the PNG decodes to exactly the pixels it was given, whichever compression
// the first rows choose and however many IDAT pieces the stream fills; the
// BMP is byte for byte the file the whole-image writer makes. A failing row
// source or descriptor stops the writer with an error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imaging/bmp_writer.h"
#include "imaging/imaging.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "support/temp_dir.h"

namespace {

namespace img = velmora::imaging;
using velmora::testing::TempDir;

enum class Picture { Noise, Flat, Gradient };

std::vector<std::uint8_t> make_pixels(int width, int height, int channels, Picture picture) {
  std::vector<std::uint8_t> pixels(img::picture_bytes(width, height, channels));
  const std::size_t w = img::as_size(width), bands = img::as_size(channels);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t pixel = i / bands, x = pixel % w, y = pixel / w;
    switch (picture) {
      case Picture::Noise:
        pixels[i] = static_cast<std::uint8_t>(random());
        break;
      case Picture::Flat:
        pixels[i] = static_cast<std::uint8_t>(x / 100 * 40 + i % bands);
        break;
      case Picture::Gradient:
        pixels[i] = static_cast<std::uint8_t>(x + 3 * y + 50 * (i % bands));
        break;
    }
  }
  return pixels;
}

img::RowSource rows_of(const std::vector<std::uint8_t>& pixels, int width, int channels) {
  return [&pixels, width, channels](int y) {
    return pixels.data() + img::picture_bytes(width, y, channels);  // after the y rows above
  };
}

std::vector<std::uint8_t> stream_png(const std::vector<std::uint8_t>& pixels, int width, int height,
                                     int channels) {
  std::vector<std::uint8_t> file;
  img::write_png_streaming(width, height, channels, rows_of(pixels, width, channels),
                           [&](const std::uint8_t* data, std::size_t size) {
                             file.insert(file.end(), data, data + size);
                           });
  return file;
}

int idat_chunks(const std::vector<std::uint8_t>& png) {
  int count = 0;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                                 std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    const std::uint8_t* type = png.data() + at + 4;
    if (std::string(type, type + 4) == "IDAT") ++count;
    at += 12 + length;
  }
  return count;
}

struct PngCase {
  const char* name;
  int width, height, channels;
  Picture picture;
  int min_idat;  // IDAT pieces the stream must fill at least
};

class StreamedPng : public ::testing::TestWithParam<PngCase> {
 protected:
  static void SetUpTestSuite() { img::initialize(nullptr); }
};

TEST_P(StreamedPng, DecodesToExactlyThePixelsItWasGiven) {
  const PngCase& c = GetParam();
  const std::vector<std::uint8_t> pixels = make_pixels(c.width, c.height, c.channels, c.picture);
  const std::vector<std::uint8_t> png = stream_png(pixels, c.width, c.height, c.channels);
  EXPECT_GE(idat_chunks(png), c.min_idat);

  const vips::VImage decoded = vips::VImage::new_from_buffer(png.data(), png.size(), "");
  ASSERT_EQ(decoded.width(), c.width);
  ASSERT_EQ(decoded.height(), c.height);
  ASSERT_EQ(decoded.bands(), c.channels);
  std::size_t size = 0;
  void* memory = decoded.write_to_memory(&size);
  const std::vector<std::uint8_t> back(static_cast<std::uint8_t*>(memory),
                                       static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  EXPECT_TRUE(back == pixels) << "the decoded pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedPng,
    ::testing::Values(
        // One row, and fewer rows than the sample the compression is chosen on.
        PngCase{"OneRow", 7, 1, 3, Picture::Gradient, 1},
        PngCase{"ShortFlatRgba", 33, 20, 4, Picture::Flat, 1},
        // Taller than the 4 MiB sample: the rest is streamed in batches.
        // Noise goes to run-length matching and fills several IDAT pieces.
        PngCase{"NoiseBeyondTheSample", 2000, 700, 4, Picture::Noise, 5},
        PngCase{"FlatBeyondTheSample", 2000, 700, 4, Picture::Flat, 1},
        PngCase{"GradientRgbBeyondTheSample", 1501, 1000, 3, Picture::Gradient, 1}),
    [](const ::testing::TestParamInfo<PngCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(StreamedPngFailures, ARowSourceThatFailsStopsTheWriter) {
  const int width = 1000, height = 2000, channels = 3;
  const std::vector<std::uint8_t> pixels = make_pixels(width, 8, channels, Picture::Noise);
  std::size_t written = 0;
  const img::RowSource failing = [&](int y) -> const std::uint8_t* {
    if (y == 1500) throw img::ImagingError("row 1500 could not be decoded");
    return pixels.data() + static_cast<std::size_t>(y % 8) * width * channels;
  };
  EXPECT_THROW(
      img::write_png_streaming(width, height, channels, failing,
                               [&](const std::uint8_t*, std::size_t size) { written += size; }),
      img::ImagingError);
  EXPECT_GT(written, 0u) << "the rows before the failure were written as they came";
  // Grey with alpha is not a layout the writer takes.
  EXPECT_THROW(img::write_png_streaming(4, 4, 2, failing, [](const std::uint8_t*, std::size_t) {}),
               img::ImagingError);
}

std::vector<std::uint8_t> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(StreamedBmp, IsByteForByteTheWholeImageFile) {
  TempDir dir;
  struct Size {
    int width, height;
  };
  // Every row padding (width 1..4), and a picture of several 1 MiB blocks.
  for (const Size s :
       {Size{1, 1}, Size{2, 3}, Size{3, 5}, Size{4, 2}, Size{5, 7}, Size{4001, 200}}) {
    const std::vector<std::uint8_t> pixels = make_pixels(s.width, s.height, 3, Picture::Gradient);
    const std::filesystem::path path = dir / ("out" + std::to_string(s.width) + ".bmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    img::write_bmp_rgb(s.width, s.height, rows_of(pixels, s.width, 3), fd, path);
    ::close(fd);
    EXPECT_TRUE(slurp(path) == img::encode_bmp_rgb(pixels.data(), s.width, s.height))
        << s.width << " x " << s.height;
  }
}

TEST(StreamedBmp, ADescriptorThatCannotBeWrittenIsAnError) {
  TempDir dir;
  const std::filesystem::path path = dir / "read-only.bmp";
  std::ofstream(path).put('x');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<std::uint8_t> pixels = make_pixels(8, 8, 3, Picture::Flat);
  EXPECT_THROW(img::write_bmp_rgb(8, 8, rows_of(pixels, 8, 3), fd, path), img::ImagingError);
  ::close(fd);
}

}  // namespace
