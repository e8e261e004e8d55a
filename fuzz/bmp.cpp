// libFuzzer program for the BMP decoder: the input is read as a BMP file and,
// from its 15th byte on, as the BMP entry of an ICO file (a DIB header
// without the file header, as icons hold them).
//
// Checks, whatever the bytes: the header reader and the decoder either
// refuse the bytes with an ImagingError or agree on the size; a decoded
// picture has 3 or 4 bands, 4 whenever the header announces alpha and
// always for an icon entry; its every byte can be read (a MemorySanitizer
// build would report bytes the decoder left unwritten); and the pixels hand
// over to libvips as an image of that size. The image that decodes rows
// as they are asked for gives the same pixels, and refuses the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vips/vips8>

#include "imaging/bmp_reader.h"
#include "imaging/imaging.h"

namespace img = velmora::imaging;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bmp fuzz check failed: %s\n", what);
  std::abort();
}

// Reads every byte of the picture.
unsigned checksum(const img::BmpPixels& p) {
  unsigned sum = 0;
  const std::size_t n = std::size_t(p.width) * std::size_t(p.height) * std::size_t(p.bands);
  for (std::size_t i = 0; i < n; ++i) sum += p.data.get()[i];
  return sum;
}

void check_file(const std::uint8_t* data, std::size_t size) {
  img::BmpInfo info;
  try {
    info = img::read_bmp_info(data, size);
  } catch (const img::ImagingError&) {
    // The decoder reads the same headers and must refuse them too.
    try {
      img::decode_bmp(data, size);
    } catch (const img::ImagingError&) {
      return;
    }
    fail("the decoder accepts headers that the header reader refuses");
  }
  if (info.width <= 0 || info.height <= 0) fail("header size not positive");
  if (std::uint64_t(info.width) * std::uint64_t(info.height) > img::MAX_IMAGE_PIXELS)
    fail("over the pixel limit");
  // Decoding large pictures is slow and proves nothing more.
  if (std::uint64_t(info.width) * std::uint64_t(info.height) > 1024 * 1024) return;
  try {
    img::BmpPixels pixels = img::decode_bmp(data, size);
    if (pixels.width != info.width || pixels.height != info.height)
      fail("decoded size differs from the header's");
    if (pixels.bands != 3 && pixels.bands != 4) fail("band count");
    if (info.alpha && pixels.bands != 4) fail("alpha announced but not decoded");
    (void)checksum(pixels);
    const vips::VImage image = img::to_vips_image(std::move(pixels));
    if (image.width() != info.width || image.height() != info.height)
      fail("libvips image of another size");
  } catch (const img::ImagingError&) {
  }
  // The image that decodes its rows as they are asked for gives the same
  // pixels as the decoder, or an error where the decoder refuses.
  std::vector<std::uint8_t> whole;
  bool decoded = false;
  try {
    const img::BmpPixels pixels = img::decode_bmp(data, size);
    whole.assign(pixels.data.get(),
                 pixels.data.get() + std::size_t(pixels.width) * pixels.height * pixels.bands);
    decoded = true;
  } catch (const img::ImagingError&) {
  }
  try {
    const vips::VImage image =
        img::open_bmp_image(std::vector<std::uint8_t>(data, data + size), 0, false);
    std::size_t length = 0;
    void* mem = vips_image_write_to_memory(image.get_image(), &length);
    if (mem && !decoded) fail("rows decoded where the decoder refuses");
    if (!mem && decoded) fail("rows refused where the decoder decodes");
    if (mem && (length != whole.size() || std::memcmp(mem, whole.data(), length) != 0))
      fail("rows decoded as asked for differ from the whole picture");
    g_free(mem);
    vips_error_clear();
  } catch (const img::ImagingError&) {
    if (decoded) fail("opening refuses what the decoder decodes");
  }
}

void check_icon_entry(const std::uint8_t* data, std::size_t size) {
  img::BmpInfo info;
  try {
    info = img::read_ico_bmp_info(data, size);
  } catch (const img::ImagingError&) {
    return;
  }
  if (info.width <= 0 || info.height <= 0) fail("icon header size not positive");
  if (std::uint64_t(info.width) * std::uint64_t(info.height) > 1024 * 1024) return;
  try {
    const img::BmpPixels pixels = img::decode_ico_bmp(data, size);
    if (pixels.width != info.width || pixels.height != info.height)
      fail("icon decoded size differs");
    if (pixels.bands != 4) fail("icon entry without alpha");
    (void)checksum(pixels);
  } catch (const img::ImagingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  img::initialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_file(data, size);
  if (size > 14) check_icon_entry(data + 14, size - 14);
  return 0;
}
