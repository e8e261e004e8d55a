// The PNG writer picks run-length or full matching from a sample of rows;
// both ways must give files that decode to the same pixels, and pictures
// built of repeats must get the full matching that shrinks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "support/image_fixtures.h"

namespace fs = std::filesystem;
using namespace velmora::imaging;
using velmora::testing::TempDir;
using velmora::testing::write_bytes;

namespace {

enum class Content { Grain, Pattern, Mixed };

// Grain: a ramp with strong noise, as filtered photographs look. Pattern: a
// tile of 7 x 5 pixels repeated, which runs of equal bytes cannot capture.
// Mixed: grain in the top half, the pattern below.
std::vector<std::uint8_t> picture(Content content, int w, int h, int channels) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> px;
  px.reserve(picture_bytes(w, h, channels));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        const bool grain = content == Content::Grain || (content == Content::Mixed && y < h / 2);
        const int v = grain ? (x + y + k * 40) / 3 + static_cast<int>(rng() % 48)
                            : ((x % 7) * 37 + (y % 5) * 53 + k * 71) % 256;
        px.push_back(static_cast<std::uint8_t>(v));
      }
  return px;
}

}  // namespace

TEST(PngCompression, BothWaysDecodeToTheSamePixels) {
  struct Case {
    Content content;
    int w, h, channels;
    double max_ratio;  // largest file size / raw size accepted
  };
  const Case cases[] = {
      {Content::Grain, 300, 400, 3, 1.0},   {Content::Grain, 5, 300, 4, 1.1},
      {Content::Pattern, 300, 400, 3, 0.02}, {Content::Pattern, 64, 2, 4, 0.5},
      {Content::Mixed, 257, 300, 4, 0.7},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.content)) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + "x" + std::to_string(c.channels));
    const auto pixels = picture(c.content, c.w, c.h, c.channels);
    const auto png = encode_png(pixels.data(), c.w, c.h, c.channels);
    EXPECT_LT(static_cast<double>(png.size()), c.max_ratio * static_cast<double>(pixels.size()));
    const fs::path path = dir / "c.png";
    write_bytes(path, std::string(png.begin(), png.end()));
    const Pixels back = read_pixels(open_image(path));
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    ASSERT_EQ(back.bands, c.channels);
    EXPECT_TRUE(back.data == pixels);
  }
}
