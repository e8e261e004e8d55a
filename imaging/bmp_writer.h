// A BMP writer for 8-bit RGB pixels: the plain Windows layout every reader
// takes (40-byte header, 24 bits per pixel, no compression, rows bottom to
// top, each padded to a multiple of four bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/row_source.h"

namespace velmora::imaging {

// Encodes width x height RGB pixels (three bytes per pixel, rows top to
// bottom without gaps) as a complete BMP file.
std::vector<std::uint8_t> encode_bmp_rgb(const std::uint8_t* pixels, int width, int height);

// Writes the same file into the empty file open on descriptor `fd` while the
// rows arrive from `row` (top to bottom, three bytes per pixel): each strip
// is put at its place near the end of the file with pwrite, so the picture is
// never held whole. `fd` stays open; `path` names the file in error messages.
// Throws ImagingError.
void write_bmp_rgb(int width, int height, const RowSource& row, int fd,
                   const std::filesystem::path& path);

}  // namespace velmora::imaging
