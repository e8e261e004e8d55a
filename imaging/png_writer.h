// A small PNG encoder for 8-bit RGB and RGBA pixels, built on libdeflate:
// adaptive per-row filters and a high compression level give smaller files
// than zlib at level 9 in much less time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/row_source.h"

namespace velmora::imaging {

// libdeflate's levels run from 1 (fast) to 12 (smallest).
inline constexpr int PNG_OPTIMIZE_LEVEL = 10;

// Encodes width x height pixels of `channels` (3 = RGB, 4 = RGBA) 8-bit
// samples, rows top to bottom without gaps, as a complete PNG file. A
// non-empty `icc_profile` (an RGB ICC profile) is written as its iCCP chunk.
std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                                     int level = PNG_OPTIMIZE_LEVEL, std::span<const std::uint8_t> icc_profile = {});

// The same without a second copy of the pixels: `buffer` holds
// png_buffer_size(width, height, channels) bytes, the pixels at its start as
// above (one spare byte per row at its end); the filtered rows replace them.
std::size_t png_buffer_size(int width, int height, int channels);
std::vector<std::uint8_t> encode_png_in_place(std::vector<std::uint8_t> buffer, int width, int height,
                                              int channels, int level = PNG_OPTIMIZE_LEVEL,
                                              std::span<const std::uint8_t> icc_profile = {});

// The same kind of file for images too large to hold whole: the rows are
// filtered as above as they arrive from `row` and compressed with zlib's
// streaming deflate at level 9 (run-length matching only when the first rows
// compress better that way), so only a few rows, the compressor's window and
// 1 MiB of output are held. The bytes go to `sink` as they are made. Throws
// ImagingError (OutOfMemoryError when zlib cannot get its memory).
void write_png_streaming(int width, int height, int channels, const RowSource& row, const ByteSink& sink,
                         std::span<const std::uint8_t> icc_profile = {});

}  // namespace velmora::imaging
