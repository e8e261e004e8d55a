#include "imaging/lanczos_reducer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imaging/image_types.h"
#include "imaging/pixel_sizes.h"

namespace velmora::imaging {

namespace {

constexpr int WEIGHT_ONE = 1 << AxisTaps::WEIGHT_BITS;
// The row between the passes keeps 6 bits below the integer: Lanczos-3
// overshoots 8-bit samples by less than a fifth either way, so they stay
// within 16 bits (about -3300 to 19600), and rounding there moves a result
// by 1/128 of a level at most.
constexpr int BETWEEN_BITS = 6;
// Premultiplied samples in the ring keep 7 bits below the integer: 255 *
// 128 fits 16 bits.
constexpr int PREMULTIPLIED_BITS = 7;
// Rows are padded to whole vector steps of 16 samples.
constexpr std::size_t STEP = 16;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x < -3.0 || x > 3.0) return 0.0;
  const double pi = std::numbers::pi;
  return 3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * pi * x * x);
}

// The weights of one output sample as libvips' reducev and reduceh make
// them (libvips 8.13 on, where pixel centres line up): `points` taps around
// the sample's centre, the kernel widened by the factor, its phase rounded
// to 1/64 of a pixel, normalised to sum to 1; taps past an edge count for
// the edge sample (libvips extends the picture by copying its edges).
// Returns the weights per input sample from `lowest` on.
std::vector<double> folded_weights(int in, int out, int i, int& lowest) {
  const double shrink = static_cast<double>(in) / out;
  const int points = 2 * static_cast<int>(std::nearbyint(3.0 * shrink)) + 1;
  const double extra = out * shrink - in;
  const double offset = (1.0 + extra) / 2.0 - 1.0;
  const int pad = static_cast<int>(std::ceil(points / 2.0)) - 1;
  const double centre = (i + 0.5) * shrink - 0.5 - offset;
  const int start = static_cast<int>(centre);
  const int sixtyfourths = ((static_cast<int>(centre * 128) & 127) + 1) >> 1;
  const double phase = static_cast<double>(static_cast<float>(sixtyfourths) / 64.0f);

  std::vector<double> taps(as_size(points));
  double sum = 0;
  for (int j = 0; j < points; ++j) {
    taps[as_size(j)] = lanczos3((j - (points - 2) / 2.0 - phase) / shrink);
    sum += taps[as_size(j)];
  }
  const auto input_of = [&](int j) { return std::clamp(start + j - pad, 0, in - 1); };
  lowest = input_of(0);
  std::vector<double> folded(as_size(input_of(points - 1) - lowest + 1), 0.0);
  for (int j = 0; j < points; ++j) folded[as_size(input_of(j) - lowest)] += taps[as_size(j)] / sum;
  // Taps of weight 0 at either end take no place.
  while (folded.size() > 1 && folded.back() == 0.0) folded.pop_back();
  while (folded.size() > 1 && folded.front() == 0.0) {
    folded.erase(folded.begin());
    ++lowest;
  }
  return folded;
}

// `weights` in fixed point, summing to exactly WEIGHT_ONE (the rounding's
// difference goes to the largest weight), so that a flat area stays flat.
void to_fixed_point(const double* weights, int count, std::int16_t* fixed) {
  int sum = 0, largest = 0;
  for (int k = 0; k < count; ++k) {
    fixed[k] = static_cast<std::int16_t>(std::lround(weights[k] * WEIGHT_ONE));
    sum += fixed[k];
    if (std::abs(fixed[k]) > std::abs(fixed[largest])) largest = k;
  }
  fixed[largest] = static_cast<std::int16_t>(fixed[largest] + WEIGHT_ONE - sum);
}

std::int16_t saturated(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// ---------------------------------------------------------------------------
// The passes in plain code. `Sample` is std::uint8_t (8-bit rows) or
// std::int16_t (premultiplied rows); `shift` takes a sum down to BETWEEN_BITS.

template <typename Sample>
void vertical_plain(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                    std::size_t n, int shift, std::int16_t* out, std::vector<std::int32_t>& sums) {
  sums.assign(n, 0);
  for (int k = 0; k < count; ++k) {
    const auto* row = reinterpret_cast<const Sample*>(rows[k]);
    const std::int32_t w = weights[k];
    for (std::size_t i = 0; i < n; ++i) sums[i] += w * row[i];
  }
  const std::int32_t half = std::int32_t{1} << (shift - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] = saturated((sums[i] + half) >> shift);
}

void horizontal_plain(const std::int16_t* in, const AxisTaps& taps, int out_width, int bands,
                      std::int32_t* sums) {
  for (int x = 0; x < out_width; ++x) {
    const std::int16_t* p = in + as_size(taps.first[as_size(x)]) * as_size(bands);
    const std::int16_t* w = taps.weights.data() + as_size(x) * as_size(taps.count);
    for (int c = 0; c < bands; ++c) {
      std::int32_t sum = 0;
      for (int k = 0; k < taps.count; ++k) sum += w[k] * p[as_size(k * bands + c)];
      sums[as_size(x * bands + c)] = sum;
    }
  }
}

// ---------------------------------------------------------------------------
// The passes in AVX2 code: the same sums in another order.

#if defined(__x86_64__)
// 16 samples of a row from sample i on, widened to 16 bits.
template <typename Sample>
__attribute__((target("avx2"), always_inline)) inline __m256i sixteen(const std::uint8_t* row,
                                                                      std::size_t i) {
  if constexpr (sizeof(Sample) == 1)
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
  else
    return _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(reinterpret_cast<const std::int16_t*>(row) + i));
}

template <typename Sample>
__attribute__((target("avx2"))) void vertical_avx2(const std::uint8_t* const* rows,
                                                   const std::int16_t* weights, int count,
                                                   std::size_t n, int shift, std::int16_t* out) {
  // Weights two by two, as the pairs that vpmaddwd multiplies.
  std::int32_t pairs[(MAX_AXIS_TAPS + 1) / 2];
  const int pair_count = (count + 1) / 2;
  for (int k = 0; k < pair_count; ++k) {
    const int second = 2 * k + 1 < count ? weights[2 * k + 1] : 0;
    pairs[k] = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights[2 * k])) |
        static_cast<std::uint32_t>(second) << 16);
  }
  const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
  for (std::size_t i = 0; i < n; i += STEP) {
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int k = 0; k < pair_count; ++k) {
      const __m256i a = sixteen<Sample>(rows[2 * k], i);
      const __m256i b =
          2 * k + 1 < count ? sixteen<Sample>(rows[2 * k + 1], i) : _mm256_setzero_si256();
      const __m256i w = _mm256_set1_epi32(pairs[k]);
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    low = _mm256_srai_epi32(_mm256_add_epi32(low, half), shift);
    high = _mm256_srai_epi32(_mm256_add_epi32(high, half), shift);
    // unpacklo and unpackhi work within 128-bit lanes; packs puts the
    // samples back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packs_epi32(low, high));
  }
}

// Four taps a step: two pixels of each 128-bit lane, their samples paired
// by the shuffle for vpmaddwd with the two taps' weights.
__attribute__((target("avx2"))) void horizontal_avx2(const std::int16_t* in, const AxisTaps& taps,
                                                     int out_width, int bands, std::int32_t* sums) {
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  if (bands == 3) {
    const __m256i pair_up =
        _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,  //
                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    for (int x = 0; x < out_width; ++x) {
      const std::int16_t* p = in + as_size(taps.first[as_size(x)]) * 3;
      const std::int16_t* w = taps.weights.data() + as_size(x) * as_size(taps.count);
      __m256i sum = _mm256_setzero_si256();
      for (int k = 0; k < taps.count; k += 4) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 3 * k + 6),
                                              reinterpret_cast<const __m128i*>(p + 3 * k));
        const __m256i weights = _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))),
            spread);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pair_up), weights));
      }
      // The fourth lane is 0; the next pixel's sums overwrite it.
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(sums + x * 3),
          _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
    }
    return;
  }
  const __m256i pair_up = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  for (int x = 0; x < out_width; ++x) {
    const std::int16_t* p = in + as_size(taps.first[as_size(x)]) * 4;
    const std::int16_t* w = taps.weights.data() + as_size(x) * as_size(taps.count);
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k < taps.count; k += 4) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
      const __m256i weights = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))), spread);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pair_up), weights));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x * 4),
                     _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
  }
}

// Sums of 20 bits below the integer rounded to bytes, 32 at a time; the
// rest is left to the caller.
__attribute__((target("avx2"))) std::size_t bytes_avx2(const std::int32_t* sums, std::size_t n,
                                                       int bits, std::uint8_t* out) {
  const __m256i half = _mm256_set1_epi32(1 << (bits - 1));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s[4];
    for (int j = 0; j < 4; ++j)
      s[j] = _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8 * as_size(j))),
              half),
          bits);
    // packs and packus interleave the 128-bit lanes; the permute puts the
    // bytes back in order.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}
#endif

// Chosen once by asking the CPU, as gif_writer.cpp does.
bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

std::uint8_t to_byte(std::int64_t v) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

}  // namespace

AxisTaps lanczos3_taps(int in, int out, std::vector<double>* exact_weights) {
  if (out < 1 || out > in) throw ImagingError("A reduction cannot make a picture larger");
  AxisTaps taps;
  taps.first.resize(as_size(out));
  std::vector<std::vector<double>> all(as_size(out));
  if (in == out) {
    // libvips leaves an axis that keeps its size alone.
    for (int i = 0; i < out; ++i) {
      taps.first[as_size(i)] = i;
      all[as_size(i)] = {1.0};
    }
  } else {
    for (int i = 0; i < out; ++i)
      all[as_size(i)] = folded_weights(in, out, i, taps.first[as_size(i)]);
  }
  for (const std::vector<double>& w : all)
    taps.span = std::max(taps.span, static_cast<int>(w.size()));
  if (taps.span > MAX_AXIS_TAPS) throw ImagingError("The reduction is too large for its taps");
  taps.count = (taps.span + 3) / 4 * 4;
  std::vector<double> unrounded(as_size(out) * as_size(taps.count), 0.0);
  taps.weights.assign(unrounded.size(), 0);
  for (int i = 0; i < out; ++i) {
    // Every sample's taps lie inside the picture: one near the far edge
    // starts early, with weights of 0 before its own.
    int& first = taps.first[as_size(i)];
    const int shift = first - std::min(first, in - taps.span);
    first -= shift;
    double* exact = unrounded.data() + as_size(i) * as_size(taps.count);
    std::copy(all[as_size(i)].begin(), all[as_size(i)].end(), exact + shift);
    to_fixed_point(exact, taps.span, taps.weights.data() + as_size(i) * as_size(taps.count));
  }
  if (exact_weights) *exact_weights = std::move(unrounded);
  return taps;
}

LanczosReducer::LanczosReducer(int in_width, int in_height, int out_width, int out_height,
                               int bands, bool alpha, int spare_rows)
    : in_width_(in_width),
      out_width_(out_width),
      bands_(bands),
      alpha_(alpha),
      rows_(lanczos3_taps(in_height, out_height)),
      columns_(lanczos3_taps(in_width, out_width)) {
  if (bands < 1 || bands > 4 || (alpha && bands != 2 && bands != 4))
    throw ImagingError("Only 1 to 4 bands, the last alpha, can be reduced");
  use_vector_code(true);
  held_ = rows_.span + std::max(spare_rows, 0);
  row_samples_ = (as_size(in_width) * as_size(bands) + STEP - 1) / STEP * STEP;
  slot_bytes_ = row_samples_ * (alpha ? sizeof(std::int16_t) : 1);
  ring_.assign((slot_bytes_ * as_size(held_) + 1) / 2, 0);
  // The horizontal pass reads up to 3 pixels past the row's end (weights
  // of 0) and, for 3 bands, 2 samples past its last pixel.
  between_.assign(row_samples_ + as_size(4 * bands) + STEP, 0);
  sources_.resize(as_size(rows_.span));
  // One spare sum: the AVX2 pass for 3 bands stores four at a time.
  sums_.resize(as_size(out_width) * as_size(bands) + 1);
}

int LanczosReducer::first_row(int y) const { return rows_.first[as_size(y)]; }
int LanczosReducer::end_row(int y) const { return rows_.first[as_size(y)] + rows_.span; }

void LanczosReducer::put_row(int y, const std::uint8_t* samples) {
  std::uint8_t* slot =
      reinterpret_cast<std::uint8_t*>(ring_.data()) + as_size(y % held_) * slot_bytes_;
  const std::size_t n = as_size(in_width_) * as_size(bands_);
  if (!alpha_) {
    std::memcpy(slot, samples, n);
    return;
  }
  std::int16_t* premultiplied = ring_.data() + as_size(y % held_) * row_samples_;
  const std::size_t step = as_size(bands_);
  for (std::size_t i = 0; i < n; i += step) {
    const std::int32_t a = samples[i + step - 1];
    for (std::size_t c = 0; c + 1 < step; ++c)
      premultiplied[i + c] =
          static_cast<std::int16_t>((samples[i + c] * a * (1 << PREMULTIPLIED_BITS) + 127) / 255);
    premultiplied[i + step - 1] = static_cast<std::int16_t>(a << PREMULTIPLIED_BITS);
  }
}

void LanczosReducer::reduce_row(int y, std::uint8_t* out) {
  const int first = rows_.first[as_size(y)];
  const auto* ring = reinterpret_cast<const std::uint8_t*>(ring_.data());
  for (int k = 0; k < rows_.span; ++k)
    sources_[as_size(k)] = ring + as_size((first + k) % held_) * slot_bytes_;
  const std::int16_t* row_weights = rows_.weights.data() + as_size(y) * as_size(rows_.count);
  const int shift = AxisTaps::WEIGHT_BITS + (alpha_ ? PREMULTIPLIED_BITS : 0) - BETWEEN_BITS;
  const std::size_t pixels_out = as_size(out_width_) * as_size(bands_);
  std::vector<std::int32_t>& sums = sums_;
#if defined(__x86_64__)
  if (vector_) {
    if (alpha_)
      vertical_avx2<std::int16_t>(sources_.data(), row_weights, rows_.span, row_samples_, shift,
                                  between_.data());
    else
      vertical_avx2<std::uint8_t>(sources_.data(), row_weights, rows_.span, row_samples_, shift,
                                  between_.data());
    horizontal_avx2(between_.data(), columns_, out_width_, bands_, sums.data());
  } else
#endif
  {
    if (alpha_)
      vertical_plain<std::int16_t>(sources_.data(), row_weights, rows_.span, row_samples_, shift,
                                   between_.data(), scratch_);
    else
      vertical_plain<std::uint8_t>(sources_.data(), row_weights, rows_.span, row_samples_, shift,
                                   between_.data(), scratch_);
    horizontal_plain(between_.data(), columns_, out_width_, bands_, sums.data());
  }

  constexpr int SUM_BITS = AxisTaps::WEIGHT_BITS + BETWEEN_BITS;
  constexpr std::int32_t HALF = std::int32_t{1} << (SUM_BITS - 1);
  if (!alpha_) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (vector_) i = bytes_avx2(sums.data(), pixels_out, SUM_BITS, out);
#endif
    for (; i < pixels_out; ++i)
      out[i] = static_cast<std::uint8_t>(std::clamp((sums[i] + HALF) >> SUM_BITS, 0, 255));
    return;
  }
  // Unpremultiplied: each colour over the pixel's alpha, from the sums
  // before rounding. A pixel that ends up transparent keeps no colour.
  const std::size_t step = as_size(bands_);
  for (std::size_t i = 0; i < pixels_out; i += step) {
    const std::int64_t a = sums[i + step - 1];
    const std::uint8_t alpha = to_byte((a + HALF) >> SUM_BITS);
    for (std::size_t c = 0; c + 1 < step; ++c) {
      const std::int64_t colour = sums[i + c];
      out[i + c] = alpha == 0 || colour <= 0 ? 0 : to_byte((colour * 255 + a / 2) / a);
    }
    out[i + step - 1] = alpha;
  }
}

bool LanczosReducer::vector_code_available() { return cpu_has_avx2(); }

void LanczosReducer::use_vector_code(bool use) {
  vector_ = use && cpu_has_avx2() && (bands_ == 3 || bands_ == 4);
}

}  // namespace velmora::imaging
