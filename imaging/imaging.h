// The program's image codec layer, a thin layer over libvips. Everything the
// rest of the program asks of images goes through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::imaging {

// Every failure of this layer: the message is fit to show to a user.
class ImagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts the codec library once per process (safe to call again). `argv0` may
// be null.
void initialize(const char* argv0);

// The eight accepted input types, told apart by the file's first bytes.
enum class InputFormat { Unknown, Jpeg, Png, Bmp, Gif, Tiff, Webp, Ico };
InputFormat sniff_format(const std::uint8_t* data, std::size_t size);

// Width and height read from the file's header, without decoding the pixels.
// Throws ImagingError for a file that is not one of the accepted types.
struct ImageSize {
  int width = 0;
  int height = 0;
};
ImageSize read_image_size(const std::filesystem::path& path);

// A reduced copy of an image for showing on screen: 8-bit RGB, three bytes per
// pixel, rows top to bottom without gaps.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes `path` and reduces it with Lanczos resampling to fit inside
// target_width x target_height, keeping its proportions and never enlarging
// it; then converts it to RGB (alpha is dropped, not blended). Throws
// ImagingError.
RgbImage load_thumbnail_rgb(const std::filesystem::path& path, int target_width, int target_height);

}  // namespace velmora::imaging
