// A small PNG encoder for 8-bit RGB and RGBA pixels, built on libdeflate:
// adaptive per-row filters and a high compression level give smaller files
// than zlib at level 9 in much less time.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::imaging {

// libdeflate's levels run from 1 (fast) to 12 (smallest).
inline constexpr int PNG_OPTIMIZE_LEVEL = 10;

// Encodes width x height pixels of `channels` (3 = RGB, 4 = RGBA) 8-bit
// samples, rows top to bottom without gaps, as a complete PNG file.
std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                                     int level = PNG_OPTIMIZE_LEVEL);

// The same without a second copy of the pixels: `buffer` holds
// png_buffer_size(width, height, channels) bytes, the pixels at its start as
// above (one spare byte per row at its end); the filtered rows replace them.
std::size_t png_buffer_size(int width, int height, int channels);
std::vector<std::uint8_t> encode_png_in_place(std::vector<std::uint8_t> buffer, int width, int height,
                                              int channels, int level = PNG_OPTIMIZE_LEVEL);

}  // namespace velmora::imaging
