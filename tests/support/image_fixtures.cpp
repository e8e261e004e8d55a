/*
 * Writes test images whose pixels can be computed, so that a decoded picture can be compared with
 * what went in. fixture_pixel defines the expected 8-bit RGBA value at each place, make_pixels
 * lays those values out as a libvips image in the mode's own bands and depth, and write_test_image
 * encodes that image. fixture_supported decides which pairs of format and mode exist;
 * all_fixture_kinds lists them and write_test_image refuses the rest. Changing the pattern in
 * fixture_pixel therefore changes both the files written and the values expected of them.
 */
#include "support/image_fixtures.h"

#include <vips/vips8>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "imaging/pixel_sizes.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using vips::VImage;

std::string fixture_mode_name(FixtureMode mode) {
  switch (mode) {
    case FixtureMode::L:
      return "L";
    case FixtureMode::LA:
      return "LA";
    case FixtureMode::P:
      return "P";
    case FixtureMode::PA:
      return "PA";
    case FixtureMode::RGB:
      return "RGB";
    case FixtureMode::RGBA:
      return "RGBA";
    case FixtureMode::CMYK:
      return "CMYK";
    case FixtureMode::I16:
      return "I16";
    case FixtureMode::RGB16:
      return "RGB16";
    case FixtureMode::RGBA16:
      return "RGBA16";
  }
  // Reached only with a value outside the enumerators; the switch has no default, so a compiler
  // can warn when a new mode is not handled.
  return "?";
}

std::string input_format_name(InputFormat format) {
  switch (format) {
    case InputFormat::Jpeg:
      return "JPEG";
    case InputFormat::Png:
      return "PNG";
    case InputFormat::Bmp:
      return "BMP";
    case InputFormat::Gif:
      return "GIF";
    case InputFormat::Tiff:
      return "TIFF";
    case InputFormat::Webp:
      return "WEBP";
    case InputFormat::Ico:
      return "ICO";
    case InputFormat::Heif:
      return "HEIF";
    case InputFormat::Unknown:
      return "Unknown";
  }
  return "?";
}

std::string input_extension(InputFormat format) {
  switch (format) {
    case InputFormat::Jpeg:
      return "jpg";
    case InputFormat::Png:
      return "png";
    case InputFormat::Bmp:
      return "bmp";
    case InputFormat::Gif:
      return "gif";
    case InputFormat::Tiff:
      return "tiff";
    case InputFormat::Webp:
      return "webp";
    case InputFormat::Ico:
      return "ico";
    case InputFormat::Heif:
      return "heic";
    case InputFormat::Unknown:
      return "bin";
  }
  return "bin";
}

// The table that the other functions rely on: a pair allowed here must also be one that
// write_test_image can encode. Palette modes exist only for PNG and GIF, and CMYK only for JPEG
// and TIFF.
bool fixture_supported(InputFormat format, FixtureMode mode) {
  using M = FixtureMode;
  switch (format) {
    case InputFormat::Png:
      return mode != M::CMYK;
    case InputFormat::Jpeg:
      return mode == M::L || mode == M::RGB || mode == M::CMYK;
    case InputFormat::Gif:
      return mode == M::P || mode == M::PA;
    case InputFormat::Tiff:
      return mode == M::L || mode == M::LA || mode == M::RGB || mode == M::RGBA ||
             mode == M::CMYK || mode == M::I16 || mode == M::RGB16 || mode == M::RGBA16;
    case InputFormat::Webp:
    case InputFormat::Bmp:
    case InputFormat::Ico:
      return mode == M::RGB || mode == M::RGBA;
    case InputFormat::Heif:
      return mode == M::RGB || mode == M::RGBA || mode == M::RGB16;  // RGB16 as 10 bits
    case InputFormat::Unknown:
      return false;
  }
  return false;
}

// Tries each listed format with each listed mode and keeps the supported pairs, 31 with the
// present table. A new format or mode must be added to these lists by hand.
std::vector<FixtureKind> all_fixture_kinds() {
  std::vector<FixtureKind> kinds;
  for (auto f : {InputFormat::Jpeg, InputFormat::Png, InputFormat::Bmp, InputFormat::Gif,
                 InputFormat::Tiff, InputFormat::Webp, InputFormat::Ico, InputFormat::Heif})
    for (auto m : {FixtureMode::L, FixtureMode::LA, FixtureMode::P, FixtureMode::PA,
                   FixtureMode::RGB, FixtureMode::RGBA, FixtureMode::CMYK, FixtureMode::I16,
                   FixtureMode::RGB16, FixtureMode::RGBA16})
      if (fixture_supported(f, m)) kinds.push_back({f, m});
  return kinds;
}

bool fixture_corner(int x, int y, int w, int h) {
  // At 40 x 30 the corners are 10 wide and 7 high: columns 0-9 and 30-39 in rows 0-6 and 23-29. A
  // side shorter than 4 gives a size of 0, and then no pixel counts as a corner.
  const int cw = w / 4, ch = h / 4;
  return (x < cw || x >= w - cw) && (y < ch || y >= h - ch);
}

std::array<std::uint8_t, 4> fixture_pixel(FixtureMode mode, int x, int y, int w, int h) {
  // Red rises from left to right and green from top to bottom, so a flipped or turned picture
  // shows up. At 40 x 30, pixel (20, 15) has red 20 * 255 / 39 = 130 and green 15 * 255 / 29 =
  // 131. A side of one pixel would divide by zero, hence the test.
  int r = w > 1 ? x * 255 / (w - 1) : 0;
  int g = h > 1 ? y * 255 / (h - 1) : 0;
  int b = 128;
  const bool alpha_mode = mode == FixtureMode::LA || mode == FixtureMode::PA ||
                          mode == FixtureMode::RGBA || mode == FixtureMode::RGBA16;
  // Alpha takes only the values 0 and 255, which a GIF can hold as well, since its pixels are
  // either transparent or opaque.
  const std::uint8_t a = alpha_mode && fixture_corner(x, y, w, h) ? 0 : 255;
  // Red and green are cut to the four levels 0, 85, 170 and 255 (130 / 64 = 2 gives 170). That
  // leaves at most 16 colours, or 32 with both alpha values, which fit a palette of 256 entries.
  if (mode == FixtureMode::P || mode == FixtureMode::PA) {
    r = r / 64 * 85;
    g = g / 64 * 85;
  }
  // Grey is the mean of red and green, without the constant blue: 130 and 131 give 130.
  if (mode == FixtureMode::L || mode == FixtureMode::LA || mode == FixtureMode::I16) {
    const int l = (r + g) / 2;
    r = g = b = l;
  }
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
          a};
}

namespace {

VImage make_pixels(FixtureMode mode, int w, int h) {
  const bool grey = mode == FixtureMode::L || mode == FixtureMode::LA || mode == FixtureMode::I16;
  const bool alpha = mode == FixtureMode::LA || mode == FixtureMode::PA ||
                     mode == FixtureMode::RGBA || mode == FixtureMode::RGBA16;
  const bool wide =
      mode == FixtureMode::I16 || mode == FixtureMode::RGB16 || mode == FixtureMode::RGBA16;
  // The band count must match the samples pushed for each pixel below: LA has 2 bands, RGB 3, and
  // CMYK and RGBA 4 each.
  const int colour_bands = grey ? 1 : (mode == FixtureMode::CMYK ? 4 : 3);
  const int bands = colour_bands + (alpha ? 1 : 0);
  std::vector<std::uint16_t> wide_data;
  std::vector<std::uint8_t> data;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // CMYK is stored as the complement of the expected RGB with no black, so 130, 131, 128
      // becomes 125, 124, 127, 0.
      const auto p = fixture_pixel(mode, x, y, w, h);
      std::vector<int> v;
      if (grey)
        v = {p[0]};
      else if (mode == FixtureMode::CMYK)
        v = {255 - p[0], 255 - p[1], 255 - p[2], 0};
      else
        v = {p[0], p[1], p[2]};
      if (alpha) v.push_back(p[3]);
      for (int s : v) {
        // Multiplying by 257 spreads 0-255 over the full 16-bit range: 255 becomes 65535 and 130
        // becomes 33410. Both bytes of the result equal the original, so keeping the high byte
        // gives the 8-bit value back.
        if (wide)
          wide_data.push_back(static_cast<std::uint16_t>(s * 257));
        else
          data.push_back(static_cast<std::uint8_t>(s));
      }
    }
  // The image must own its pixels: copy them into a buffer that libvips frees.
  const void* src =
      wide ? static_cast<const void*>(wide_data.data()) : static_cast<const void*>(data.data());
  const std::size_t bytes = wide ? wide_data.size() * 2 : data.size();
  // libvips releases a stolen buffer with g_free, so it must come from g_malloc and must not be
  // freed here.
  void* owned = g_malloc(bytes);
  std::memcpy(owned, src, bytes);
  VImage img = VImage::new_from_memory_steal(owned, bytes, w, h, bands,
                                             wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  // Band count and sample type do not settle the meaning: CMYK and RGBA both have four 8-bit
  // bands, and this tag tells the savers which it is.
  VipsInterpretation interp = VIPS_INTERPRETATION_sRGB;
  if (mode == FixtureMode::CMYK)
    interp = VIPS_INTERPRETATION_CMYK;
  else if (grey)
    interp = wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  else if (wide)
    interp = VIPS_INTERPRETATION_RGB16;
  return img.copy(VImage::option()->set("interpretation", interp));
}

// The suffix picks the encoder, not the path, so a file may carry a name that does not match its
// content. The call uses up the options, so each call needs a new set.
void save_blob(const VImage& img, const char* suffix, vips::VOption* options,
               const fs::path& path) {
  void* buf = nullptr;
  size_t size = 0;
  img.write_to_buffer(suffix, &buf, &size, options);
  write_bytes(path, std::string(static_cast<const char*>(buf), size));
  g_free(buf);
}

}  // namespace

const std::uint8_t* pixel_at(const imaging::Pixels& pixels, int x, int y) {
  // The second test catches a buffer shorter than its stated size, which would otherwise be read
  // past its end.
  if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height ||
      pixels.data.size() < imaging::picture_bytes(pixels.width, pixels.height, pixels.bands)) {
    throw std::out_of_range("pixel " + std::to_string(x) + "," + std::to_string(y) +
                            " lies outside the picture");
  }
  // Rows follow each other without padding: in a picture 40 wide with 4 bands, pixel (2, 1) is
  // number 42 and starts at byte 168. The pointer is good only while the pixel data is neither
  // changed nor freed.
  const std::size_t pixel =
      imaging::as_size(y) * imaging::as_size(pixels.width) + imaging::as_size(x);
  return pixels.data.data() + pixel * imaging::as_size(pixels.bands);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state through the write, so this one check covers
  // both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_test_image(const fs::path& path, InputFormat format, FixtureMode mode, int w, int h) {
  imaging::initialize(nullptr);
  // Refused before any pixels are made, so an unsupported pair leaves no file behind.
  if (!fixture_supported(format, mode))
    throw std::runtime_error("no fixture for " + input_format_name(format) + " " +
                             fixture_mode_name(mode));
  const VImage img = make_pixels(mode, w, h);
  const bool palette = mode == FixtureMode::P || mode == FixtureMode::PA;
  try {
    switch (format) {
      case InputFormat::Png:
        // Full quality and no dithering keep the few palette colours as flat areas, so the pixels
        // can be compared with fixture_pixel.
        save_blob(img, ".png",
                  VImage::option()
                      ->set("palette", palette)
                      ->set("compression", 1)
                      ->set("Q", 100)
                      ->set("dither", 0.0),
                  path);
        break;
      case InputFormat::Jpeg:
        // JPEG loses detail even at this quality, so decoded pixels are only near the expected
        // ones.
        save_blob(img, ".jpg", VImage::option()->set("Q", 95), path);
        break;
      case InputFormat::Gif:
        save_blob(img, ".gif", VImage::option()->set("dither", 0.0), path);
        break;
      case InputFormat::Tiff:
        save_blob(img, ".tif", VImage::option(), path);
        break;
      case InputFormat::Webp:
        // WebP is lossy by default, which would shift the pixel values.
        save_blob(img, ".webp", VImage::option()->set("lossless", true), path);
        break;
      case InputFormat::Bmp:
      case InputFormat::Ico: {
        // These two formats are written through ImageMagick, which libvips calls for them. The
        // blob is counted by reference and owns the bytes, so it is released only after they are
        // written.
        VipsBlob* blob = img.magicksave_buffer(
            VImage::option()->set("format", format == InputFormat::Bmp ? "bmp" : "ico"));
        std::size_t size = 0;
        const void* data = vips_blob_get(blob, &size);
        write_bytes(path, std::string(static_cast<const char*>(data), size));
        vips_area_unref(VIPS_AREA(blob));
        break;
      }
      case InputFormat::Heif:
        // HEVC at a quality high enough for full chroma; 16-bit layouts as
        // a 10-bit photograph.
        save_blob(img, ".heic",
                  VImage::option()
                      ->set("Q", 90)
                      ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)
                      ->set("bitdepth", mode == FixtureMode::RGB16 ? 10 : 8),
                  path);
        break;
      case InputFormat::Unknown:
        break;
    }
  } catch (const vips::VError& e) {
    // libvips gathers its messages in a shared buffer, and text left there would turn up in the
    // next error.
    vips_error_clear();
    throw std::runtime_error(std::string("cannot write test image: ") + e.what());
  }
}

// Takes the size from the file's header without decoding the pixels. A file that libvips cannot
// open raises vips::VError, which is not turned into a std::runtime_error as in write_test_image.
imaging::ImageSize picture_size(const std::filesystem::path& path) {
  const vips::VImage image = vips::VImage::new_from_file(path.c_str());
  return {image.width(), image.height()};
}

}  // namespace velmora::testing
