// Colour profiles: CMYK photographs become sRGB through their own profile, a
// profile never describes pixels of another kind, and an RGB profile travels
// with the pixels into every format that can hold one (PNG included) and is
// applied to them for the formats that cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/metadata.h"
#include "imaging/png_writer.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::block_colour;
using velmora::testing::block_picture;
using velmora::testing::convert_one;
using velmora::testing::decode_output;
using velmora::testing::file_metadata;
using velmora::testing::pixel_at;
using velmora::testing::TempDir;

constexpr int COLS = 3, ROWS = 2, BLOCK = 16;

using Colour = std::array<int, 3>;

Colour colour_at(const imaging::Pixels& pixels, int col, int row) {
  const std::uint8_t* p = pixel_at(pixels, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
  return {p[0], p[1], p[2]};
}

// The largest difference of a channel between the centres of the blocks of
// `pixels` and the colours that `expected(col, row)` gives; with
// `skip_first`, block (0, 0) (transparent in pictures with alpha) is left out.
template <typename Expected>
int largest_difference(const imaging::Pixels& pixels, Expected expected, bool skip_first = false) {
  int worst = 0;
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      if (skip_first && row == 0 && col == 0) continue;
      const Colour got = colour_at(pixels, col, row);
      const Colour want = expected(col, row);
      for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
    }
  return worst;
}

Colour block(int col, int row) {
  const auto c = block_colour(col, row);
  return {c[0], c[1], c[2]};
}

// The colour of the plain formula for the inks at the centre of a block.
Colour by_formula(const imaging::Pixels& inks, int col, int row) {
  const std::uint8_t* p = pixel_at(inks, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
  Colour rgb{};
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = ((255 - p[c]) * (255 - p[3]) + 127) / 255;
  return rgb;
}

bool readable_by_vips(imaging::OutputFormat format) {
  return format != imaging::OutputFormat::Bmp && format != imaging::OutputFormat::Ico;
}

std::string profile_space(const fs::path& file) {
  return imaging::icc_colour_space(file_metadata(file, VIPS_META_ICC_NAME));
}

int tolerance_for(imaging::OutputFormat format) {
  return format == imaging::OutputFormat::Jpeg || format == imaging::OutputFormat::Webp ||
                 format == imaging::OutputFormat::Gif || format == imaging::OutputFormat::Avif
             ? 24
             : 6;
}

}  // namespace

// A CMYK JPEG with its press profile comes out as sRGB in every format: the
// colours are those the profile means (as lcms computes them from the
// decoded inks), and no output carries the CMYK profile.
TEST(ColourProfiles, CmykThroughItsProfileBecomesSrgb) {
  TempDir dir;
  const fs::path source = dir / "press.jpg";
  velmora::testing::save_with_vips(
      velmora::testing::in_profile(block_picture(COLS, ROWS, BLOCK), "cmyk"), ".jpg[Q=98]", source);
  ASSERT_EQ(profile_space(source), "CMYK");
  const std::vector<std::uint8_t> profile = file_metadata(source, VIPS_META_ICC_NAME);
  const imaging::Pixels inks = decode_output(source);
  ASSERT_EQ(inks.bands, 4);
  std::array<Colour, COLS * ROWS> meant_colours{};
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      const std::uint8_t* p = pixel_at(inks, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
      const auto rgb = velmora::testing::cmyk_to_srgb_by_lcms(profile, {p[0], p[1], p[2], p[3]});
      meant_colours[static_cast<std::size_t>(row * COLS + col)] = {rgb[0], rgb[1], rgb[2]};
    }
  const auto meant = [&](int col, int row) {
    return meant_colours[static_cast<std::size_t>(row * COLS + col)];
  };
  // The plain formula on these inks gives other colours: the profile matters.
  int formula_error = 0;
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      const Colour f = by_formula(inks, col, row), want = meant(col, row);
      for (std::size_t c = 0; c < 3; ++c)
        formula_error = std::max(formula_error, std::abs(f[c] - want[c]));
    }
  ASSERT_GT(formula_error, 40);

  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
    SCOPED_TRACE(std::string(row.name));
    std::vector<std::string> log;
    const fs::path out =
        convert_one(source, dir / std::string(row.name), std::string(row.name), log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Pixels pixels = decode_output(out);
    EXPECT_GE(pixels.bands, 3);
    EXPECT_LE(largest_difference(pixels, meant), 4 + tolerance_for(row.format));
    if (readable_by_vips(row.format)) {
      const std::string space = profile_space(out);
      EXPECT_TRUE(space.empty() || space == "RGB ") << space;
    }
  }
}

// Without a profile, CMYK follows the plain formula, black ink included.
TEST(ColourProfiles, CmykWithoutProfileUsesThePlainFormula) {
  TempDir dir;
  // Inks per block: cyan, magenta, yellow, black, each block its own mix.
  const std::array<std::array<std::uint8_t, 4>, COLS* ROWS> inks_of = {{
      {0, 0, 0, 0},
      {255, 0, 0, 0},
      {0, 128, 255, 0},
      {0, 0, 0, 128},
      {60, 120, 180, 64},
      {200, 30, 90, 200},
  }};
  const int width = COLS * BLOCK, height = ROWS * BLOCK;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(width * height * 4));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::copy_n(inks_of[static_cast<std::size_t>(y / BLOCK * COLS + x / BLOCK)].data(), 4,
                  data.begin() + (y * width + x) * 4);
  const vips::VImage cmyk =
      vips::VImage::new_from_memory(data.data(), data.size(), width, height, 4, VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  const fs::path source = dir / "inks.jpg";
  velmora::testing::save_with_vips(cmyk, ".jpg[Q=100]", source);
  ASSERT_EQ(profile_space(source), "");
  const imaging::Pixels decoded = decode_output(source);
  ASSERT_EQ(decoded.bands, 4);

  for (const char* target : {"PNG", "TIFF", "BMP", "JPEG"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> log;
    const fs::path out = convert_one(source, dir / target, target, log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const int tolerance = std::string(target) == "JPEG" ? 8 : 1;
    EXPECT_LE(largest_difference(decode_output(out),
                                 [&](int col, int row) { return by_formula(decoded, col, row); }),
              tolerance);
  }
}

// A grey photograph with a grey profile becomes RGB without that profile.
TEST(ColourProfiles, GreyProfileIsNotAttachedToRgbPixels) {
  TempDir dir;
  const std::vector<std::uint8_t> grey = velmora::testing::grey_profile();
  vips::VImage picture =
      block_picture(COLS, ROWS, BLOCK).colourspace(VIPS_INTERPRETATION_B_W).copy();
  vips_image_set_blob_copy(picture.get_image(), VIPS_META_ICC_NAME, grey.data(), grey.size());
  const fs::path source = dir / "grey.jpg";
  velmora::testing::save_with_vips(picture, ".jpg", source);
  ASSERT_EQ(profile_space(source), "GRAY");

  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
    SCOPED_TRACE(std::string(row.name));
    std::vector<std::string> log;
    const fs::path out =
        convert_one(source, dir / std::string(row.name), std::string(row.name), log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    EXPECT_GE(decode_output(out).bands, 3);
    if (readable_by_vips(row.format)) {
      EXPECT_EQ(profile_space(out), "");
    }
  }
}

// An RGB source with a wide-gamut profile (Display P3): the formats that can
// hold a profile keep it, byte for byte, with the pixels unchanged; the
// others receive the colours it means, in sRGB.
TEST(ColourProfiles, RgbProfileIsKeptOrAppliedForEveryFormat) {
  TempDir dir;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    const fs::path source = dir / (alpha ? "p3a.png" : "p3.png");
    velmora::testing::save_with_vips(
        velmora::testing::in_profile(block_picture(COLS, ROWS, BLOCK, alpha), "p3"), ".png",
        source);
    const std::vector<std::uint8_t> profile = file_metadata(source, VIPS_META_ICC_NAME);
    ASSERT_EQ(imaging::icc_colour_space(profile), "RGB ");
    const imaging::Pixels p3 = decode_output(source);
    // The P3 numbers differ from the sRGB ones: a lost profile shows.
    ASSERT_GT(largest_difference(p3, block, alpha), 30);

    for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
      SCOPED_TRACE(std::string(row.name));
      std::vector<std::string> log;
      const fs::path out = convert_one(source, dir / ((alpha ? "a" : "") + std::string(row.name)),
                                       std::string(row.name), log);
      ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
      const imaging::Pixels pixels = decode_output(out);
      if (row.keeps & imaging::KEEPS_PROFILE) {
        EXPECT_EQ(file_metadata(out, VIPS_META_ICC_NAME), profile);
        EXPECT_LE(largest_difference(
                      pixels, [&](int col, int r) { return colour_at(p3, col, r); }, alpha),
                  tolerance_for(row.format));
      } else {
        if (readable_by_vips(row.format)) {
          EXPECT_EQ(profile_space(out), "");
        }
        EXPECT_LE(largest_difference(pixels, block, alpha), 4 + tolerance_for(row.format));
      }
    }
  }
}

// Our PNG writer's iCCP chunk, from the whole-image and the streaming
// encoder: libvips reads back the same profile and the same pixels.
TEST(ColourProfiles, PngWriterWritesTheProfile) {
  TempDir dir;
  const std::vector<std::uint8_t> profile = velmora::testing::file_metadata(
      [&] {
        const fs::path p = dir / "p3-source.png";
        velmora::testing::save_with_vips(velmora::testing::in_profile(block_picture(1, 1, 4), "p3"),
                                         ".png", p);
        return p;
      }(),
      VIPS_META_ICC_NAME);
  ASSERT_FALSE(profile.empty());
  for (const int channels : {3, 4})
    for (const bool streaming : {false, true}) {
      SCOPED_TRACE(std::to_string(channels) + (streaming ? " streaming" : " whole"));
      const int width = 5, height = 3;
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * channels));
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
      std::vector<std::uint8_t> file;
      if (streaming) {
        imaging::write_png_streaming(
            width, height, channels,
            [&](int y) { return pixels.data() + static_cast<std::size_t>(y * width * channels); },
            [&](const std::uint8_t* data, std::size_t size) {
              file.insert(file.end(), data, data + size);
            },
            profile);
      } else {
        file = imaging::encode_png(pixels.data(), width, height, channels,
                                   imaging::PNG_OPTIMIZE_LEVEL, profile);
      }
      const fs::path path =
          dir / ("w" + std::to_string(channels) + (streaming ? "s" : "w") + ".png");
      velmora::testing::write_bytes(path, std::string(file.begin(), file.end()));
      EXPECT_EQ(file_metadata(path, VIPS_META_ICC_NAME), profile);
      const imaging::Pixels back = decode_output(path);
      EXPECT_EQ(back.data, pixels);
    }
}

// The preview shows the colours that a conversion into a format without a
// profile gives (BMP applies every profile to the pixels): CMYK with and
// without a profile, an RGB profile, grey. Compared at full size, on the
// mean difference of all samples.
TEST(ColourProfiles, ThePreviewShowsTheColoursOfAConversion) {
  TempDir dir;
  const vips::VImage photo = block_picture(COLS, ROWS, BLOCK);
  const vips::VImage plain_cmyk =
      photo.icc_transform("cmyk").copy();  // the inks without the profile that made them
  vips::VImage no_profile = plain_cmyk.copy();
  vips_image_remove(no_profile.get_image(), VIPS_META_ICC_NAME);
  struct Case {
    const char* name;
    vips::VImage picture;
  };
  const Case cases[] = {
      {"cmyk-without-profile.jpg", no_profile},
      {"cmyk-with-profile.jpg", velmora::testing::in_profile(photo, "cmyk")},
      {"display-p3.jpg", velmora::testing::in_profile(photo, "p3")},
      {"grey.jpg", photo.colourspace(VIPS_INTERPRETATION_B_W)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    velmora::testing::save_with_vips(c.picture, ".jpg[Q=95]", source);
    std::vector<std::string> log;
    const fs::path out = convert_one(source, dir / "bmp", "BMP", log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Pixels converted = decode_output(out);
    const imaging::PreviewPicture preview = imaging::load_preview_picture(
        source, [](imaging::ImageSize) { return 1.0; }, 1u << 24);
    ASSERT_EQ(preview.rgb.width, converted.width);
    ASSERT_EQ(preview.rgb.height, converted.height);
    double total = 0;
    for (int y = 0; y < converted.height; ++y)
      for (int x = 0; x < converted.width; ++x) {
        const std::uint8_t* want = pixel_at(converted, x, y);
        const std::uint8_t* got =
            &preview.rgb
                 .rgb[(std::size_t(y) * std::size_t(preview.rgb.width) + std::size_t(x)) * 3];
        for (int ch = 0; ch < 3; ++ch) total += std::abs(int(got[ch]) - int(want[ch]));
      }
    EXPECT_LE(total / (double(converted.width) * converted.height * 3), 0.5);
  }
}
