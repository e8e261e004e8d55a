// The types and limits that the parts of the imaging layer share: its
// errors, the input types and pixel layouts, the image size, the decoded
// image (opened, prepared and encoded through imaging.h) and the limits on
// pixels and whole-picture buffers. Declarations and values only, with no
// include of another part of the layer, so that the readers, writers and
// checks can use them without the codec layer (imaging.h) that uses them.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::imaging {

// Every failure of this layer: the message is fit to show to a user.
class ImagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The conversion of one file could not get the memory it needs. The message
// starts with "not enough memory".
class OutOfMemoryError : public ImagingError {
 public:
  explicit OutOfMemoryError(const std::string& detail)
      : ImagingError(detail.empty() ? "not enough memory" : "not enough memory " + detail) {}
  // A library's report of exhausted memory (library_messages.h) in its own
  // words: "not enough memory (TEXT)", or TEXT when it starts so already.
  static OutOfMemoryError from_library(const std::string& text) {
    if (text.rfind("not enough memory", 0) == 0) return OutOfMemoryError(Worded{}, text);
    return OutOfMemoryError(Worded{}, "not enough memory (" + text + ")");
  }

 private:
  struct Worded {};
  OutOfMemoryError(Worded, const std::string& message) : ImagingError(message) {}
};

// The accepted input types, told apart by the file's first bytes. Heif holds
// HEIC and HEIF photographs (HEVC) and AVIF images (AV1): one container,
// told by the brands of its "ftyp" box.
enum class InputFormat { Unknown, Jpeg, Png, Bmp, Gif, Tiff, Webp, Ico, Heif };

// Images whose header announces more pixels than this are refused before any
// pixel is decoded.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{1} << 28;

// Width and height of a picture as it shows upright.
struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The pixel layout of a decoded source, in the usual short names:
// "L" grey, "LA" grey + alpha, "P" palette (with or without a transparent
// colour), "RGB", "RGBA", "CMYK", "I;16" 16-bit grey, "LA;16", "RGB;16",
// "RGBA;16" (16 bits per sample), "F" anything else (float, signed, ...).
enum class PixelMode { L, LA, P, RGB, RGBA, CMYK, I16, LA16, RGB16, RGBA16, F };

// A decoded image (or one being decoded: libvips pulls pixels from the source
// as the encoder asks for them). Movable, not copyable.
class Image {
 public:
  Image();
  ~Image();
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  int width() const;
  int height() const;
  int bands() const;
  PixelMode mode() const;
  bool empty() const;

  struct Impl;

 private:
  // Made and read by the imaging layer's own source files only.
  friend struct ImageParts;
  explicit Image(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

// The size of the upright picture that prepare_for_target (imaging.h) gives
// `image`: the size open_image was asked to resize it to, or its own.
ImageSize output_size(const Image& image);

// Our PNG and JPEG writers work on the whole image at once while their
// working buffer (the filtered rows for PNG, the DCT coefficients that
// optimised Huffman tables need for JPEG) stays within this size: that is
// faster and, for JPEG, smaller. Larger images are written row by row.
inline constexpr std::uint64_t WHOLE_IMAGE_BUFFER_LIMIT = std::uint64_t{512} << 20;

// GIF output holds pictures of up to this many pixels in memory to count
// their colours; a photograph among them is dithered by our writer
// (imaging/gif_writer.h), anything else goes to libvips' saver.
inline constexpr std::uint64_t GIF_COUNT_LIMIT = std::uint64_t{4} << 20;

}  // namespace velmora::imaging
