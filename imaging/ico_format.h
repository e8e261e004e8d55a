// Reading the directory of ICO files and writing ICO files with PNG-compressed
// entries.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::imaging {

struct IcoEntryInfo {
  int index = 0;  // position in the directory
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The entry with the most pixels, sized from its own embedded header (PNG IHDR
// or BMP info header) where that is readable, from the directory otherwise.
// Throws ImagingError for a malformed directory.
IcoEntryInfo largest_ico_entry(const std::vector<std::uint8_t>& file);

// One entry to write: a complete PNG file of width x height pixels (each
// side 1..256).
struct IcoImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> png;
};

// Builds an ICO file holding the given entries in order.
std::vector<std::uint8_t> build_ico(const std::vector<IcoImage>& entries);

// The entry sizes written for an image of width x height: the longer side
// becomes each of 16, 24, 32, 48, 64, 128, 256 that does not exceed it (the
// other side keeps the aspect ratio); an image smaller than 16 pixels gives
// one entry at its own size.
std::vector<int> ico_entry_sides(int width, int height);

}  // namespace velmora::imaging
