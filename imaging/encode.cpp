// Encoders of the seven output formats.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imaging/bmp_writer.h"
#include "imaging/ico_format.h"
#include "imaging/imaging.h"
#include "imaging/png_writer.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

void write_file(const fs::path& destination, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(destination.c_str(), "wb");
  if (!f) throw ImagingError("Cannot write " + destination.string() + ": " + std::strerror(errno));
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (written != bytes.size() || !closed)
    throw ImagingError("Cannot write " + destination.string() + ": " +
                       std::strerror(written != bytes.size() ? write_errno : errno));
}

std::vector<std::uint8_t> encode_png_of(const VImage& image) {
  if (image.format() != VIPS_FORMAT_UCHAR || (image.bands() != 3 && image.bands() != 4))
    throw ImagingError("The image is not 8-bit RGB or RGBA");
  // Decoded straight into the buffer that the writer filters in place.
  std::vector<std::uint8_t> buffer(png_buffer_size(image.width(), image.height(), image.bands()));
  write_into(image, buffer.data(), static_cast<std::size_t>(image.width()) * image.height() * image.bands());
  return encode_png_in_place(std::move(buffer), image.width(), image.height(), image.bands());
}

std::vector<std::uint8_t> encode_ico(VImage image) {
  const std::vector<int> sides = ico_entry_sides(image.width(), image.height());  // ascending
  const auto thumbnail = [](const VImage& from, int side) {
    return from.thumbnail_image(side, VImage::option()->set("height", side)->set("size", VIPS_SIZE_DOWN));
  };
  // Only the largest entry (at most 256 pixels) is reduced from the source,
  // so a large photograph streams through once and is never held whole; the
  // smaller entries are reduced from that entry, held in memory.
  VImage largest = image;
  if (std::max(image.width(), image.height()) > sides.back()) largest = thumbnail(image, sides.back());
  largest = largest.copy_memory();
  if (largest.bands() == 3) largest = largest.bandjoin_const({255.0});
  std::vector<IcoImage> entries;
  for (int side : sides) {
    VImage entry = side == std::max(largest.width(), largest.height()) ? largest : thumbnail(largest, side);
    entry = entry.cast(VIPS_FORMAT_UCHAR);
    entries.push_back({entry.width(), entry.height(), encode_png_of(entry)});
  }
  return build_ico(entries);
}

std::vector<std::uint8_t> blob_bytes(VipsBlob* blob) {
  std::size_t size = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  std::vector<std::uint8_t> bytes(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

}  // namespace

void encode_image(const Image& image, OutputFormat format, const EncodeOptions& options,
                  const fs::path& destination) {
  const VImage& in = vips_image_of(image);
  const int quality = std::clamp(options.quality, 1, 100);
  try {
    switch (format) {
      case OutputFormat::Png:
        write_file(destination, encode_png_of(in));
        return;
      case OutputFormat::Ico:
        write_file(destination, encode_ico(in));
        return;
      case OutputFormat::Bmp:
        if (in.bands() == 3 && in.format() == VIPS_FORMAT_UCHAR) {
          // Plain 24-bit files are written here: ImageMagick would first
          // copy the pixels into its own 16-bit cache.
          std::vector<std::uint8_t> rgb(static_cast<std::size_t>(in.width()) * in.height() * 3);
          write_into(in, rgb.data(), rgb.size());
          write_file(destination, encode_bmp_rgb(rgb.data(), in.width(), in.height()));
        } else {
          write_file(destination, blob_bytes(in.magicksave_buffer(VImage::option()->set("format", "bmp"))));
        }
        return;
      default:
        break;
    }
    const vips::VTarget target = vips::VTarget::new_to_file(destination.c_str());
    switch (format) {
      case OutputFormat::Jpeg:
        in.jpegsave_target(target, VImage::option()->set("Q", quality)->set("optimize_coding", true));
        break;
      case OutputFormat::Webp:
        in.webpsave_target(target, VImage::option()->set("Q", quality)->set("lossless", false));
        break;
      case OutputFormat::Gif:
        in.gifsave_target(target);
        break;
      case OutputFormat::Tiff:
        in.tiffsave_target(target);
        break;
      default:
        break;
    }
  } catch (const vips::VError& e) {
    throw ImagingError(take_vips_error(e.what()));
  }
}

}  // namespace velmora::imaging
