#include "imaging/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/byte_order.h"
#include "imaging/image_types.h"
#include "imaging/pixel_sizes.h"

namespace velmora::imaging {

namespace {

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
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
inline std::uint32_t magnitude(std::uint8_t v) {
  return v < 128 ? v : 256u - v;
}

// Each filter writes its row into `out` and returns the sum of the
// magnitudes of its bytes: the usual estimate of how well a row compresses.
// `prev` is the row above (all zero for the first row).
VELMORA_VECTORIZE std::uint64_t filter_none(const std::uint8_t* cur, std::size_t n, std::uint8_t* out) {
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

VELMORA_VECTORIZE std::uint64_t filter_up(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                          std::uint8_t* out) {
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

// Filters one row with each of the five filters and keeps the cheapest in
// `out` (filter byte first); the lowest-numbered filter wins a tie.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                std::uint8_t* out, std::uint8_t* scratch) {
  std::uint8_t* candidates[5] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n, scratch + 4 * n};
  const std::uint64_t costs[5] = {
      filter_none(cur, n, candidates[0]),
      filter_sub(cur, n, bpp, candidates[1]),
      filter_up(cur, prev, n, candidates[2]),
      filter_average(cur, prev, n, bpp, candidates[3]),
      filter_paeth(cur, prev, n, bpp, candidates[4]),
  };
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (costs[f] < costs[best]) best = f;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, candidates[best], n);
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// zlib stream of `data` with matches of distance one only (zlib's Z_RLE):
// Huffman coding of the filtered bytes plus runs. Returns the size written
// into `out`, which must hold compressBound(size) bytes; 0 on failure.
std::size_t rle_compress(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t capacity) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) return 0;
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

// Filtered photographs are close to noise: matches of three to five bytes,
// which a general LZ77 search takes, cost more than the literals they
// replace, and run-length matching alone gives smaller files in a fraction of
// the time. Drawings, screenshots and flat areas need real matching. Every
// eighth band of 16 rows is compressed both ways and the whole image goes the
// way that wins on them by a clear margin: the sample is compared with a quick
// general level, and the slow level the image then gets finds 4 to 15% fewer
// bytes on camera photographs (about 2% on smooth synthetic pictures), so a
// near tie on the sample means the general way wins on the whole.
constexpr double RUNS_MARGIN = 0.99;

bool runs_compress_better(const std::vector<std::uint8_t>& filtered, std::size_t row_bytes,
                          std::size_t rows) {
  std::vector<std::uint8_t> sample;
  for (std::size_t y = 0; y < rows; y += 128) {
    const std::size_t band = std::min<std::size_t>(16, rows - y);
    sample.insert(sample.end(), filtered.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                  filtered.begin() + static_cast<std::ptrdiff_t>((y + band) * row_bytes));
  }
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(sample.size())));
  const std::size_t rle = rle_compress(sample.data(), sample.size(), out.data(), out.size());
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> quick(libdeflate_alloc_compressor(6));
  if (!quick || rle == 0) return false;
  const std::size_t lz = libdeflate_zlib_compress(quick.get(), sample.data(), sample.size(), out.data(), out.size());
  return lz == 0 || static_cast<double>(rle) <= RUNS_MARGIN * static_cast<double>(lz);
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
  ihdr[8] = 8;                          // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;      // colour type: RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;   // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  if (icc_profile.empty()) return;
  static constexpr char NAME[] = "ICC profile";  // with its zero byte
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(9));
  if (!compressor) throw OutOfMemoryError("(compressing the colour profile)");
  std::vector<std::uint8_t> iccp(NAME, NAME + sizeof NAME);
  iccp.push_back(0);  // compression method: deflate
  const std::size_t start = iccp.size();
  iccp.resize(start + libdeflate_zlib_compress_bound(compressor.get(), icc_profile.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), icc_profile.data(), icc_profile.size(),
                                                    iccp.data() + start, iccp.size() - start);
  if (size == 0) throw ImagingError("The colour profile could not be compressed");
  put_chunk(out, "iCCP", iccp.data(), start + size);
}

void check_layout(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
    throw ImagingError("The PNG writer takes 8-bit RGB or RGBA images only");
}

std::vector<std::uint8_t> compress_filtered(std::vector<std::uint8_t>& filtered, int width, int height,
                                            int channels, int level, std::span<const std::uint8_t> icc_profile);

}  // namespace

std::size_t png_buffer_size(int width, int height, int channels) {
  check_layout(width, height, channels);
  return (as_size(width) * as_size(channels) + 1) * as_size(height);
}

std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height, int channels, int level,
                                     std::span<const std::uint8_t> icc_profile) {
  std::vector<std::uint8_t> buffer(png_buffer_size(width, height, channels));
  std::memcpy(buffer.data(), pixels, picture_bytes(width, height, channels));
  return encode_png_in_place(std::move(buffer), width, height, channels, level, icc_profile);
}

std::vector<std::uint8_t> encode_png_in_place(std::vector<std::uint8_t> buffer, int width, int height,
                                              int channels, int level, std::span<const std::uint8_t> icc_profile) {
  if (buffer.size() != png_buffer_size(width, height, channels))
    throw ImagingError("The PNG writer was handed a buffer of the wrong size");
  const std::size_t stride = as_size(width) * as_size(channels);

  // Rows are filtered from the bottom up, each written one byte further on
  // per row above it (its filter byte): row y moves to y * (stride + 1), which
  // never reaches the unfiltered rows 0 .. y - 1 that are still to be read.
  std::vector<std::uint8_t> scratch(stride * 7 + 1, 0);  // five candidates, a zero row, one output row
  const std::uint8_t* zero_row = scratch.data() + stride * 5;
  std::uint8_t* row_out = scratch.data() + stride * 6;
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* cur = buffer.data() + stride * static_cast<std::size_t>(y);
    const std::uint8_t* prev = y ? cur - stride : zero_row;
    filter_row(cur, prev, stride, static_cast<std::size_t>(channels), row_out, scratch.data());
    std::memcpy(buffer.data() + (stride + 1) * static_cast<std::size_t>(y), row_out, stride + 1);
  }
  scratch = {};
  return compress_filtered(buffer, width, height, channels, level, icc_profile);
}

namespace {

std::vector<std::uint8_t> compress_filtered(std::vector<std::uint8_t>& filtered, int width, int height,
                                            int channels, int level, std::span<const std::uint8_t> icc_profile) {
  const std::size_t stride = as_size(width) * as_size(channels);
  const std::size_t raw_size = filtered.size();

  // Left uninitialised: the pages past the compressed size are never touched
  // and so never take memory.
  std::unique_ptr<std::uint8_t[]> zdata;
  std::size_t zsize = 0;
  if (runs_compress_better(filtered, stride + 1, static_cast<std::size_t>(height))) {
    const std::size_t capacity = compressBound(static_cast<uLong>(raw_size)) + raw_size / 1000 + 64;
    zdata.reset(new std::uint8_t[capacity]);
    zsize = rle_compress(filtered.data(), raw_size, zdata.get(), capacity);
  } else {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw ImagingError("Out of memory while compressing the PNG data");
    const std::size_t capacity = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
    zdata.reset(new std::uint8_t[capacity]);
    zsize = libdeflate_zlib_compress(compressor.get(), filtered.data(), raw_size, zdata.get(), capacity);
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

void write_png_streaming(int width, int height, int channels, const RowSource& row, const ByteSink& sink,
                         std::span<const std::uint8_t> icc_profile) {
  check_layout(width, height, channels);
  const std::size_t stride = as_size(width) * as_size(channels);
  const std::size_t row_bytes = stride + 1;
  const auto bpp = static_cast<std::size_t>(channels);

  std::vector<std::uint8_t> head;
  put_header(head, width, height, channels, icc_profile);
  sink(head.data(), head.size());

  // Two unfiltered rows (the one above and this one) and the candidates.
  std::vector<std::uint8_t> above(stride, 0), current(stride);
  std::vector<std::uint8_t> scratch(stride * 5);
  int next_y = 0;
  auto filter_next = [&](std::uint8_t* out) {
    std::memcpy(current.data(), row(next_y), stride);
    filter_row(current.data(), above.data(), stride, bpp, out, scratch.data());
    above.swap(current);
    ++next_y;
  };

  // The first rows (about 4 MiB) decide between run-length and general
  // matching, as the whole image does in the path above.
  const std::size_t sample_rows = std::clamp<std::size_t>((std::size_t{4} << 20) / row_bytes, 16,
                                                          static_cast<std::size_t>(height));
  std::vector<std::uint8_t> pending(sample_rows * row_bytes);
  for (std::size_t y = 0; y < sample_rows; ++y) filter_next(pending.data() + y * row_bytes);
  const bool runs = runs_compress_better(pending, row_bytes, sample_rows);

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
      if (result != Z_OK && result != Z_BUF_ERROR) throw ImagingError("The PNG data could not be compressed");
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
