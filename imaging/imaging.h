// The program's image codec layer, a thin layer over libvips. Everything the
// rest of the program asks of images goes through here.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/formats.h"
#include "imaging/image_types.h"
#include "imaging/resize.h"

namespace velmora::imaging {

// Starts the codec library once per process (safe to call again). `argv0` may
// be null. Every other function of this layer calls it itself, so callers
// need not, but a program may call it early to fail fast.
void initialize(const char* argv0);

// The errors, InputFormat, PixelMode, ImageSize and the limits on pixels are
// in imaging/image_types.h; sniff_format, which tells the input types apart,
// is in imaging/recognise.h.

// Width and height read from the file's header, without decoding the pixels,
// as the picture shows upright: an EXIF orientation that turns it a quarter
// swaps them. Throws ImagingError for a file that is not one of the accepted
// types.
ImageSize read_image_size(const std::filesystem::path& path);

// What an output's name may tell of its picture, read from the header only:
// the size the output will have under `resize`, and when the photo was
// taken (the EXIF DateTimeOriginal, or DateTime, as local time) when the
// file says. Throws ImagingError as read_image_size does.
struct PictureFacts {
  ImageSize output;
  std::optional<std::tm> taken;
};
PictureFacts read_picture_facts(const std::filesystem::path& path, const Resize& resize);

// A reduced copy of an image for showing on screen: 8-bit RGB, three bytes per
// pixel, rows top to bottom without gaps.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A picture for the screen: the image at `path` upright, in 8-bit sRGB with
// the colours that a conversion into a format without a colour profile gives
// it (a CMYK source through its profile, or by the plain formula when it has
// none; an RGB profile applied to the pixels; grey spread over three
// channels; 16 bits scaled to 8; a palette's transparent entry in its own
// colour; alpha dropped, not blended), reduced by `scale` of its upright
// size with Lanczos resampling.
struct PreviewPicture {
  RgbImage rgb;
  ImageSize full;      // the upright picture's own size
  double scale = 1.0;  // rgb's width over full's (rgb is never enlarged)
};

// Decodes `path` as a PreviewPicture reduced to the scale that `scale_for`
// gives for the upright picture's own size (above 0; never more than 1, and
// no more than what leaves it max_pixels): JPEG and WebP files are decoded
// at the smaller size straight away. Throws ImagingError.
PreviewPicture load_preview_picture(const std::filesystem::path& path,
                                    const std::function<double(ImageSize full)>& scale_for,
                                    std::uint64_t max_pixels);

// The part left, top, width x height of `source` enlarged or reduced by
// `factor`: Lanczos resampling to reduce, each pixel repeated to enlarge, so
// that a picture looked at closely shows its pixels. The part is cut to
// what the resized picture holds. Throws ImagingError.
RgbImage resample_part(const RgbImage& source, double factor, int left, int top, int width,
                       int height);

// Decodes `path` as load_preview_picture does and reduces it to fit inside
// target_width x target_height, keeping its proportions and never enlarging
// it. Throws ImagingError.
RgbImage load_thumbnail_rgb(const std::filesystem::path& path, int target_width, int target_height);

// ---------------------------------------------------------------------------
// Decoding for conversion.

// The short name of a pixel layout (PixelMode): "L", "RGBA", "I;16", ...
const char* mode_name(PixelMode mode);

// The output formats (OutputFormat, parse_output_format, output_extension)
// are listed in imaging/formats.h.

// The decoded image (Image) is declared in imaging/image_types.h.

// Opens a source for conversion: refuses anything but the accepted types and
// anything over MAX_IMAGE_PIXELS, reads the header and reports the mode. The
// pixels are decoded while the image is encoded; a decode failure then
// surfaces as an ImagingError from encode_image. ICO files open at their
// largest entry, HEIF files at their primary image (turned as the file says;
// 10 and 12 bits come as 16).
//
// With `resize` the picture is to take the size that its mode gives the
// upright picture (imaging/resize.h); prepare_for_target resizes it. A JPEG
// or WebP file that is to become a quarter of its size or less is decoded
// at a half, a quarter or an eighth of its size, so that it is never held
// whole. A picture whose resized size would pass MAX_IMAGE_PIXELS is
// refused here.
Image open_image(const std::filesystem::path& path, const Resize& resize = {});
// output_size (image_types.h) tells the size prepare_for_target gives it.

// Brings the pixels into the form the target format receives:
// RGBA (and LA) sources for JPEG are composited onto white through their
// alpha; RGB and RGBA stay as they are (16 bits are scaled to 8); every other
// mode becomes 8-bit RGB with any alpha or palette transparency dropped.
// The pixels are then turned upright as the source's orientation (EXIF, or
// TIFF's own tag) says, so that every output shows upright in any viewer;
// the metadata blocks that the target keeps (`keeps` in OUTPUT_FORMATS) stay,
// stating orientation 1, and every other block is dropped. With
// `strip_metadata` EXIF and XMP are dropped too (the camera, the time and
// the place of the picture); the colour profile stays. A picture that
// open_image was asked to resize is resized after its colours are brought
// into the target's form (8 bits a sample; RGB, or RGBA where it has alpha)
// and before it is turned upright.
Image prepare_for_target(Image image, OutputFormat target, bool strip_metadata = false);

struct EncodeOptions {
  int quality = 85;  // JPEG and WEBP
};

// Encodes `image` (already in the form prepare_for_target gives) into the
// empty file open for writing on descriptor `fd`, which stays open; `path`
// names that file in error messages. Throws ImagingError. Reads the pixels
// once.
void encode_image(const Image& image, OutputFormat format, const EncodeOptions& options, int fd,
                  const std::filesystem::path& path);

// Encodes `image` as encode_image does, at the highest quality from 1 to
// `max_quality` whose file takes at most `max_bytes`, found by encoding it
// at most MAX_SIZE_ATTEMPTS times (usually three or four): first at
// `max_quality`, then at qualities guessed from the sizes so far, each
// guess between the highest that fitted and the lowest that did not. The
// picture is held in memory for the attempts; only the chosen file is
// written to `fd`. When not even quality 1 fits, quality 1 is written and
// `fits` is false. Throws ImagingError.
inline constexpr int MAX_SIZE_ATTEMPTS = 8;
struct SizedEncoding {
  int quality = 0;          // the quality of the file written
  std::uint64_t bytes = 0;  // its size
  bool fits = false;        // bytes <= max_bytes
  int attempts = 0;         // the encodings made
};
SizedEncoding encode_within(const Image& image, OutputFormat format, int max_quality,
                            std::uint64_t max_bytes, int fd, const std::filesystem::path& path);

// Decodes the whole image into memory as 8-bit samples, `bands` per pixel,
// rows without gaps (for tests and tools).
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> data;
};
Pixels read_pixels(const Image& image);

}  // namespace velmora::imaging
