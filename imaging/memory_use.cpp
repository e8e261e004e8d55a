#include "imaging/memory_use.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/direct_decode.h"
#include "imaging/jpeg_writer.h"
#include "imaging/png_writer.h"
#include "imaging/vips_support.h"
#include "imaging/pixel_sizes.h"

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

// Bytes the GIF encoder allocates through GLib and its two libraries: an
// RGBA frame, the previous RGBA frame, the index frame, libimagequant's
// maps and cgif's copy of the indices.
std::uint64_t gif_encoder_bytes(std::uint64_t pixels) { return pixels * 10; }

}  // namespace

OutOfMemoryError::OutOfMemoryError(const std::string& detail)
    : ImagingError(detail.empty() ? "not enough memory" : "not enough memory " + detail) {}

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
  const int width = source.width(), height = source.height();
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  const int bands = encoder_bands(source, format);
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
      // copies the picture into its 16-bit cache and writes the file to memory.
      if (bands == 4) encoder = pixels * 12;
      break;
    case OutputFormat::Gif:
      encoder = gif_encoder_bytes(pixels);
      break;
    case OutputFormat::Webp:
      // The decoded pixels, libwebp's YUV and alpha planes, the compressed file.
      encoder = pixels * as_u64(bands + 3);
      break;
    case OutputFormat::Avif:
      // libvips hands libheif the whole picture; the AV1 encoder keeps it as
      // YUV planes with its reference, working and analysis frames beside
      // them: about 32 bytes a pixel at its peak, measured on photographs.
      encoder = pixels * as_u64(bands) + pixels * 30;
      break;
    case OutputFormat::Tiff:
    case OutputFormat::Ico:
      // TIFF strips are written as they come; the icon entries are reduced
      // from the source as it streams and are at most 256 x 256 pixels.
      break;
  }
  // A picture turned upright by a quarter or a half (orientation 3 to 8) is
  // held whole in the form the encoder receives, 8 bits a sample.
  // A picture decoded without libvips is held whole, and its copy for the
  // encoder beside it (upright already).
  if (plain) return pixels * as_u64(plain->bands) + pixels * as_u64(bands) + encoder;
  const vips::VImage& in = vips_image_of(source);
  const std::uint64_t turned = orientation_of(in) >= 3 ? pixels * as_u64(bands) : 0;
  return decoder_bytes(in) + turned + encoder;
}

std::uint64_t glib_memory_needed(const Image& prepared, OutputFormat format) {
  if (prepared.empty()) return 0;
  const std::uint64_t pixels = std::uint64_t(prepared.width()) * std::uint64_t(prepared.height());
  std::uint64_t bytes = 0;
  if (!plain_picture_of(prepared) && starts_with(loader_of(vips_image_of(prepared)), "gifload")) bytes += pixels * 4;
  if (format == OutputFormat::Gif) bytes += gif_encoder_bytes(pixels);
  return bytes;
}

void ensure_memory_available(std::uint64_t bytes, const std::string& what) {
  // Below glibc's mapping threshold a probe would only move the heap's top.
  constexpr std::uint64_t kSmall = std::uint64_t{32} << 20;
  if (bytes < kSmall) return;
  // Some room on top for what the libraries allocate besides the big
  // buffers, and for other threads of the process.
  const std::uint64_t probe = bytes + bytes / 4 + (std::uint64_t{64} << 20);
  if (probe > SIZE_MAX) throw OutOfMemoryError("(" + what + " needs about " + format_bytes(bytes) + ")");
  // Asked for and given back untouched: only address space changes hands.
  void* block = std::malloc(static_cast<std::size_t>(probe));
  if (!block) throw OutOfMemoryError("(" + what + " needs about " + format_bytes(bytes) + ")");
  std::free(block);
}

bool is_out_of_memory_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kSigns[] = {"out of memory", "not enough memory", "insufficient memory",
                                       "memoryallocationfailed", "memory allocation failed",
                                       "cannot allocate memory", "bad_alloc"};
  return std::any_of(std::begin(kSigns), std::end(kSigns),
                     [&](const char* sign) { return lower.find(sign) != std::string::npos; });
}

}  // namespace velmora::imaging
