// Glue between the imaging layer's own types and libvips, for the layer's
// source files only.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <string>

#include "imaging/imaging.h"

namespace velmora::imaging {

const vips::VImage& vips_image_of(const Image& image);
Image make_image(vips::VImage image, PixelMode mode);

// One line of text from a libvips error message; clears libvips' error buffer.
std::string take_vips_error(const std::string& what);

// Computes `image` straight into `dst` (width * height * bands bytes of 8-bit
// samples).
inline void write_into(const vips::VImage& image, std::uint8_t* dst, std::size_t size) {
  vips::VImage target = vips::VImage::new_from_memory(dst, size, image.width(), image.height(),
                                                      image.bands(), image.format());
  image.write(target);
}

}  // namespace velmora::imaging
