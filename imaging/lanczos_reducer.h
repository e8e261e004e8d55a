// A Lanczos-3 reduction of 8-bit pictures, row by row, for the common case
// of a resize: RGB or RGBA (1 to 4 bands) made smaller, never larger, each
// way. It gives libvips' `reduce` (kernel lanczos3) as that computes it in
// floating point: the same taps, the same pixel centres, the edges extended
// by copying, the kernel's phase rounded to 1/64 of a pixel, with weights
// precomputed per output row and column. libvips reduces 8-bit pictures
// with 12-bit weights (6-bit in the vector code of its vertical pass),
// rounding to 8 bits between the passes; here the weights have 14 bits and
// the row between the passes keeps 6 bits below the integer, so every
// sample lies within rounding of the floating-point result.
//
// The vertical pass runs first, over whole input rows (the wider pass, which
// vector code does best), then the horizontal pass over the one row it
// made. Pictures with alpha are reduced premultiplied, as libvips' thumbnail
// does, so that transparent pixels lend no colour to their neighbours; the
// result is unpremultiplied again.
//
// Streaming: the reducer holds only the input rows that the next output rows
// read, in a ring of rows_held() rows. Rows go in with put_row in order,
// output rows come out with reduce_row in order. One thread may put rows
// while another reduces, as long as the caller keeps to what each call says
// about the rows it touches (reduced_image.cpp does, with a lock between
// them). Nothing here throws after construction.
//
// The arithmetic is integer only and the same in the AVX2 code and the
// plain code (chosen at run time), so both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::imaging {

// The most taps of one output sample: a reduction by a factor of up to 64.
inline constexpr int MAX_AXIS_TAPS = 6 * 64 + 8;

// The taps of a reduction along one axis from `in` samples to `out` (1 <=
// out <= in): for output sample i, `count` weights from input sample
// first[i] on, in 14-bit fixed point (summing to 1 << 14). The first `span`
// of them lie inside the picture (first[i] + span <= in); `count` is `span`
// rounded up to a multiple of 4, with weights of 0. Throws ImagingError for
// an enlargement or a reduction beyond MAX_AXIS_TAPS.
struct AxisTaps {
  static constexpr int WEIGHT_BITS = 14;
  int span = 0;
  int count = 0;
  std::vector<int> first;
  std::vector<std::int16_t> weights;  // out * count
};
// With `exact`, it also receives the weights before their rounding to fixed
// point (out * count), for tests.
AxisTaps lanczos3_taps(int in, int out, std::vector<double>* exact = nullptr);

class LanczosReducer {
 public:
  // Pictures of in_width x in_height pixels of `bands` 8-bit samples (1 to
  // 4), the last of which is alpha when `alpha`, reduced to out_width x
  // out_height (1 <= out <= in each way). `spare_rows` more rows than the
  // reduction reads at once are held, so that a producer can put rows ahead
  // of the one that reduces them.
  LanczosReducer(int in_width, int in_height, int out_width, int out_height, int bands, bool alpha,
                 int spare_rows);

  int rows_held() const { return held_; }
  // Output row y reads input rows [first_row(y), end_row(y)); both never
  // fall as y rises.
  int first_row(int y) const;
  int end_row(int y) const;

  // Puts input row y (in_width * bands samples) into the ring, over row y -
  // rows_held(). Rows go in rising order; row y may go in once every output
  // row that reads row y - rows_held() is reduced.
  void put_row(int y, const std::uint8_t* samples);

  // Output row y (out_width * bands samples) into `out`, from the rows in
  // the ring: every row it reads must have been put, and none put over.
  void reduce_row(int y, std::uint8_t* out);

  // Whether the AVX2 code runs (on a CPU that has it), and the choice for
  // tests that compare both.
  static bool vector_code_available();
  void use_vector_code(bool use);

 private:
  int in_width_, out_width_, bands_;
  bool alpha_;
  AxisTaps rows_, columns_;
  int held_ = 0;
  std::size_t row_samples_ = 0;  // in_width * bands, padded
  // The ring of input rows: 8-bit samples, or for alpha premultiplied
  // samples with 7 bits below the integer.
  // Held as 16-bit samples, two 8-bit samples to each without alpha.
  std::vector<std::int16_t> ring_;
  std::size_t slot_bytes_ = 0;
  std::vector<std::int16_t> between_;  // one row after the vertical pass
  std::vector<std::int32_t> sums_;     // one output row before rounding
  std::vector<std::int32_t> scratch_;  // the plain vertical pass's sums
  std::vector<const std::uint8_t*> sources_;
  bool vector_ = false;
};

}  // namespace velmora::imaging
