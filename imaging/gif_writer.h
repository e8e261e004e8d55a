// GIF files of photographs (pictures of more colours than a palette holds):
// libimagequant finds the palette, the pixels are dithered onto it here with
// Floyd-Steinberg error diffusion, and cgif writes the file.
//
// libimagequant's own remapping searches its palette in floating point for
// every pixel and took three fifths of a small photograph's conversion; the
// search below finds the same nearest entry exactly in a fraction of the time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::imaging {

using PaletteColour = std::array<std::uint8_t, 3>;

// The nearest palette entry (by squared RGB distance) to colours whose
// channels lie in [NEAREST_MIN, NEAREST_MAX] (dithering carries a colour a
// little beyond 0..255); of equally near entries the first. Answers are exact:
// the palette is split into cells of the colour cube, each holding the
// entries that can be nearest to some colour in it, built when first needed.
class NearestColour {
 public:
  static constexpr int NEAREST_MIN = -32;
  static constexpr int NEAREST_MAX = 287;

  // 1 to 256 entries.
  explicit NearestColour(std::span<const PaletteColour> palette);

  // `guess` is an entry likely to be the answer (the previous pixel's): when
  // the colour lies within half the distance from it to every other entry,
  // no search is needed.
  int find(int r, int g, int b, int guess);

 private:
  static constexpr int CELL = 16;
  static constexpr int CELLS = (NEAREST_MAX - NEAREST_MIN + 1) / CELL;
  struct alignas(32) Block {
    float r[8], g[8], b[8];
    std::int32_t index[8];
  };
  void build_cell(int cell, int cr, int cg, int cb);  // cell is the index of (cr, cg, cb)

  int (*search_)(const unsigned char* blocks, int count, float r, float g,
                 float b);  // for this CPU
  std::vector<std::array<int, 3>> entries_;
  std::vector<int> clear_radius_;  // the squared distance to the nearest other entry
  std::vector<std::int32_t>
      cell_start_;  // first block of each cell in blocks_, or -1 before it is built
  std::vector<std::uint8_t> cell_blocks_;
  std::vector<Block> blocks_;
};

// Dithers width x height 8-bit pixels of `channels` (3 or 4; alpha is
// ignored) onto `palette`, rows top to bottom, and returns one palette index
// per pixel.
std::vector<std::uint8_t> dither_to_palette(const std::uint8_t* pixels, int width, int height,
                                            int channels, std::span<const PaletteColour> palette);

// A complete GIF file of one frame of opaque 8-bit pixels of `channels` (3 or
// 4 with every alpha 255), with a palette of at most `max_colours` (2 to 256)
// found by libimagequant at `effort` (1 fastest to 10). Throws ImagingError.
std::vector<std::uint8_t> encode_gif_dithered(const std::uint8_t* pixels, int width, int height,
                                              int channels, int max_colours, int effort);

}  // namespace velmora::imaging
