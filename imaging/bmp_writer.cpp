#include "imaging/bmp_writer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

#include "imaging/byte_order.h"
#include "imaging/imaging.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace {

constexpr std::size_t HEADER_SIZE = 14 + 40;

struct Layout {
  std::size_t row = 0;     // bytes of pixels in a row
  std::size_t padded = 0;  // the same padded to a multiple of four
  std::size_t data_size = 0;
};

Layout layout_of(int width, int height) {
  if (width <= 0 || height <= 0) throw ImagingError("The BMP writer needs an image with pixels");
  Layout l;
  l.row = static_cast<std::size_t>(width) * 3;
  l.padded = (l.row + 3) / 4 * 4;
  l.data_size = l.padded * static_cast<std::size_t>(height);
  if (l.data_size > std::numeric_limits<std::uint32_t>::max() - HEADER_SIZE)
    throw ImagingError("The image is too large for a BMP file");
  return l;
}

std::array<std::uint8_t, HEADER_SIZE> header_of(int width, int height, const Layout& l) {
  std::array<std::uint8_t, HEADER_SIZE> header{};
  std::uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  put_le32(h + 2, static_cast<std::uint32_t>(HEADER_SIZE + l.data_size));
  put_le32(h + 10, static_cast<std::uint32_t>(HEADER_SIZE));  // offset of the pixels
  put_le32(h + 14, 40);                                       // BITMAPINFOHEADER
  put_le32(h + 18, static_cast<std::uint32_t>(width));
  put_le32(h + 22, static_cast<std::uint32_t>(height));  // positive: bottom-up
  put_le16(h + 26, 1);                                   // planes
  put_le16(h + 28, 24);                                  // bits per pixel
  put_le32(h + 34, static_cast<std::uint32_t>(l.data_size));
  put_le32(h + 38, 2835);  // 72 dpi
  put_le32(h + 42, 2835);
  return header;
}

// One row in the file's byte order (blue, green, red), padding left alone.
void put_row(const std::uint8_t* __restrict src, int width, std::uint8_t* __restrict dst) {
  // Four pixels at a time where the row allows: the compiler turns this into
  // wide loads and byte shuffles.
  int x = 0;
  for (; x + 4 <= width; x += 4, src += 12, dst += 12) {
    std::uint8_t block[12];
    std::memcpy(block, src, 12);
    for (int i = 0; i < 12; i += 3) {
      dst[i] = block[i + 2];
      dst[i + 1] = block[i + 1];
      dst[i + 2] = block[i];
    }
  }
  for (; x < width; ++x, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

}  // namespace

std::vector<std::uint8_t> encode_bmp_rgb(const std::uint8_t* pixels, int width, int height) {
  const Layout l = layout_of(width, height);
  std::vector<std::uint8_t> out(HEADER_SIZE + l.data_size, 0);
  const auto header = header_of(width, height, l);
  std::copy(header.begin(), header.end(), out.begin());
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels + l.row * static_cast<std::size_t>(height - 1 - y);
    put_row(src, width, out.data() + HEADER_SIZE + l.padded * static_cast<std::size_t>(y));
  }
  return out;
}

void write_bmp_rgb(int width, int height, const RowSource& row, int fd,
                   const std::filesystem::path& path) {
  const Layout l = layout_of(width, height);
  const auto header = header_of(width, height, l);
  write_all(fd, path, header.data(), header.size(), 0);
  // Rows arrive top first and the file holds them bottom first: a block of
  // consecutive rows is filled from its end and written in one piece.
  const int block_rows = static_cast<int>(std::clamp<std::size_t>(
      (std::size_t{1} << 20) / l.padded, 1, static_cast<std::size_t>(height)));
  std::vector<std::uint8_t> block(l.padded * static_cast<std::size_t>(block_rows), 0);
  for (int top = 0; top < height; top += block_rows) {
    const int count = std::min(block_rows, height - top);
    for (int i = 0; i < count; ++i)
      put_row(row(top + i), width,
              block.data() + l.padded * static_cast<std::size_t>(count - 1 - i));
    // File row of the block's last (lowest) picture row.
    const std::size_t first_file_row = static_cast<std::size_t>(height - top - count);
    write_all(fd, path, block.data(), l.padded * static_cast<std::size_t>(count),
              HEADER_SIZE + l.padded * first_file_row);
  }
}

}  // namespace velmora::imaging
