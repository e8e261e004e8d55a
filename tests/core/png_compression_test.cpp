// The PNG writer picks a row filtering and run-length or full matching from
// a sample of rows. Every filtering, in the whole-picture writer and in the
// streamed one, must give files that libvips (libpng) decodes to the very
// pixels given; pictures built of repeats must get the full matching that
// shrinks them, and the sample's choice must come near the best of the
// filterings forced one by one.
#include <gtest/gtest.h>

#include <algorithm>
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

enum class Content { Grain, Pattern, Mixed, Smooth, Screen };

// Grain: a ramp with strong noise, as filtered photographs look. Pattern: a
// tile of 7 x 5 pixels repeated, which runs of equal bytes cannot capture.
// Mixed: grain in the top half, the pattern below. Smooth: slow gradients
// with a little dither, as digital paintings are. Screen: flat panels with
// rows of repeated glyph-like marks, as screenshots are.
std::vector<std::uint8_t> picture(Content content, int w, int h, int channels) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> px;
  px.reserve(picture_bytes(w, h, channels));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        const bool grain = content == Content::Grain || (content == Content::Mixed && y < h / 2);
        int v = grain ? (x + y + k * 40) / 3 + static_cast<int>(rng() % 48)
                      : ((x % 7) * 37 + (y % 5) * 53 + k * 71) % 256;
        if (content == Content::Smooth)
          v = (x * 3 + y * 2) / 5 + k * 30 + static_cast<int>(rng() % 3);
        if (content == Content::Screen) {
          const bool mark =
              y % 12 < 8 && x % 9 < 6 && ((x / 9) * 7 + (y / 12) * 3) % 5 != 0 && (x * y) % 3 != 0;
          v = mark ? 30 + k * 10 : (y / 40 % 2 ? 236 : 250) - k * 4;
        }
        px.push_back(static_cast<std::uint8_t>(v & 255));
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
      {Content::Grain, 300, 400, 3, 1.0},    {Content::Grain, 5, 300, 4, 1.1},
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

namespace {

std::string name_of(PngFiltering f) {
  static const char* const NAMES[] = {"magnitudes", "entropy", "none", "sub",
                                      "up",         "average", "paeth"};
  return NAMES[static_cast<int>(f)];
}

// The pixels libvips decodes from `png`, checked to be `channels` bands of w x h.
std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& png, const fs::path& path, int w,
                                  int h, int channels) {
  write_bytes(path, std::string(png.begin(), png.end()));
  const Pixels back = read_pixels(open_image(path));
  EXPECT_EQ(back.width, w);
  EXPECT_EQ(back.height, h);
  EXPECT_EQ(back.bands, channels);
  return back.data;
}

std::vector<std::uint8_t> streamed(const std::vector<std::uint8_t>& pixels, int w, int h,
                                   int channels, PngFiltering filtering) {
  std::vector<std::uint8_t> file;
  write_png_streaming(
      w, h, channels, [&](int y) { return pixels.data() + picture_bytes(w, y, channels); },
      [&](const std::uint8_t* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
      },
      {}, filtering);
  return file;
}

}  // namespace

TEST(PngCompression, EveryFilteringDecodesToTheSourcePixels) {
  struct Case {
    Content content;
    int w, h, channels;
  };
  // One row, one column, and pictures taller than a band of the sample.
  const Case cases[] = {{Content::Grain, 1, 1, 3},      {Content::Smooth, 1, 40, 4},
                        {Content::Screen, 53, 1, 3},    {Content::Mixed, 97, 150, 4},
                        {Content::Smooth, 130, 300, 3}, {Content::Screen, 211, 70, 4}};
  TempDir dir;
  for (const auto& c : cases) {
    const auto pixels = picture(c.content, c.w, c.h, c.channels);
    for (const PngFiltering filtering : PNG_FILTERINGS) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.content)) + " " + std::to_string(c.w) + "x" +
                   std::to_string(c.h) + "x" + std::to_string(c.channels) + " " +
                   name_of(filtering));
      const auto whole =
          encode_png(pixels.data(), c.w, c.h, c.channels, PNG_OPTIMIZE_LEVEL, {}, filtering);
      EXPECT_TRUE(decoded(whole, dir / "whole.png", c.w, c.h, c.channels) == pixels);
      const auto rows = streamed(pixels, c.w, c.h, c.channels, filtering);
      EXPECT_TRUE(decoded(rows, dir / "rows.png", c.w, c.h, c.channels) == pixels);
    }
  }
}

TEST(PngCompression, TheSampleChoosesNearTheBestFiltering) {
  // Each content has a different best filtering; the choice made on the
  // sample must be within 3% of it.
  const Content contents[] = {Content::Grain, Content::Smooth, Content::Screen, Content::Pattern};
  for (const Content content : contents) {
    SCOPED_TRACE(static_cast<int>(content));
    const int w = 400, h = 600, channels = 3;
    const auto pixels = picture(content, w, h, channels);
    std::size_t best = SIZE_MAX, magnitudes = 0;
    for (const PngFiltering filtering : PNG_FILTERINGS) {
      const std::size_t size =
          encode_png(pixels.data(), w, h, channels, PNG_OPTIMIZE_LEVEL, {}, filtering).size();
      best = std::min(best, size);
      if (filtering == PngFiltering::Magnitudes) magnitudes = size;
    }
    const std::size_t chosen = encode_png(pixels.data(), w, h, channels).size();
    EXPECT_LE(static_cast<double>(chosen), 1.03 * static_cast<double>(best));
    // The repeated tile compresses by a quarter better unfiltered than with
    // the usual choice.
    if (content == Content::Pattern) {
      EXPECT_LT(static_cast<double>(chosen), 0.9 * static_cast<double>(magnitudes));
    }
  }
}
