#include "imaging/gif_writer.h"

#include <cgif.h>
#include <libimagequant.h>
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/image_types.h"
#include "imaging/pixel_sizes.h"

namespace velmora::imaging {

namespace {

int squared_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// Eight lanes of a cell's entries at a time. Every distance is a whole
// number below 2^18 (channels differ by at most 287), exact in a float, so
// all builds and instruction sets agree; the entry's index goes in the low 8
// bits, and the smallest key is the nearest entry, the first among equals.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
using NearestInBlocks = int(const unsigned char*, int, float, float, float);

// `blocks` holds `count` blocks of 128 bytes: eight red, eight green and
// eight blue values as floats, then the eight entries' indices. Compiled
// twice on x86-64, below: once for any such CPU (two SSE halves per step)
// and once for AVX2.
[[gnu::always_inline]] inline int nearest_in_blocks(const unsigned char* blocks, int count, float r,
                                                    float g, float b) {
  const Floats8 vr = {r, r, r, r, r, r, r, r}, vg = {g, g, g, g, g, g, g, g},
                vb = {b, b, b, b, b, b, b, b};
  constexpr std::int32_t MAX = 0x7FFFFFFF;
  Ints8 best = {MAX, MAX, MAX, MAX, MAX, MAX, MAX, MAX};
  for (int k = 0; k < count; ++k) {
    const unsigned char* block = blocks + static_cast<std::size_t>(k) * 128;
    Floats8 er, eg, eb;
    Ints8 index;
    __builtin_memcpy(&er, block, 32);
    __builtin_memcpy(&eg, block + 32, 32);
    __builtin_memcpy(&eb, block + 64, 32);
    __builtin_memcpy(&index, block + 96, 32);
    const Floats8 dr = vr - er, dg = vg - eg, db = vb - eb;
    const Ints8 key = (__builtin_convertvector(dr * dr + dg * dg + db * db, Ints8) << 8) | index;
    best = key < best ? key : best;
  }
  Ints8 other = __builtin_shufflevector(best, best, 4, 5, 6, 7, 0, 1, 2, 3);
  best = other < best ? other : best;
  other = __builtin_shufflevector(best, best, 2, 3, 0, 1, 6, 7, 4, 5);
  best = other < best ? other : best;
  other = __builtin_shufflevector(best, best, 1, 0, 3, 2, 5, 4, 7, 6);
  best = other < best ? other : best;
  return best[0] & 0xFF;
}

int nearest_in_blocks_plain(const unsigned char* blocks, int count, float r, float g, float b) {
  return nearest_in_blocks(blocks, count, r, g, b);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int nearest_in_blocks_avx2(const unsigned char* blocks, int count,
                                                           float r, float g, float b) {
  return nearest_in_blocks(blocks, count, r, g, b);
}
#endif

// Chosen once by asking the CPU, not through an ifunc resolver: those run
// while the program is being linked, before a sanitizer's runtime is ready.
NearestInBlocks* choose_nearest_in_blocks() {
#if defined(__x86_64__)
  static NearestInBlocks* const chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &nearest_in_blocks_avx2 : &nearest_in_blocks_plain;
  }();
  return chosen;
#else
  return &nearest_in_blocks_plain;
#endif
}

}  // namespace

NearestColour::NearestColour(std::span<const PaletteColour> palette)
    : search_(choose_nearest_in_blocks()),
      cell_start_(as_size(CELLS * CELLS * CELLS), -1),
      cell_blocks_(as_size(CELLS * CELLS * CELLS), 0) {
  if (palette.empty() || palette.size() > 256)
    throw ImagingError("A palette holds 1 to 256 colours");
  for (const PaletteColour& c : palette) entries_.push_back({c[0], c[1], c[2]});
  clear_radius_.assign(entries_.size(), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    int closest = 3 * 256 * 256;
    for (std::size_t j = 0; j < entries_.size(); ++j)
      if (j != i) closest = std::min(closest, squared_distance(entries_[i], entries_[j]));
    clear_radius_[i] = closest;
  }
}

// The entries that can be nearest to some colour of a cell: entry j is left
// out when it is farther from every colour of the cell than some other
// entry, found by two tests that only ever leave out a strictly farther
// entry. First, its least distance to the cell exceeds another entry's
// greatest. Second, the whole cell lies on the far side of the plane halfway
// between j and the entry nearest the cell's centre.
void NearestColour::build_cell(int cell, int cr, int cg, int cb) {
  const std::array<int, 3> lo = {NEAREST_MIN + cr * CELL, NEAREST_MIN + cg * CELL,
                                 NEAREST_MIN + cb * CELL};
  const std::array<int, 3> hi = {lo[0] + CELL - 1, lo[1] + CELL - 1, lo[2] + CELL - 1};
  const std::array<int, 3> twice_centre = {lo[0] + hi[0], lo[1] + hi[1], lo[2] + hi[2]};
  const std::size_t n = entries_.size();
  std::vector<int> least(n);
  int least_greatest = 1 << 30, centre_entry = 0, centre_distance = 1 << 30;
  for (std::size_t i = 0; i < n; ++i) {
    int greatest = 0, nearest = 0, centre = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int v = entries_[i][c];
      const int far = std::max(v - lo[c], hi[c] - v);
      const int near = v < lo[c] ? lo[c] - v : (v > hi[c] ? v - hi[c] : 0);
      greatest += far * far;
      nearest += near * near;
      centre += (2 * v - twice_centre[c]) * (2 * v - twice_centre[c]);
    }
    least[i] = nearest;
    least_greatest = std::min(least_greatest, greatest);
    if (centre < centre_distance) centre_distance = centre, centre_entry = static_cast<int>(i);
  }
  const std::array<int, 3>& anchor = entries_[as_size(centre_entry)];
  const int anchor_norm = squared_distance(anchor, {0, 0, 0});
  std::vector<int> kept;
  for (std::size_t j = 0; j < n; ++j) {
    if (least[j] > least_greatest) continue;
    // |p - anchor|^2 - |p - j|^2 is linear in p; where it is negative over
    // the whole cell (its largest value is at a corner), j never wins.
    int margin = anchor_norm - squared_distance(entries_[j], {0, 0, 0});
    for (std::size_t c = 0; c < 3; ++c) {
      const int w = 2 * (entries_[j][c] - anchor[c]);
      margin += w * (w > 0 ? hi[c] : lo[c]);
    }
    if (static_cast<int>(j) != centre_entry && margin < 0) continue;
    kept.push_back(static_cast<int>(j));
  }
  // Blocks of eight, the last padded with the first kept entry again.
  const int count = static_cast<int>((kept.size() + 7) / 8);
  cell_start_[as_size(cell)] = static_cast<std::int32_t>(blocks_.size());
  cell_blocks_[as_size(cell)] = static_cast<std::uint8_t>(count);
  for (int k = 0; k < count; ++k) {
    Block block{};
    for (int lane = 0; lane < 8; ++lane) {
      const std::size_t t = as_size(k * 8 + lane);
      const int j = kept[t < kept.size() ? t : 0];
      block.r[lane] = static_cast<float>(entries_[as_size(j)][0]);
      block.g[lane] = static_cast<float>(entries_[as_size(j)][1]);
      block.b[lane] = static_cast<float>(entries_[as_size(j)][2]);
      block.index[lane] = j;
    }
    blocks_.push_back(block);
  }
}

int NearestColour::find(int r, int g, int b, int guess) {
  r = std::clamp(r, NEAREST_MIN, NEAREST_MAX);
  g = std::clamp(g, NEAREST_MIN, NEAREST_MAX);
  b = std::clamp(b, NEAREST_MIN, NEAREST_MAX);
  if (guess >= 0 && as_size(guess) < entries_.size() &&
      4 * squared_distance({r, g, b}, entries_[as_size(guess)]) < clear_radius_[as_size(guess)])
    return guess;
  const int cr = (r - NEAREST_MIN) / CELL, cg = (g - NEAREST_MIN) / CELL,
            cb = (b - NEAREST_MIN) / CELL;
  const int cell = (cr * CELLS + cg) * CELLS + cb;
  if (cell_start_[as_size(cell)] < 0) build_cell(cell, cr, cg, cb);
  static_assert(sizeof(Block) == 128);
  return search_(
      reinterpret_cast<const unsigned char*>(blocks_.data() + cell_start_[as_size(cell)]),
      cell_blocks_[as_size(cell)], static_cast<float>(r), static_cast<float>(g),
      static_cast<float>(b));
}

namespace {

// How the error is spread. Mostly libimagequant's rules, on sRGB values:
// - a pixel takes 9/10 of the error its neighbours pass on, which keeps
//   gradients free of bands while adding less noise than the whole error
//   (libimagequant's full strength applies in its own, lighter colour space);
// - a pixel whose error is below a level and a half keeps its own colour,
//   so flat areas stay flat and compress well;
// - a colour is not carried more than a tenth of the range beyond 0..255,
//   which would leave streaks at the edges of bright and dark areas;
// - an error of more than a quarter of the range is passed on in part,
//   so a lone colour that the palette lacks does not bleed far.
constexpr float DITHER_STRENGTH = 0.9f;
constexpr float KEEP_BELOW = 2.0f;  // squared
constexpr float CARRY_LOW = -25.5f, CARRY_HIGH = 280.5f;
constexpr float LARGE_ERROR = 4064.0f;  // squared

using Floats4 = float __attribute__((vector_size(16)));

float sum3(Floats4 v) { return v[0] + v[1] + v[2]; }

}  // namespace

std::vector<std::uint8_t> dither_to_palette(const std::uint8_t* pixels, int width, int height,
                                            int channels, std::span<const PaletteColour> palette) {
  NearestColour nearest(palette);
  std::vector<Floats4> colours;
  for (const PaletteColour& c : palette)
    colours.push_back(
        Floats4{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), 0});
  std::vector<std::uint8_t> out(picture_bytes(width, height, 1));
  // The error for this row and the next, with a spare pixel at each end.
  std::vector<Floats4> here(as_size(width) + 2), next(as_size(width) + 2);
  int last = 0;
  for (int y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), Floats4{});
    // Serpentine: every other row runs right to left, so errors do not all
    // drift one way.
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    const std::uint8_t* row = pixels + as_size(y) * as_size(width) * as_size(channels);
    for (int k = 0; k < width; ++k) {
      const int x = forward ? k : width - 1 - k;
      const std::uint8_t* p = row + as_size(x) * as_size(channels);
      const Floats4 own = {static_cast<float>(p[0]), static_cast<float>(p[1]),
                           static_cast<float>(p[2]), 0};
      const Floats4 carried = here[as_size(x + 1)] * DITHER_STRENGTH;
      const float carried_size = sum3(carried * carried);
      Floats4 colour = own;
      if (carried_size >= KEEP_BELOW) {
        float share = 1.0f;
        for (int c = 0; c < 3; ++c) {
          const float v = own[c] + carried[c];
          if (v > CARRY_HIGH)
            share = std::min(share, (CARRY_HIGH - own[c]) / carried[c]);
          else if (v < CARRY_LOW)
            share = std::min(share, (CARRY_LOW - own[c]) / carried[c]);
        }
        if (carried_size > LARGE_ERROR) share *= 0.8f;
        colour = own + carried * share;
      }
      const int index = nearest.find(static_cast<int>(std::lrint(colour[0])),
                                     static_cast<int>(std::lrint(colour[1])),
                                     static_cast<int>(std::lrint(colour[2])), last);
      last = index;
      out[as_size(y) * as_size(width) + as_size(x)] = static_cast<std::uint8_t>(index);
      Floats4 error = colour - colours[as_size(index)];
      if (sum3(error * error) > LARGE_ERROR) error *= 0.75f;
      here[as_size(x + 1 + step)] += error * (7.0f / 16);
      next[as_size(x + 1 - step)] += error * (3.0f / 16);
      next[as_size(x + 1)] += error * (5.0f / 16);
      next[as_size(x + 1 + step)] += error * (1.0f / 16);
    }
    std::swap(here, next);
  }
  return out;
}

namespace {

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

int append_bytes(void* context, const std::uint8_t* data, std::size_t size) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
  bytes->insert(bytes->end(), data, data + size);
  return 0;
}

std::vector<PaletteColour> quantise(const std::uint8_t* pixels, int width, int height, int channels,
                                    int max_colours, int effort) {
  // libimagequant reads RGBA.
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* rows = pixels;
  if (channels == 3) {
    const std::size_t count = picture_bytes(width, height, 1);
    rgba.resize(picture_bytes(width, height, 4));
    for (std::size_t i = 0; i < count; ++i) {
      rgba[i * 4] = pixels[i * 3];
      rgba[i * 4 + 1] = pixels[i * 3 + 1];
      rgba[i * 4 + 2] = pixels[i * 3 + 2];
      rgba[i * 4 + 3] = 255;
    }
    rows = rgba.data();
  }
  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) throw OutOfMemoryError("(the GIF palette)");
  if (liq_set_max_colors(attr.get(), max_colours) != LIQ_OK ||
      liq_set_speed(attr.get(), 11 - effort) != LIQ_OK ||
      liq_set_quality(attr.get(), 0, 100) != LIQ_OK)
    throw ImagingError("The GIF palette's settings were refused");
  std::unique_ptr<liq_image, LiqDeleter> image(
      liq_image_create_rgba(attr.get(), rows, width, height, 0));
  if (!image) throw ImagingError("The picture could not be handed to the GIF palette search");
  liq_result* found = nullptr;
  const liq_error error = liq_image_quantize(image.get(), attr.get(), &found);
  std::unique_ptr<liq_result, LiqDeleter> result(found);
  if (error == LIQ_OUT_OF_MEMORY) throw OutOfMemoryError("(the GIF palette)");
  if (error != LIQ_OK || !result) throw ImagingError("No GIF palette was found for the picture");
  const liq_palette* palette = liq_get_palette(result.get());
  if (!palette || palette->count == 0)
    throw ImagingError("No GIF palette was found for the picture");
  std::vector<PaletteColour> colours;
  for (unsigned i = 0; i < palette->count; ++i)
    colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  return colours;
}

}  // namespace

std::vector<std::uint8_t> encode_gif_dithered(const std::uint8_t* pixels, int width, int height,
                                              int channels, int max_colours, int effort) {
  if (width > 65535 || height > 65535)
    throw ImagingError("frame too large: a GIF is at most 65535 pixels wide and 65535 high");
  if (width < 1 || height < 1 || (channels != 3 && channels != 4) || max_colours < 2 ||
      max_colours > 256)
    throw ImagingError("The picture cannot be written as a GIF this way");
  const std::vector<PaletteColour> palette =
      quantise(pixels, width, height, channels, max_colours, effort);
  std::vector<std::uint8_t> indices = dither_to_palette(pixels, width, height, channels, palette);

  std::vector<std::uint8_t> table;
  for (const PaletteColour& c : palette) table.insert(table.end(), c.begin(), c.end());
  std::vector<std::uint8_t> bytes;
  CGIF_Config config{};
  config.width = static_cast<std::uint16_t>(width);
  config.height = static_cast<std::uint16_t>(height);
  config.pGlobalPalette = table.data();
  config.numGlobalPaletteEntries = static_cast<std::uint16_t>(palette.size());
  config.pWriteFn = append_bytes;
  config.pContext = &bytes;
  CGIF* gif = cgif_newgif(&config);
  if (!gif) throw OutOfMemoryError("(the GIF writer)");
  CGIF_FrameConfig frame{};
  frame.pImageData = indices.data();
  const int added = cgif_addframe(gif, &frame);
  const int closed = cgif_close(gif);
  if (added == CGIF_EALLOC || closed == CGIF_EALLOC) throw OutOfMemoryError("(the GIF writer)");
  if (added != CGIF_OK || closed != CGIF_OK) throw ImagingError("The GIF writer failed");
  return bytes;
}

}  // namespace velmora::imaging
