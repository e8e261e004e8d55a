// Glue between the imaging layer's own types and libvips, for the layer's
// source files only.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_types.h"

namespace velmora::imaging {

// The image's libvips image; a picture decoded without libvips gets one (a
// copy of its pixels) on first use.
const vips::VImage& vips_image_of(const Image& image);
// The image's pixels when it was decoded without libvips (direct_decode.h),
// otherwise null.
struct PlainPicture;
const PlainPicture* plain_picture_of(const Image& image);
Image make_image(vips::VImage image, PixelMode mode);

// A blob that libvips handed over, released when the owner goes, also when
// what is done with it meanwhile throws.
struct BlobRelease {
  void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using OwnedBlob = std::unique_ptr<VipsBlob, BlobRelease>;

// One line of text from the errors that libvips raised for this thread's work
// since the last call (never another thread's); clears them. Call it where a
// libvips call has failed, in place of reading vips::VError::what() or
// vips_error_buffer(), which are shared by every thread.
std::string take_vips_error();

// Throws the errors that take_vips_error gives, told in the program's own
// words where it has them: an OutOfMemoryError when they report exhausted
// memory, otherwise an ImagingError.
[[noreturn]] void throw_vips_error();

// The rows of a strip that a source is computed in: about `bytes` of rows of
// `row_bytes`, at least 16 rows (the blocks of JPEG decoders and encoders)
// and at most `height`.
inline constexpr std::size_t STRIP_BYTES = std::size_t{1} << 16;
int strip_rows(std::size_t row_bytes, int height, std::size_t bytes = STRIP_BYTES);

// Computes an image's pixels top to bottom in the calling thread, a strip of
// rows at a time. libvips' own sinks hand every strip to a worker thread and
// back, which costs more than decoding and encoding a small image; pulling the
// rows here keeps the whole conversion of a file on one thread, and a decode
// error surfaces as an ImagingError from rows().
class RowPuller {
 public:
  explicit RowPuller(const vips::VImage& image);
  ~RowPuller();
  RowPuller(const RowPuller&) = delete;
  RowPuller& operator=(const RowPuller&) = delete;

  // Rows [top, top + count) of the image; row i is at result + i * stride().
  // The memory stays valid until the next call. Call with rising `top`:
  // sources are read sequentially.
  const std::uint8_t* rows(int top, int count);
  std::size_t stride() const;
  // Bytes of one row without padding.
  std::size_t row_bytes() const { return row_bytes_; }
  // The rows of a strip (strip_rows).
  int strip_height() const { return strip_height_; }

 private:
  vips::VImage image_;  // keeps the pipeline alive while the region uses it
  VipsRegion* region_ = nullptr;
  std::size_t row_bytes_ = 0;
  int strip_height_ = 1;
};

// The metadata block `name` of the image (an ICC profile, EXIF or XMP), or
// empty when it has none.
std::vector<std::uint8_t> metadata_blob(const vips::VImage& image, const char* name);

// The orientation that the image's metadata gives its pixels (1..8, EXIF's
// numbering; 1 when it gives none or an invalid one). The HEIF decoder turns
// the pixels itself and leaves none.
int orientation_of(const vips::VImage& image);

// The error "Cannot write {path}: {reason}" for the system error `error`.
ImagingError write_error(const std::filesystem::path& path, int error);

// Writes all `size` bytes to descriptor `fd`, at its file position or at
// byte `offset` when one is given; `path` names the file in the error
// message. Throws ImagingError.
void write_all(int fd, const std::filesystem::path& path, const std::uint8_t* data,
               std::size_t size, std::optional<std::uint64_t> offset = std::nullopt);

// Computes `image` straight into `dst` (width * height * bands bytes of 8-bit
// samples).
void write_into(const vips::VImage& image, std::uint8_t* dst, std::size_t size);

}  // namespace velmora::imaging
