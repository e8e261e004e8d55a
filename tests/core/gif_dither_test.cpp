// GIF files of photographs: the nearest-colour search that the dithering
// relies on, the dithering itself, and the files written from it.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/gif_writer.h"
#include "imaging/imaging.h"

namespace {

namespace imaging = velmora::imaging;
using imaging::NearestColour;
using imaging::PaletteColour;

int brute_force_nearest(const std::vector<PaletteColour>& palette, int r, int g, int b) {
  int best = 0, best_distance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best_distance = d, best = static_cast<int>(i);
  }
  return best;
}

std::uint8_t random_byte(std::mt19937& random) {
  return static_cast<std::uint8_t>(random() & 0xFF);
}

struct PaletteCase {
  const char* name;
  std::vector<PaletteColour> palette;
};

std::vector<PaletteCase> palette_cases() {
  std::mt19937 random(7);
  std::vector<PaletteCase> cases;
  cases.push_back({"one entry", {{200, 10, 90}}});
  cases.push_back(
      {"the same colour twice, then another", {{40, 40, 40}, {40, 40, 40}, {41, 40, 40}}});
  // Entries on corners of the search's cells (every 16 levels from -32), and
  // colours halfway between them: ties everywhere.
  PaletteCase grid{"a grid on the cells' corners", {}};
  for (int r = 0; r < 256; r += 48)
    for (int g = 0; g < 256; g += 48)
      for (int b = 0; b < 256; b += 64)
        grid.palette.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                static_cast<std::uint8_t>(b)});
  cases.push_back(grid);
  PaletteCase spread{"256 anywhere", {}};
  for (int i = 0; i < 256; ++i)
    spread.palette.push_back({random_byte(random), random_byte(random), random_byte(random)});
  cases.push_back(spread);
  // A photograph's palette: most entries close together, a few far off.
  PaletteCase dense{"120 close together and 8 far off", {}};
  for (int i = 0; i < 120; ++i)
    dense.palette.push_back({static_cast<std::uint8_t>(100 + random() % 24),
                             static_cast<std::uint8_t>(60 + random() % 24),
                             static_cast<std::uint8_t>(30 + random() % 12)});
  for (int i = 0; i < 8; ++i)
    dense.palette.push_back({random_byte(random), random_byte(random), random_byte(random)});
  cases.push_back(dense);
  PaletteCase grey{"a grey ramp", {}};
  for (int i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 4 + 1);
    grey.palette.push_back({v, v, v});
  }
  cases.push_back(grey);
  return cases;
}

}  // namespace

// Every answer must be the first of the nearest entries, whatever the guess:
// the cells leave entries out and the guess skips the search, and either
// going wrong shows as a different entry for some colour.
TEST(NearestColour, FindsTheFirstNearestEntryOfEveryPalette) {
  std::mt19937 random(11);
  for (const PaletteCase& c : palette_cases()) {
    SCOPED_TRACE(c.name);
    NearestColour nearest(c.palette);
    const int entries = static_cast<int>(c.palette.size());
    int wrong = 0, guess = 0;
    const auto check = [&](int r, int g, int b) {
      const int want = brute_force_nearest(c.palette, r, g, b);
      const int got = nearest.find(r, g, b, guess);
      if (got != want && ++wrong <= 5)
        ADD_FAILURE() << "colour " << r << "," << g << "," << b << " guess " << guess << ": entry "
                      << got << " instead of " << want;
      // The previous answer, as the dithering passes it, or any entry.
      guess = random() % 2 ? got : static_cast<int>(random() % static_cast<unsigned>(entries));
    };
    for (int r = NearestColour::NEAREST_MIN; r <= NearestColour::NEAREST_MAX; r += 5)
      for (int g = NearestColour::NEAREST_MIN; g <= NearestColour::NEAREST_MAX; g += 7)
        for (int b = NearestColour::NEAREST_MIN; b <= NearestColour::NEAREST_MAX; b += 6)
          check(r, g, b);
    // Near the entries themselves, where ties and the guess's shortcut meet.
    for (const PaletteColour& p : c.palette)
      for (int k = 0; k < 40; ++k)
        check(p[0] + static_cast<int>(random() % 9) - 4, p[1] + static_cast<int>(random() % 9) - 4,
              p[2] + static_cast<int>(random() % 9) - 4);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(NearestColour, RefusesAnEmptyOrOverlongPalette) {
  EXPECT_THROW(NearestColour(std::vector<PaletteColour>{}), std::runtime_error);
  EXPECT_THROW(NearestColour(std::vector<PaletteColour>(257)), std::runtime_error);
}

// With the 216 colours of six levels a channel, most pixels of a smooth
// picture lie between entries, up to 25 levels a channel from the nearest;
// the dithering must keep each small area's average colour close to the
// picture's. Colours that are in the palette come out as exactly their
// entries, without any noise.
TEST(GifDither, KeepsSmallAreasAtTheirColourAndPaletteColoursExact) {
  std::vector<PaletteColour> levels;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        levels.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                          static_cast<std::uint8_t>(b * 51)});
  constexpr int W = 256, H = 64, BLOCK = 8;
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x));
      rgb.push_back(static_cast<std::uint8_t>(255 - x));
      rgb.push_back(static_cast<std::uint8_t>(y * 4));
    }
  const std::vector<std::uint8_t> indices = imaging::dither_to_palette(rgb.data(), W, H, 3, levels);
  ASSERT_EQ(indices.size(), std::size_t{W * H});
  double worst = 0, sum = 0;
  int blocks = 0;
  // Away from the first rows and columns, where the error has not spread yet.
  for (int by = BLOCK; by < H; by += BLOCK)
    for (int bx = BLOCK; bx < W - BLOCK; bx += BLOCK)
      for (std::size_t c = 0; c < 3; ++c) {
        double want = 0, got = 0;
        for (int y = by; y < by + BLOCK; ++y)
          for (int x = bx; x < bx + BLOCK; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * W + x);
            want += rgb[i * 3 + c];
            got += levels[indices[i]][c];
          }
        worst = std::max(worst, std::abs(want - got) / (BLOCK * BLOCK));
        sum += std::abs(want - got) / (BLOCK * BLOCK);
        ++blocks;
      }
  // Without dithering: 21.5 and 9.1.
  EXPECT_LT(worst, 6.0);
  EXPECT_LT(sum / blocks, 2.0);

  // RGBA input (alpha ignored), each pixel one of the palette's colours.
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgba, chosen;
  for (int i = 0; i < W * H; ++i) {
    const std::size_t k = random() % levels.size();
    chosen.push_back(static_cast<std::uint8_t>(k));
    rgba.insert(rgba.end(), levels[k].begin(), levels[k].end());
    rgba.push_back(255);
  }
  EXPECT_EQ(imaging::dither_to_palette(rgba.data(), W, H, 4, levels), chosen);
}

// Whole files, decoded again: every shape a GIF can take, RGB and opaque
// RGBA, with as few colours as asked for and close to the picture on
// average.
TEST(GifDither, WritesFilesOfEveryShapeThatDecodeToThePicture) {
  struct Case {
    int width, height, channels, colours;
  };
  const Case cases[] = {{1, 1, 3, 128}, {1, 300, 3, 128}, {300, 1, 4, 128},
                        {257, 3, 3, 2}, {64, 64, 4, 128}, {200, 150, 3, 256}};
  imaging::initialize(nullptr);
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                 std::to_string(c.channels) + ", " + std::to_string(c.colours) + " colours");
    // A smooth picture with noise on it, of more colours than the palette.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int noise = static_cast<int>(random() % 17) - 8;
        pixels.push_back(static_cast<std::uint8_t>(
            std::clamp(x * 255 / std::max(c.width - 1, 1) + noise, 0, 255)));
        pixels.push_back(static_cast<std::uint8_t>(
            std::clamp(y * 255 / std::max(c.height - 1, 1) - noise, 0, 255)));
        pixels.push_back(static_cast<std::uint8_t>(std::clamp(128 + noise * 3, 0, 255)));
        if (c.channels == 4) pixels.push_back(255);
      }
    const std::vector<std::uint8_t> gif =
        imaging::encode_gif_dithered(pixels.data(), c.width, c.height, c.channels, c.colours, 3);
    ASSERT_GT(gif.size(), 6u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(gif.back(), 0x3B);  // the trailer
    vips::VImage image = vips::VImage::new_from_buffer(gif.data(), gif.size(), "");
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    image = image.extract_band(0, vips::VImage::option()->set("n", 3)).copy_memory();
    const auto* out = static_cast<const std::uint8_t*>(image.data());
    std::set<std::vector<std::uint8_t>> colours;
    double total = 0;
    for (std::size_t i = 0;
         i < static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height); ++i) {
      colours.insert({out[i * 3], out[i * 3 + 1], out[i * 3 + 2]});
      for (std::size_t b = 0; b < 3; ++b)
        total += std::abs(int{out[i * 3 + b]} -
                          int{pixels[i * static_cast<std::size_t>(c.channels) + b]});
    }
    EXPECT_LE(colours.size(), static_cast<std::size_t>(c.colours));
    const double mean = total / (3.0 * c.width * c.height);
    EXPECT_LT(mean, c.colours == 2 ? 90.0 : 12.0);
  }
}

TEST(GifDither, RefusesWhatAGifCannotHold) {
  const std::vector<std::uint8_t> pixels(70000 * 3, 100);
  try {
    imaging::encode_gif_dithered(pixels.data(), 70000, 1, 3, 128, 3);
    ADD_FAILURE() << "a picture 70000 pixels wide was written as a GIF";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("at most 65535 pixels wide"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(imaging::encode_gif_dithered(pixels.data(), 10, 10, 2, 128, 3), std::runtime_error);
  EXPECT_THROW(imaging::encode_gif_dithered(pixels.data(), 10, 10, 3, 1, 3), std::runtime_error);
}
