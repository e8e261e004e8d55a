#include "imaging/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "imaging/byte_order.h"
#include "imaging/image_types.h"
#include "imaging/pixel_sizes.h"

namespace velmora::imaging {

namespace {

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t size) {
  append_be32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  append_be32(out, libdeflate_crc32(0, &out[start], size + 4));
}

// The filters below are written as plain loops without branches on the data
// so that the compiler turns them into vector code: noisy photographs make
// every branch of the Paeth predictor unpredictable.
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_VECTORIZE __attribute__((optimize("O3")))
#else
#define VELMORA_VECTORIZE
#endif

// The magnitude of a filtered byte taken as a signed value.
inline std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Each filter writes its row into `out` and returns the sum of the
// magnitudes of its bytes: the usual estimate of how well a row compresses.
// `prev` is the row above (all zero for the first row).
VELMORA_VECTORIZE std::uint64_t filter_none(const std::uint8_t* cur, std::size_t n,
                                            std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = cur[i];
    sum += magnitude(cur[i]);
  }
  return sum;
}

VELMORA_VECTORIZE std::uint64_t filter_sub(const std::uint8_t* cur, std::size_t n, std::size_t bpp,
                                           std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = cur[i];
    sum += magnitude(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
    sum += magnitude(out[i]);
  }
  return sum;
}

VELMORA_VECTORIZE std::uint64_t filter_up(const std::uint8_t* cur, const std::uint8_t* prev,
                                          std::size_t n, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    sum += magnitude(out[i]);
  }
  return sum;
}

VELMORA_VECTORIZE std::uint64_t filter_average(const std::uint8_t* cur, const std::uint8_t* prev,
                                               std::size_t n, std::size_t bpp, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    sum += magnitude(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
    sum += magnitude(out[i]);
  }
  return sum;
}

VELMORA_VECTORIZE std::uint64_t filter_paeth(const std::uint8_t* cur, const std::uint8_t* prev,
                                             std::size_t n, std::size_t bpp, std::uint8_t* out) {
  std::uint64_t sum = 0;
  // With a = c = 0 the predictor is b.
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    sum += magnitude(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
    // |p - a|, |p - b|, |p - c| for p = a + b - c.
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    const int predictor = (pa <= pb && pa <= pc) ? a : b_or_c;
    out[i] = static_cast<std::uint8_t>(cur[i] - predictor);
    sum += magnitude(out[i]);
  }
  return sum;
}

// The sum of -count * log2(count) over a row's byte values, less n * log2(n):
// how many bits the row takes, to within a constant of the row's length,
// coded by its own byte frequencies.
double entropy_bits(const std::uint8_t* data, std::size_t n) {
  std::uint32_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[data[i]];
  double bits = 0;
  for (const std::uint32_t c : counts)
    if (c > 1) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c));
  return bits;
}

// Writes the filter byte and the filtered row to out[0 .. n]: with one filter
// for every row, or with the cheapest of the five by the plan's estimate
// (the lowest-numbered filter wins a tie).
class RowFilter {
 public:
  RowFilter(std::size_t n, std::size_t bpp, PngFiltering filtering)
      : n_(n), bpp_(bpp), filtering_(filtering), scratch_(adaptive() ? 5 * n : 0) {}

  void operator()(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out) {
    if (!adaptive()) {
      const int type = static_cast<int>(filtering_) - static_cast<int>(PngFiltering::None);
      out[0] = static_cast<std::uint8_t>(type);
      apply(type, cur, prev, out + 1);
      return;
    }
    double costs[5];
    for (int f = 0; f < 5; ++f) {
      std::uint8_t* candidate = scratch_.data() + static_cast<std::size_t>(f) * n_;
      const std::uint64_t magnitudes = apply(f, cur, prev, candidate);
      costs[f] = filtering_ == PngFiltering::Entropy ? entropy_bits(candidate, n_)
                                                     : static_cast<double>(magnitudes);
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (costs[f] < costs[best]) best = f;
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, scratch_.data() + static_cast<std::size_t>(best) * n_, n_);
  }

 private:
  bool adaptive() const {
    return filtering_ == PngFiltering::Magnitudes || filtering_ == PngFiltering::Entropy;
  }

  std::uint64_t apply(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                      std::uint8_t* out) const {
    switch (type) {
      case 0:
        return filter_none(cur, n_, out);
      case 1:
        return filter_sub(cur, n_, bpp_, out);
      case 2:
        return filter_up(cur, prev, n_, out);
      case 3:
        return filter_average(cur, prev, n_, bpp_, out);
      default:
        return filter_paeth(cur, prev, n_, bpp_, out);
    }
  }

  std::size_t n_, bpp_;
  PngFiltering filtering_;
  std::vector<std::uint8_t> scratch_;  // the five candidates of an adaptive choice
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// zlib stream of `data` at level 9 with `strategy`: Z_RLE takes matches of
// distance one only (Huffman coding of the filtered bytes plus runs),
// Z_DEFAULT_STRATEGY the general search. Returns the size written into `out`,
// which must hold compressBound(size) bytes; 0 on failure.
std::size_t zlib_compress(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                          std::size_t capacity, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, strategy) != Z_OK) return 0;
  std::size_t written = 0;
  // avail_in and avail_out are 32 bits wide: feed huge images in pieces.
  constexpr std::size_t piece = std::size_t{1} << 30;
  std::size_t in_left = size, out_left = capacity;
  z.next_in = const_cast<Bytef*>(data);
  z.next_out = out;
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t in_now = std::min(in_left, piece), out_now = std::min(out_left, piece);
    z.avail_in = static_cast<uInt>(in_now);
    z.avail_out = static_cast<uInt>(out_now);
    status = deflate(&z, in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    if (status == Z_OK && out_now - z.avail_out == 0 && in_now - z.avail_in == 0) break;
  }
  written = capacity - out_left;
  deflateEnd(&z);
  return status == Z_STREAM_END ? written : 0;
}

std::size_t rle_compress(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t capacity) {
  return zlib_compress(data, size, out, capacity, Z_RLE);
}

// A picture's way to its smallest file in reasonable time: how its rows are
// filtered, whether run-length matching replaces the general search, and
// libdeflate's level for the general search.
struct CompressionPlan {
  PngFiltering filtering = PngFiltering::Magnitudes;
  bool runs = false;
  int level = 10;
  bool try_zlib = false;  // keep zlib's general search where it comes out smaller
};

// The sample a plan is made on: bands of 16 rows, one in every 128 rows, or
// further apart so that it stays near 4 MiB.
struct Band {
  std::size_t first, count;
};
constexpr std::size_t SAMPLE_BAND_ROWS = 16;
constexpr std::size_t SAMPLE_BYTES = std::size_t{4} << 20;

std::vector<Band> spread_bands(std::size_t rows, std::size_t row_bytes) {
  const std::size_t bands = std::max<std::size_t>(1, SAMPLE_BYTES / (SAMPLE_BAND_ROWS * row_bytes));
  const std::size_t step = std::max<std::size_t>(128, (rows + bands - 1) / bands);
  std::vector<Band> out;
  for (std::size_t y = 0; y < rows; y += step)
    out.push_back({y, std::min(SAMPLE_BAND_ROWS, rows - y)});
  return out;
}

// The sample's rows filtered with `filtering`, each with its filter byte;
// `row(y)` gives unfiltered row y, `zero_row` stands above the first.
template <class Rows>
std::vector<std::uint8_t> filter_sample(const Rows& row, const std::vector<Band>& bands,
                                        std::size_t stride, std::size_t bpp, PngFiltering filtering,
                                        const std::uint8_t* zero_row) {
  std::size_t rows = 0;
  for (const Band& b : bands) rows += b.count;
  std::vector<std::uint8_t> out(rows * (stride + 1));
  RowFilter filter(stride, bpp, filtering);
  std::uint8_t* next = out.data();
  for (const Band& b : bands)
    for (std::size_t y = b.first; y < b.first + b.count; ++y, next += stride + 1)
      filter(row(y), y ? row(y - 1) : zero_row, next);
  return out;
}

std::size_t deflate_size(libdeflate_compressor* compressor, const std::vector<std::uint8_t>& data,
                         std::vector<std::uint8_t>& out) {
  out.resize(libdeflate_zlib_compress_bound(compressor, data.size()));
  return libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
}

// Which filtering wins differs by kind of picture, by up to half of the
// file: the fewest bits by each row's own byte frequencies on much smooth
// art (up to 3% below the smallest sum of magnitudes, the usual choice), Up
// on many photographs (up to 6%), no filter at all on screenshots and
// diagrams, whose repeated runs of pixels the general search finds only
// unfiltered (about half the bytes of the usual choice). Each way is tried on
// the sample at a quick level, which ranks them as the slow level does: the
// choices give 0.4% more bytes than the best way of each picture would, over
// 42 photographs, paintings, screenshots and diagrams.
constexpr int RANKING_LEVEL = 6;

// Filtered camera noise is matched badly: run-length matching alone then
// gives smaller files in a fraction of the time. The sample of the chosen
// filtering is compressed both ways, the general way first at level 8, and
// where runs win there, at the level the picture gets: the slow levels'
// gain over the quick ones differs by picture (20% on smooth art, 4% on
// photographs, 6% on a starry sky that runs win at level 8).
constexpr int RUNS_CHECK_LEVEL = 8;

// libdeflate's near-optimal parsing (levels 10 to 12) costs 0.2 to 0.5 s per
// megapixel at level 10 on photographs and 0.4 to 0.7 s on smooth art; level
// 12 finds 1 to 9% fewer bytes on screenshots and diagrams for two to five
// times that, which small pictures afford. Above 32 MP level 8 takes a fifth
// of level 10's time (a 90 MP enlarged photograph: 14 s in all instead of
// about 40) and still stays below zlib level 9's bytes (0.96 of Pillow's).
constexpr std::uint64_t SMALL_PICTURE_PIXELS = std::uint64_t{1} << 20;
constexpr std::uint64_t LARGE_PICTURE_PIXELS = std::uint64_t{32} << 20;

// On small pictures that shrink to a few percent (diagrams, icons, flat
// screenshots) zlib's level 9 now and then beats libdeflate's level 12, by up
// to 6% on a 0.4 MP diagram; it costs little there, so both are made and the
// smaller kept.
constexpr std::size_t ZLIB_TRY_SHARE = 10;  // libdeflate's bytes under 1/10 of the raw rows

int level_for(int level, std::uint64_t pixels) {
  if (level != PNG_OPTIMIZE_LEVEL) return level;
  if (pixels <= SMALL_PICTURE_PIXELS) return 12;
  return pixels <= LARGE_PICTURE_PIXELS ? 10 : 8;
}

template <class Rows>
CompressionPlan plan_compression(const Rows& row, const std::vector<Band>& bands,
                                 std::size_t stride, std::size_t bpp, std::uint64_t pixels,
                                 int level, std::optional<PngFiltering> forced) {
  CompressionPlan plan;
  plan.level = level_for(level, pixels);
  plan.try_zlib = level == PNG_OPTIMIZE_LEVEL && pixels <= SMALL_PICTURE_PIXELS;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> quick(
      libdeflate_alloc_compressor(RANKING_LEVEL));
  if (!quick) throw OutOfMemoryError("(compressing the PNG data)");
  const std::vector<std::uint8_t> zero_row(stride, 0);
  std::vector<std::uint8_t> best, out;
  std::size_t best_size = 0;
  for (const PngFiltering filtering : PNG_FILTERINGS) {
    if (forced && filtering != *forced) continue;
    std::vector<std::uint8_t> sample =
        filter_sample(row, bands, stride, bpp, filtering, zero_row.data());
    const std::size_t size = forced ? 0 : deflate_size(quick.get(), sample, out);
    if (best.empty() || (size != 0 && size < best_size)) {
      plan.filtering = filtering;
      best_size = size;
      best = std::move(sample);
    }
  }
  out.resize(compressBound(static_cast<uLong>(best.size())));
  const std::size_t rle = rle_compress(best.data(), best.size(), out.data(), out.size());
  for (const int check_level : {RUNS_CHECK_LEVEL, plan.level}) {
    if (rle == 0) break;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> check(
        libdeflate_alloc_compressor(check_level));
    if (!check) throw OutOfMemoryError("(compressing the PNG data)");
    const std::size_t lz = deflate_size(check.get(), best, out);
    plan.runs = lz != 0 && rle < lz;
    if (!plan.runs || check_level >= plan.level) break;
  }
  return plan;
}

}  // namespace

namespace {

// IDAT in pieces of 1 MiB, which every decoder handles comfortably.
constexpr std::size_t IDAT_PIECE = 1 << 20;

// The signature, the IHDR chunk and, for a colour profile, its iCCP chunk:
// the profile's name, a zero byte, compression method 0 and the profile as
// a zlib stream.
void put_header(std::vector<std::uint8_t>& out, int width, int height, int channels,
                std::span<const std::uint8_t> icc_profile) {
  out.insert(out.end(), PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  std::uint8_t ihdr[13];
  put_be32(ihdr, static_cast<std::uint32_t>(width));
  put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;     // colour type: RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  if (icc_profile.empty()) return;
  static constexpr char NAME[] = "ICC profile";  // with its zero byte
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(9));
  if (!compressor) throw OutOfMemoryError("(compressing the colour profile)");
  std::vector<std::uint8_t> iccp(NAME, NAME + sizeof NAME);
  iccp.push_back(0);  // compression method: deflate
  const std::size_t start = iccp.size();
  iccp.resize(start + libdeflate_zlib_compress_bound(compressor.get(), icc_profile.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), icc_profile.data(), icc_profile.size(),
                               iccp.data() + start, iccp.size() - start);
  if (size == 0) throw ImagingError("The colour profile could not be compressed");
  put_chunk(out, "iCCP", iccp.data(), start + size);
}

void check_layout(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
    throw ImagingError("The PNG writer takes 8-bit RGB or RGBA images only");
}

std::vector<std::uint8_t> compress_filtered(std::vector<std::uint8_t>& filtered, int width,
                                            int height, int channels, const CompressionPlan& plan,
                                            std::span<const std::uint8_t> icc_profile);

}  // namespace

std::size_t png_buffer_size(int width, int height, int channels) {
  check_layout(width, height, channels);
  return (as_size(width) * as_size(channels) + 1) * as_size(height);
}

std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height,
                                     int channels, int level,
                                     std::span<const std::uint8_t> icc_profile,
                                     std::optional<PngFiltering> filtering) {
  std::vector<std::uint8_t> buffer(png_buffer_size(width, height, channels));
  std::memcpy(buffer.data(), pixels, picture_bytes(width, height, channels));
  return encode_png_in_place(std::move(buffer), width, height, channels, level, icc_profile,
                             filtering);
}

std::vector<std::uint8_t> encode_png_in_place(std::vector<std::uint8_t> buffer, int width,
                                              int height, int channels, int level,
                                              std::span<const std::uint8_t> icc_profile,
                                              std::optional<PngFiltering> filtering) {
  if (buffer.size() != png_buffer_size(width, height, channels))
    throw ImagingError("The PNG writer was handed a buffer of the wrong size");
  const auto rows = static_cast<std::size_t>(height);
  const std::uint64_t pixels = std::uint64_t{rows} * as_size(width);
  const std::size_t bpp = as_size(channels);
  const std::size_t stride = as_size(width) * bpp;
  const auto unfiltered = [&](std::size_t y) { return buffer.data() + stride * y; };
  const CompressionPlan plan = plan_compression(unfiltered, spread_bands(rows, stride + 1), stride,
                                                bpp, pixels, level, filtering);

  // Rows are filtered from the bottom up, each written one byte further on
  // per row above it (its filter byte): row y moves to y * (stride + 1), which
  // never reaches the unfiltered rows 0 .. y - 1 that are still to be read.
  {
    std::vector<std::uint8_t> scratch(stride * 2 + 1, 0);  // a zero row, one output row
    const std::uint8_t* zero_row = scratch.data();
    std::uint8_t* row_out = scratch.data() + stride;
    RowFilter filter(stride, bpp, plan.filtering);
    for (std::size_t y = rows; y-- > 0;) {
      filter(unfiltered(y), y ? unfiltered(y - 1) : zero_row, row_out);
      std::memcpy(buffer.data() + (stride + 1) * y, row_out, stride + 1);
    }
  }
  return compress_filtered(buffer, width, height, channels, plan, icc_profile);
}

namespace {

std::vector<std::uint8_t> compress_filtered(std::vector<std::uint8_t>& filtered, int width,
                                            int height, int channels, const CompressionPlan& plan,
                                            std::span<const std::uint8_t> icc_profile) {
  const std::size_t raw_size = filtered.size();

  // Left uninitialised: the pages past the compressed size are never touched
  // and so never take memory.
  std::unique_ptr<std::uint8_t[]> zdata;
  std::size_t zsize = 0;
  if (plan.runs) {
    const std::size_t capacity = compressBound(static_cast<uLong>(raw_size)) + raw_size / 1000 + 64;
    zdata.reset(new std::uint8_t[capacity]);
    zsize = rle_compress(filtered.data(), raw_size, zdata.get(), capacity);
  } else {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(plan.level));
    if (!compressor) throw ImagingError("Out of memory while compressing the PNG data");
    const std::size_t capacity = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
    zdata.reset(new std::uint8_t[capacity]);
    zsize = libdeflate_zlib_compress(compressor.get(), filtered.data(), raw_size, zdata.get(),
                                     capacity);
    if (plan.try_zlib && zsize != 0 && zsize * ZLIB_TRY_SHARE < raw_size) {
      const std::size_t zlib_capacity = compressBound(static_cast<uLong>(raw_size));
      std::unique_ptr<std::uint8_t[]> other(new std::uint8_t[zlib_capacity]);
      const std::size_t other_size =
          zlib_compress(filtered.data(), raw_size, other.get(), zlib_capacity, Z_DEFAULT_STRATEGY);
      if (other_size != 0 && other_size < zsize) {
        zdata = std::move(other);
        zsize = other_size;
      }
    }
  }
  if (zsize == 0) throw ImagingError("The PNG data could not be compressed");
  filtered = {};

  std::vector<std::uint8_t> out;
  out.reserve(zsize + 64 + zsize / IDAT_PIECE * 12 + icc_profile.size());
  put_header(out, width, height, channels, icc_profile);
  for (std::size_t off = 0; off < zsize; off += IDAT_PIECE)
    put_chunk(out, "IDAT", zdata.get() + off, std::min(IDAT_PIECE, zsize - off));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

void write_png_streaming(int width, int height, int channels, const RowSource& row,
                         const ByteSink& sink, std::span<const std::uint8_t> icc_profile,
                         std::optional<PngFiltering> filtering) {
  check_layout(width, height, channels);
  const std::size_t stride = as_size(width) * as_size(channels);
  const std::size_t row_bytes = stride + 1;
  const auto bpp = static_cast<std::size_t>(channels);

  std::vector<std::uint8_t> head;
  put_header(head, width, height, channels, icc_profile);
  sink(head.data(), head.size());

  // The first rows (about 4 MiB) make the plan, as the sample of the whole
  // picture does in the path above; they are held unfiltered until then.
  const std::size_t sample_rows = std::clamp<std::size_t>(
      SAMPLE_BYTES / row_bytes, SAMPLE_BAND_ROWS, static_cast<std::size_t>(height));
  std::vector<std::uint8_t> first_rows(sample_rows * stride);
  for (std::size_t y = 0; y < sample_rows; ++y)
    std::memcpy(first_rows.data() + y * stride, row(static_cast<int>(y)), stride);
  const auto held = [&](std::size_t y) { return first_rows.data() + y * stride; };
  const CompressionPlan plan = plan_compression(held, {{0, sample_rows}}, stride, bpp,
                                                std::uint64_t{as_size(height)} * as_size(width),
                                                PNG_OPTIMIZE_LEVEL, filtering);

  // The row above and the filter of the plan.
  std::vector<std::uint8_t> above(stride, 0);
  RowFilter filter(stride, bpp, plan.filtering);
  std::vector<std::uint8_t> pending(sample_rows * row_bytes);
  for (std::size_t y = 0; y < sample_rows; ++y)
    filter(held(y), y ? held(y - 1) : above.data(), pending.data() + y * row_bytes);
  std::memcpy(above.data(), held(sample_rows - 1), stride);
  first_rows = {};
  auto next_y = static_cast<int>(sample_rows);
  auto filter_next = [&](std::uint8_t* out) {
    const std::uint8_t* current = row(next_y);
    filter(current, above.data(), out);
    std::memcpy(above.data(), current, stride);
    ++next_y;
  };
  const bool runs = plan.runs;

  struct Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
      if (open) deflateEnd(&z);
    }
  } stream;
  const int status = deflateInit2(&stream.z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9,
                                  runs ? Z_RLE : Z_DEFAULT_STRATEGY);
  if (status == Z_MEM_ERROR) throw OutOfMemoryError("(zlib)");
  if (status != Z_OK) throw ImagingError("The PNG data could not be compressed");
  stream.open = true;

  std::vector<std::uint8_t> chunk;  // one IDAT chunk: length, type, data, CRC
  chunk.resize(8 + IDAT_PIECE + 4);
  std::uint8_t* const zout = chunk.data() + 8;
  stream.z.next_out = zout;
  stream.z.avail_out = static_cast<uInt>(IDAT_PIECE);
  auto emit = [&] {
    const std::size_t size = IDAT_PIECE - stream.z.avail_out;
    if (size == 0) return;
    put_be32(chunk.data(), static_cast<std::uint32_t>(size));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    put_be32(chunk.data() + 8 + size, libdeflate_crc32(0, chunk.data() + 4, size + 4));
    sink(chunk.data(), size + 12);
    stream.z.next_out = zout;
    stream.z.avail_out = static_cast<uInt>(IDAT_PIECE);
  };
  auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
    stream.z.next_in = const_cast<Bytef*>(data);
    stream.z.avail_in = static_cast<uInt>(size);
    for (;;) {
      const int result = deflate(&stream.z, flush);
      if (result == Z_STREAM_END) return;
      if (result != Z_OK && result != Z_BUF_ERROR)
        throw ImagingError("The PNG data could not be compressed");
      if (stream.z.avail_out == 0) {
        emit();
        continue;
      }
      // With room left for output, deflate stops only when it has taken all
      // the input (or, when finishing, at the end of the stream).
      if (flush != Z_NO_FLUSH || stream.z.avail_in != 0)
        throw ImagingError("The PNG data could not be compressed");
      return;
    }
  };

  // The sample, then the other rows in batches of about 1 MiB.
  const bool last_in_sample = sample_rows == static_cast<std::size_t>(height);
  for (std::size_t off = 0; off < pending.size(); off += IDAT_PIECE)
    feed(pending.data() + off, std::min(IDAT_PIECE, pending.size() - off),
         last_in_sample && off + IDAT_PIECE >= pending.size() ? Z_FINISH : Z_NO_FLUSH);
  const std::size_t batch_rows = std::max<std::size_t>(1, IDAT_PIECE / row_bytes);
  pending.assign(batch_rows * row_bytes, 0);
  pending.shrink_to_fit();
  while (next_y < height) {
    std::size_t rows = 0;
    while (rows < batch_rows && next_y < height) filter_next(pending.data() + rows++ * row_bytes);
    feed(pending.data(), rows * row_bytes, next_y == height ? Z_FINISH : Z_NO_FLUSH);
  }
  emit();

  std::vector<std::uint8_t> tail;
  put_chunk(tail, "IEND", nullptr, 0);
  sink(tail.data(), tail.size());
}

}  // namespace velmora::imaging
