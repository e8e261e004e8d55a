// A BMP writer for 8-bit RGB pixels: the plain Windows layout every reader
// takes (40-byte header, 24 bits per pixel, no compression, rows bottom to
// top, each padded to a multiple of four bytes).
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::imaging {

// Encodes width x height RGB pixels (three bytes per pixel, rows top to
// bottom without gaps) as a complete BMP file.
std::vector<std::uint8_t> encode_bmp_rgb(const std::uint8_t* pixels, int width, int height);

}  // namespace velmora::imaging
