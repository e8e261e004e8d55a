#include "imaging/bmp_writer.h"

#include <cstddef>
#include <limits>

#include "imaging/imaging.h"

namespace velmora::imaging {

namespace {

void put_le(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> encode_bmp_rgb(const std::uint8_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) throw ImagingError("The BMP writer needs an image with pixels");
  constexpr std::size_t header_size = 14 + 40;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  const std::size_t padded = (row + 3) / 4 * 4;
  const std::size_t data_size = padded * static_cast<std::size_t>(height);
  if (data_size > std::numeric_limits<std::uint32_t>::max() - header_size)
    throw ImagingError("The image is too large for a BMP file");

  std::vector<std::uint8_t> out(header_size + data_size, 0);
  std::uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  put_le(h + 2, static_cast<std::uint32_t>(out.size()), 4);
  put_le(h + 10, header_size, 4);         // offset of the pixels
  put_le(h + 14, 40, 4);                  // BITMAPINFOHEADER
  put_le(h + 18, static_cast<std::uint32_t>(width), 4);
  put_le(h + 22, static_cast<std::uint32_t>(height), 4);  // positive: bottom-up
  put_le(h + 26, 1, 2);                   // planes
  put_le(h + 28, 24, 2);                  // bits per pixel
  put_le(h + 34, static_cast<std::uint32_t>(data_size), 4);
  put_le(h + 38, 2835, 4);                // 72 dpi
  put_le(h + 42, 2835, 4);

  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels + row * static_cast<std::size_t>(height - 1 - y);
    std::uint8_t* dst = out.data() + header_size + padded * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

}  // namespace velmora::imaging
