#include "imaging/memory_use.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/direct_decode.h"
#include "imaging/jpeg_writer.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace {

std::string loader_of(const vips::VImage& image) {
  const char* name = nullptr;
  if (vips_image_get_typeof(image.get_image(), VIPS_META_LOADER) &&
      !vips_image_get_string(image.get_image(), VIPS_META_LOADER, &name) && name)
    return name;
  return {};
}

bool interlaced(const vips::VImage& image) {
  int value = 0;
  return vips_image_get_typeof(image.get_image(), "interlaced") &&
         !vips_image_get_int(image.get_image(), "interlaced", &value) && value != 0;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Whole-picture buffers of the decoder: what the loader holds while the
// encoder pulls rows. JPEG, plain PNG and TIFF decode strip by strip.
std::uint64_t decoder_bytes(const vips::VImage& source) {
  const std::uint64_t pixels = std::uint64_t(source.width()) * std::uint64_t(source.height());
  const std::uint64_t sample = VIPS_IMAGE_SIZEOF_ELEMENT(source.get_image());
  const std::string loader = loader_of(source);
  // The GIF decoder draws into an RGBA frame, the WebP decoder likewise.
  if (starts_with(loader, "gifload") || starts_with(loader, "webpload")) return pixels * 4;
  // libheif decodes the whole picture: its planes, and the interleaved copy
  // that libvips reads rows from.
  if (starts_with(loader, "heifload")) return pixels * as_u64(source.bands()) * sample * 2;
  // Our BMP decoder holds the file's bytes while it turns uncompressed rows
  // into pixels as they are asked for (one byte a sample for 24 and 32
  // bits, less for fewer), and the whole decoded picture, 8 bits a sample,
  // for run-length coded files and icon entries.
  if (starts_with(loader, "bmpload")) return pixels * as_u64(source.bands());
  // Interlaced PNGs are decoded whole; progressive JPEGs keep every DCT
  // coefficient (two bytes per sample at most).
  if (interlaced(source)) {
    if (starts_with(loader, "pngload")) return pixels * as_u64(source.bands()) * sample;
    if (starts_with(loader, "jpegload")) return pixels * as_u64(source.bands()) * 2;
  }
  return 0;
}

// Bands the encoder receives: RGBA for sources with an alpha channel (but
// never for JPEG), RGB otherwise; see prepare_for_target.
int encoder_bands(const Image& source, OutputFormat format) {
  const PixelMode mode = source.mode();
  const bool alpha = mode == PixelMode::RGBA || mode == PixelMode::RGBA16;
  return alpha && format != OutputFormat::Jpeg ? 4 : 3;
}

std::uint64_t png_whole_image_bytes(int width, int height, int bands) {
  return (as_u64(width) * as_u64(bands) + 1) * as_u64(height);
}

// Below glibc's mapping threshold (M_MMAP_THRESHOLD, set in imaging.cpp)
// memory comes from the heap, and a probe would only move the heap's top.
constexpr std::uint64_t SMALL_AMOUNT = std::uint64_t{32} << 20;

// Rows of the encoder's pixels that libvips' caches and the writers keep in
// hand while a picture streams through, measured on pictures 4096 and 16384
// pixels wide: some 700 for PNG, JPEG and BMP (30 MiB of a 16384-pixel-wide
// photograph), 1,100 for TIFF, 2,100 while the icon's largest entry is
// reduced from the source; counted with a little room.
std::uint64_t rows_in_hand(OutputFormat format) {
  if (format == OutputFormat::Tiff) return 1200;
  if (format == OutputFormat::Ico) return 2200;
  return 768;
}

// What the GIF encoder holds. libvips' saver keeps an RGBA frame and the
// previous one, the index frame, libimagequant's histogram and remapping and
// cgif's copy of the indices: 13.2 bytes a pixel and 51 MB, fitted from
// 4096 x 4096 to 16384 x 16384. Pictures of up to GIF_COUNT_LIMIT pixels are
// first copied into memory to count their colours; a photograph among them
// goes to our dithering, which takes less than the saver (7 bytes a pixel
// and 28 MB), anything else to the saver.
std::uint64_t gif_encoder_bytes(std::uint64_t pixels, int bands) {
  const std::uint64_t saver = pixels * 15 + (std::uint64_t{48} << 20);
  return pixels <= GIF_COUNT_LIMIT ? pixels * as_u64(bands) + saver : saver;
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  char text[32];
  constexpr double kib = 1024.0, mib = kib * 1024, gib = mib * 1024;
  if (bytes >= (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / gib);
  else if (bytes >= (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.0f MiB", double(bytes) / mib);
  else
    std::snprintf(text, sizeof text, "%.0f KiB", double(bytes) / kib);
  return text;
}

std::uint64_t memory_needed(const Image& source, OutputFormat format, int quality) {
  if (source.empty()) return 0;
  const PlainPicture* plain = plain_picture_of(source);
  // The encoder receives the picture at its output size (resized, when it
  // is); the decoder holds it at the size it is opened at.
  const ImageSize resized = output_size(source);
  const bool resizing = std::uint64_t(resized.width) * std::uint64_t(resized.height) !=
                        std::uint64_t(source.width()) * std::uint64_t(source.height());
  const int width = resizing ? resized.width : source.width();
  const int height = resizing ? resized.height : source.height();
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  const std::uint64_t source_pixels =
      std::uint64_t(source.width()) * std::uint64_t(source.height());
  const int bands = encoder_bands(source, format);
  // The figures below were measured with /usr/bin/time on pictures of
  // 1024 x 1024 to 16384 x 16384 pixels of noise (the worst case for the
  // lossy encoders and the GIF palette), as the peak resident size beyond
  // the program's own 35 MiB; bench_memory_bench prints them again.
  std::uint64_t encoder = 0;
  switch (format) {
    case OutputFormat::Png: {
      // The filtered rows and the compressed stream, both whole.
      const std::uint64_t buffer = png_whole_image_bytes(width, height, bands);
      if (buffer <= WHOLE_IMAGE_BUFFER_LIMIT) encoder = buffer * 2;
      break;
    }
    case OutputFormat::Jpeg: {
      const std::uint64_t coefficients = jpeg_coefficient_bytes(width, height, quality);
      if (coefficients <= WHOLE_IMAGE_BUFFER_LIMIT) encoder = coefficients;
      break;
    }
    case OutputFormat::Bmp:
      // RGB streams through our writer; RGBA goes through ImageMagick, which
      // copies the picture into its 16-bit cache and writes the file to
      // memory: 18.8 bytes a pixel, and buffers of its own beside that do
      // not shrink with the picture (512 x 512 took up to 8.9 MB where 8.5
      // were counted without them, on a loaded machine).
      if (bands == 4) encoder = pixels * 20 + (std::uint64_t{1} << 20);
      break;
    case OutputFormat::Gif:
      encoder = gif_encoder_bytes(pixels, bands);
      break;
    case OutputFormat::Webp:
      // The decoded pixels, libwebp's YUV planes, its analysis and token
      // buffers and the compressed file: 14.8 (8192 x 8192) to 15.9 (2048 x
      // 2048) bytes a pixel of RGB. With alpha the alpha plane is compressed
      // losslessly beside, as ARGB with its hash chains: 34.5 bytes a pixel.
      encoder = pixels * (bands == 4 ? 36 : 15) + (std::uint64_t{8} << 20);
      break;
    case OutputFormat::Avif:
      // libvips hands libheif the whole picture; the AV1 encoder keeps it as
      // YUV planes with its reference, working and analysis frames beside
      // them, 23 bytes a pixel of RGB (fitted from 2048 x 2048 to 8192 x
      // 8192; 22.4 measured at 16384 x 16384), 31 with alpha, which is a
      // second AV1 picture; and its threads' tables, 24 MiB. Its threads
      // crash where an allocation fails, so the figure must not fall short.
      encoder = pixels * (bands == 4 ? 31 : 24) + (std::uint64_t{24} << 20);
      break;
    case OutputFormat::Tiff:
    case OutputFormat::Ico:
      // TIFF strips are written as they come; the icon entries are reduced
      // from the source as it streams and are at most 256 x 256 pixels.
      break;
  }
  std::uint64_t rows = as_u64(width) * as_u64(bands) * rows_in_hand(format);
  // A resized picture streams through the resampling, which holds rows of
  // the source as it is opened besides the encoder's.
  if (resizing) rows += as_u64(source.width()) * as_u64(bands) * rows_in_hand(format);
  // A picture turned upright by a quarter or a half (orientation 3 to 8) is
  // held whole in the form the encoder receives, 8 bits a sample.
  // A picture decoded without libvips is held whole, and its copy for the
  // encoder beside it (upright already).
  if (plain)
    return source_pixels * as_u64(plain->bands) + source_pixels * as_u64(bands) + encoder + rows;
  const vips::VImage& in = vips_image_of(source);
  const std::uint64_t turned = orientation_of(in) >= 3 ? pixels * as_u64(bands) : 0;
  return decoder_bytes(in) + turned + encoder + rows;
}

bool address_space_limited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

std::uint64_t address_space_needed(std::uint64_t bytes) {
  // The estimates are peaks of memory in use; the address space taken
  // besides needs room on top. Small amounts are served from the heap.
  if (bytes < SMALL_AMOUNT) return bytes;
  return bytes + bytes / 4 + (std::uint64_t{64} << 20);
}

void ensure_memory_available(std::uint64_t bytes, const std::string& what) {
  if (bytes < SMALL_AMOUNT) return;
  const std::uint64_t probe = address_space_needed(bytes);
  if (probe > SIZE_MAX)
    throw OutOfMemoryError("(" + what + " needs about " + format_bytes(bytes) + ")");
  // Asked for and given back untouched: only address space changes hands.
  void* block = std::malloc(static_cast<std::size_t>(probe));
  if (!block) throw OutOfMemoryError("(" + what + " needs about " + format_bytes(bytes) + ")");
  std::free(block);
}

}  // namespace velmora::imaging
