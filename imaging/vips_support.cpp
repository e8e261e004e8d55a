/*
 * Computes the pixels of a libvips image strip by strip on the calling thread, copies out its
 * metadata, and writes bytes to descriptors, with failed rendering and writing turned into
 * exceptions. strip_rows sets the strip size, RowPuller renders one strip at a time into a single
 * region, and write_into drives it from the top row down to pack the whole picture into one
 * buffer.
 */
#include "imaging/vips_support.h"
#include "imaging/pixel_sizes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/image_types.h"
#include "io/file_io.h"

namespace velmora::imaging {

int strip_rows(std::size_t row_bytes, int height, std::size_t bytes) {
  // With the default of 65536 bytes and a tall image, rows of 3000 bytes give 65536 / 3000 = 21
  // rows; rows of 9000 bytes give 7, which is raised to 16.
  const std::size_t by_size = row_bytes ? bytes / row_bytes : 1;
  // At least 16 rows: JPEG decoders and encoders work in blocks of 8 or 16.
  return static_cast<int>(std::clamp<std::size_t>(by_size, 16, as_size(std::max(height, 1))));
}

RowPuller::RowPuller(const vips::VImage& image) : image_(image) {
  region_ = vips_region_new(image_.get_image());
  if (!region_) throw_vips_error();
  row_bytes_ = static_cast<std::size_t>(vips_format_sizeof(image_.format())) *
               as_size(image_.bands()) * as_size(image_.width());
  strip_height_ = strip_rows(row_bytes_, image_.height());
}

RowPuller::~RowPuller() {
  if (region_) g_object_unref(region_);
}

const std::uint8_t* RowPuller::rows(int top, int count) {
  VipsRect rect{0, top, image_.width(), count};
  if (vips_region_prepare(region_, &rect)) throw_vips_error();
  // The region now holds exactly the requested rows, from its first byte.
  return reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR_TOPLEFT(region_));
}

std::size_t RowPuller::stride() const { return static_cast<std::size_t>(region_->bpl); }

std::vector<std::uint8_t> metadata_blob(const vips::VImage& image, const char* name) {
  VipsImage* im = image.get_image();
  const void* data = nullptr;
  std::size_t size = 0;
  // The type is asked for first because reading a field that is absent would leave an error in
  // libvips' buffer.
  if (!vips_image_get_typeof(im, name) || vips_image_get_blob(im, name, &data, &size) || !data)
    return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Copied, since the bytes belong to the image and the result may outlive it.
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

int orientation_of(const vips::VImage& image) {
  int value = 1;
  if (!vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) ||
      vips_image_get_int(image.get_image(), VIPS_META_ORIENTATION, &value))
    return 1;
  return value >= 1 && value <= 8 ? value : 1;
}

ImagingError write_error(const std::filesystem::path& path, int error) {
  const std::string text = "Cannot write " + path.string() + ": " + std::strerror(error);
  if (error == ENOMEM) return OutOfMemoryError::from_library(text);
  return ImagingError(text);
}

void write_all(int fd, const std::filesystem::path& path, const std::uint8_t* data,
               std::size_t size, std::optional<std::uint64_t> offset) {
  const int error =
      offset ? velmora::write_all_at(fd, data, size, *offset) : velmora::write_all(fd, data, size);
  if (error) throw write_error(path, error);
}

void write_into(const vips::VImage& image, std::uint8_t* dst, std::size_t size) {
  RowPuller puller(image);
  const std::size_t row_bytes = puller.row_bytes();
  const int height = image.height();
  if (size < row_bytes * static_cast<std::size_t>(height))
    throw ImagingError("The pixel buffer is too small for the image");
  for (int top = 0; top < height; top += puller.strip_height()) {
    // The last strip is cut to what is left: 50 rows in strips of 21 go as 21, 21 and 8.
    const int count = std::min(puller.strip_height(), height - top);
    const std::uint8_t* src = puller.rows(top, count);
    // Row by row, because the region's stride may be larger than a row while `dst` is packed
    // without gaps.
    for (int i = 0; i < count; ++i)
      std::memcpy(dst + as_size(top + i) * row_bytes, src + as_size(i) * puller.stride(),
                  row_bytes);
  }
}

}  // namespace velmora::imaging
