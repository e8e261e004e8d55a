// The 24-bit BMP writer: every row length needs a different padding, and an
// independent decoder (ImageMagick's, through libvips) must read every pixel
// back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bmp_writer.h"
#include "imaging/imaging.h"
#include "imaging/pixel_sizes.h"
#include "support/image_fixtures.h"

using namespace velmora::imaging;
using velmora::testing::TempDir;
using velmora::testing::write_bytes;

TEST(BmpWriter, AnIndependentDecoderReadsBackEveryPixel) {
  struct Case {
    int w, h;
  };
  // Widths 1 to 4 give row paddings of 1, 2, 3 and 0 bytes.
  const Case cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 5}, {37, 11}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<std::uint8_t> pixels(picture_bytes(c.w, c.h, 3));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 41 + i / 7);
    const auto bmp = encode_bmp_rgb(pixels.data(), c.w, c.h);
    const auto path = dir / "b.bmp";
    write_bytes(path, std::string(bmp.begin(), bmp.end()));
    const Image decoded = open_image(path);
    EXPECT_EQ(std::string(mode_name(decoded.mode())), "RGB");
    const Pixels back = read_pixels(decoded);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    ASSERT_EQ(back.bands, 3);
    EXPECT_TRUE(back.data == pixels);
  }
  EXPECT_THROW(encode_bmp_rgb(nullptr, 0, 4), ImagingError);
}
