// AVIF output: AV1 in a HEIF file that decodes with its alpha, whose size
// follows the quality, that takes pictures of any shape, and that settings
// and the memory budget know as the format after ICO.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/memory_use.h"
#include "settings/settings_store.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::block_colour;
using velmora::testing::block_picture;
using velmora::testing::pixel_at;
using velmora::testing::save_with_vips;
using velmora::testing::TempDir;

constexpr int COLS = 3, ROWS = 2, BLOCK = 16;

template <int Quality>
void with_quality(velmora::ConvertOptions& o) {
  o.recipe.quality = Quality;
}

}  // namespace

TEST(AvifOutput, DecodesWithItsAlpha) {
  TempDir dir;
  const fs::path source = dir / "logo.png";
  save_with_vips(block_picture(COLS, ROWS, BLOCK, true), ".png", source);
  std::vector<std::string> log;
  const fs::path out = velmora::testing::convert_one(source, dir / "out", "AVIF", log);
  ASSERT_EQ(out.filename(), "logo.avif") << (log.empty() ? "" : log.back());
  const imaging::Image decoded = imaging::open_image(out);
  EXPECT_EQ(imaging::mode_name(decoded.mode()), std::string("RGBA"));
  const imaging::Pixels pixels = imaging::read_pixels(decoded);
  ASSERT_EQ(pixels.bands, 4);
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      const std::uint8_t* p = pixel_at(pixels, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
      if (row == 0 && col == 0) {
        EXPECT_EQ(p[3], 0);
        continue;
      }
      EXPECT_EQ(p[3], 255);
      for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(p[c], block_colour(col, row)[c], 24);
    }
}

// A lower quality gives a smaller file, on a picture with detail.
TEST(AvifOutput, QualityShapesTheSize) {
  TempDir dir;
  const fs::path source = dir / "detail.png";
  velmora::testing::write_test_image(source, imaging::InputFormat::Png,
                                     velmora::testing::FixtureMode::RGB, 96, 64);
  std::vector<std::uintmax_t> sizes;
  std::vector<std::string> log;
  for (const auto adjust : {&with_quality<10>, &with_quality<50>, &with_quality<95>}) {
    const fs::path out = velmora::testing::convert_one(source, dir / std::to_string(sizes.size()),
                                                       "AVIF", log, adjust);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    sizes.push_back(fs::file_size(out));
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
}

// AV1 codes colour at half size: pictures of odd and tiny sizes keep every
// pixel.
TEST(AvifOutput, PicturesOfAnyShape) {
  TempDir dir;
  const std::pair<int, int> shapes[] = {{1, 1}, {1, 7}, {9, 1}, {3, 5}, {33, 17}};
  for (const auto& [w, h] : shapes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const fs::path source = dir / ("s" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    velmora::testing::write_test_image(source, imaging::InputFormat::Png,
                                       velmora::testing::FixtureMode::RGBA, w, h);
    std::vector<std::string> log;
    const fs::path out = velmora::testing::convert_one(source, dir / "out", "AVIF", log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Image decoded = imaging::open_image(out);
    EXPECT_EQ(decoded.width(), w);
    EXPECT_EQ(decoded.height(), h);
  }
}

// The format list grows at its end: the settings' indexes keep their
// meaning, and AVIF's is the next one.
TEST(AvifOutput, ComesAfterIcoInTheFormatList) {
  const auto index_of = [](const char* name) {
    const auto format = imaging::parse_output_format(name);
    return format ? static_cast<int>(*format) : -1;
  };
  EXPECT_EQ(index_of("avif"), index_of("ICO") + 1);
  EXPECT_EQ(imaging::output_extension(imaging::OutputFormat::Avif), "avif");
  for (const int index : {index_of("ICO"), index_of("AVIF")}) {
    const velmora::Settings read = velmora::read_settings(
        velmora::SettingsRecord::parse("{\"default_format\": " + std::to_string(index) + "}"),
        "/d");
    EXPECT_EQ(static_cast<int>(read.default_format), index);
  }
}

// The memory a run reserves for an AVIF file covers the encoder's frames.
TEST(AvifOutput, MemoryNeededCoversTheEncoder) {
  TempDir dir;
  const fs::path source = dir / "photo.jpg";
  velmora::testing::write_test_image(source, imaging::InputFormat::Jpeg,
                                     velmora::testing::FixtureMode::RGB, 200, 100);
  const imaging::Image opened = imaging::open_image(source);
  EXPECT_GE(imaging::memory_needed(opened, imaging::OutputFormat::Avif, 85),
            std::uint64_t{200} * 100 * 30);
}
