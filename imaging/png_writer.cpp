#include "imaging/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/imaging.h"

namespace velmora::imaging {

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put_be32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put_be32(out, libdeflate_crc32(0, &out[start], size + 4));
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Sum of the filtered bytes taken as signed values: the usual estimate of how
// well a row compresses.
inline std::uint64_t cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
  return sum;
}

// Filters one row with each of the five filters and keeps the cheapest in
// `out` (filter byte first).
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp,
                std::uint8_t* out, std::uint8_t* scratch) {
  std::uint8_t* candidates[5] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n, scratch + 4 * n};
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0;
    const int b = prev ? prev[i] : 0;
    const int c = prev && i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
    const int x = cur[i];
    candidates[0][i] = static_cast<std::uint8_t>(x);
    candidates[1][i] = static_cast<std::uint8_t>(x - a);
    candidates[2][i] = static_cast<std::uint8_t>(x - b);
    candidates[3][i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
    candidates[4][i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
  }
  int best = 0;
  std::uint64_t best_cost = cost(candidates[0], n);
  for (int f = 1; f < 5; ++f) {
    const std::uint64_t c = cost(candidates[f], n);
    if (c < best_cost) {
      best_cost = c;
      best = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, candidates[best], n);
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height, int channels, int level) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
    throw ImagingError("The PNG writer takes 8-bit RGB or RGBA images only");
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const std::size_t raw_size = (stride + 1) * static_cast<std::size_t>(height);

  std::vector<std::uint8_t> filtered(raw_size);
  std::vector<std::uint8_t> scratch(stride * 5);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* cur = pixels + stride * y;
    const std::uint8_t* prev = y ? cur - stride : nullptr;
    filter_row(cur, prev, stride, channels, &filtered[(stride + 1) * y], scratch.data());
  }
  scratch = {};

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw ImagingError("Out of memory while compressing the PNG data");
  std::vector<std::uint8_t> zdata(libdeflate_zlib_compress_bound(compressor.get(), raw_size));
  const std::size_t zsize =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), raw_size, zdata.data(), zdata.size());
  if (zsize == 0) throw ImagingError("The PNG data could not be compressed");
  filtered = {};

  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> out(signature, signature + 8);
  out.reserve(zsize + 64 + zsize / (1 << 20) * 12);
  std::uint8_t ihdr[13];
  const auto be = [](std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  };
  be(ihdr, static_cast<std::uint32_t>(width));
  be(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;                          // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;      // colour type: RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;   // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // IDAT in pieces of 1 MiB, which every decoder handles comfortably.
  constexpr std::size_t piece = 1 << 20;
  for (std::size_t off = 0; off < zsize; off += piece)
    put_chunk(out, "IDAT", zdata.data() + off, std::min(piece, zsize - off));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace velmora::imaging
