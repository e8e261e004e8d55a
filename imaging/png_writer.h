// A small PNG encoder for 8-bit RGB and RGBA pixels, built on libdeflate.
// Each picture gets the row filtering, the kind of matching and the level
// that suit it, chosen from a sample of its rows (png_writer.cpp gives the
// figures): smaller files than zlib at level 9 in much less time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/row_source.h"

namespace velmora::imaging {

// Not one of libdeflate's levels (1, fast, to 12, smallest): the writer's own
// choice by the picture's size (12 up to 1 MP, 10 up to 32 MP, 8 above).
inline constexpr int PNG_OPTIMIZE_LEVEL = -1;

// How each row's filter is chosen: per row, the filter whose bytes have the
// smallest sum of magnitudes or the fewest bits by their own frequencies; or
// one of PNG's five filters for every row.
enum class PngFiltering : std::uint8_t { Magnitudes, Entropy, None, Sub, Up, Average, Paeth };
inline constexpr std::array<PngFiltering, 7> PNG_FILTERINGS = {
    PngFiltering::Magnitudes, PngFiltering::Entropy, PngFiltering::None, PngFiltering::Sub,
    PngFiltering::Up,         PngFiltering::Average, PngFiltering::Paeth};
static_assert(static_cast<int>(PngFiltering::Paeth) - static_cast<int>(PngFiltering::None) == 4,
              "the fixed filterings are PNG's filter types 0 to 4 in order");

// Encodes width x height pixels of `channels` (3 = RGB, 4 = RGBA) 8-bit
// samples, rows top to bottom without gaps, as a complete PNG file. A
// non-empty `icc_profile` (an RGB ICC profile) is written as its iCCP chunk.
// `filtering` forces one way of filtering instead of the sample's choice
// (for tests and measurements). Throws ImagingError for other layouts,
// OutOfMemoryError when the compressor cannot get its memory.
std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height,
                                     int channels, int level = PNG_OPTIMIZE_LEVEL,
                                     std::span<const std::uint8_t> icc_profile = {},
                                     std::optional<PngFiltering> filtering = {});

// The same without a second copy of the pixels: `buffer` holds
// png_buffer_size(width, height, channels) bytes, the pixels at its start as
// above (one spare byte per row at its end); the filtered rows replace them.
std::size_t png_buffer_size(int width, int height, int channels);
std::vector<std::uint8_t> encode_png_in_place(std::vector<std::uint8_t> buffer, int width,
                                              int height, int channels,
                                              int level = PNG_OPTIMIZE_LEVEL,
                                              std::span<const std::uint8_t> icc_profile = {},
                                              std::optional<PngFiltering> filtering = {});

// The same kind of file for images too large to hold whole: the rows are
// filtered as the plan made on the first rows says as they arrive from `row`
// and compressed with zlib's streaming deflate at level 9 (run-length
// matching only when the first rows compress better that way), so only a
// few rows, the compressor's window and 1 MiB of output are held. The bytes
// go to `sink` as they are made. Throws ImagingError (OutOfMemoryError when
// zlib cannot get its memory).
void write_png_streaming(int width, int height, int channels, const RowSource& row,
                         const ByteSink& sink, std::span<const std::uint8_t> icc_profile = {},
                         std::optional<PngFiltering> filtering = {});

}  // namespace velmora::imaging
