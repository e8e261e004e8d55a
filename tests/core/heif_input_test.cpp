// HEIC, HEIF and AVIF sources: recognised by their content under the same
// pixel limit, converted to every output format with their alpha, the
// primary image of a file of several, 10 bits scaled to 8, and previewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/folder_scan.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/memory_use.h"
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

// The two containers and their codecs, at a quality high enough for full
// chroma.
struct Container {
  const char* extension;
  const char* suffix;
};
constexpr Container CONTAINERS[] = {
    {"heic", ".heic[Q=92,compression=hevc]"},
    {"avif", ".avif[Q=92,compression=av1]"},
};

void expect_blocks(const imaging::Pixels& pixels, int tolerance, bool skip_transparent) {
  ASSERT_EQ(pixels.width, COLS * BLOCK);
  ASSERT_EQ(pixels.height, ROWS * BLOCK);
  for (int row = 0; row < ROWS; ++row)
    for (int col = 0; col < COLS; ++col) {
      if (skip_transparent && row == 0 && col == 0) continue;
      const std::uint8_t* p = pixel_at(pixels, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
      const auto want = block_colour(col, row);
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], want[c], tolerance) << "block " << col << "," << row << " channel " << c;
    }
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> bytes;
  if (!f) return bytes;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The offset of the first box of type `type` whose bytes lie in the file (a
// search for the type, for the boxes of a file that libvips wrote).
std::size_t find_box(const std::vector<std::uint8_t>& bytes, const char* type) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = text.find(type);
  return at == std::string_view::npos || at < 4 ? std::string_view::npos : at - 4;
}

}  // namespace

// Both containers, with and without alpha, into every output format.
TEST(HeifInput, ConvertsToEveryFormatWithItsAlpha) {
  TempDir dir;
  for (const Container& container : CONTAINERS)
    for (const bool alpha : {false, true}) {
      const std::string name = std::string(alpha ? "alpha." : "opaque.") + container.extension;
      SCOPED_TRACE(name);
      const fs::path source = dir / name;
      save_with_vips(block_picture(COLS, ROWS, BLOCK, alpha), container.suffix, source);
      const imaging::Image opened = imaging::open_image(source);
      EXPECT_EQ(imaging::mode_name(opened.mode()), std::string(alpha ? "RGBA" : "RGB"));
      EXPECT_GT(imaging::memory_needed(opened, imaging::OutputFormat::Png, 85), 0u);
      for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
        SCOPED_TRACE(std::string(row.name));
        std::vector<std::string> log;
        const fs::path out = velmora::testing::convert_one(source, dir / (name + row.name.data()),
                                                           std::string(row.name), log);
        ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
        const imaging::Pixels pixels = velmora::testing::decode_output(out);
        const bool lossy_out = row.lossy || row.format == imaging::OutputFormat::Gif;
        expect_blocks(pixels, lossy_out ? 32 : 12, alpha);
        // The transparent block stays transparent where alpha is kept, and
        // is white in JPEG.
        if (alpha && row.format != imaging::OutputFormat::Gif) {
          const std::uint8_t* corner = pixel_at(pixels, 2, 2);
          if (row.format == imaging::OutputFormat::Jpeg) {
            EXPECT_GE(corner[0], 235);
          } else {
            ASSERT_EQ(pixels.bands, 4);
            EXPECT_EQ(corner[3], 0);
          }
        }
      }
    }
}

// Content decides, not the name: a HEIC named .jpg converts, a JPEG named
// .heic too, and text named .heic or .avif is refused with a clear error.
TEST(HeifInput, RecognisedByContent) {
  TempDir dir;
  save_with_vips(block_picture(COLS, ROWS, BLOCK), ".heic[Q=92]", dir / "photo.jpg");
  save_with_vips(block_picture(COLS, ROWS, BLOCK), ".jpg[Q=95]", dir / "photo.heic");
  velmora::testing::write_bytes(dir / "notes.heic", "not a photograph at all");
  velmora::testing::write_bytes(dir / "movie.avif", std::string("\0\0\0\x18"
                                                                "ftypisomisommp41",
                                                                20));
  struct Case {
    const char* name;
    bool converts;
  };
  const Case cases[] = {
      {"photo.jpg", true}, {"photo.heic", true}, {"notes.heic", false}, {"movie.avif", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    const fs::path out = velmora::testing::convert_one(dir / c.name, dir / "out", "PNG", log);
    EXPECT_EQ(!out.empty(), c.converts) << (log.empty() ? "" : log.back());
    if (!c.converts) {
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find("Cannot identify image file"), std::string::npos) << log.back();
    }
  }
}

// A file of several images converts its primary one, which need not be the
// first; the preview shows the same.
TEST(HeifInput, TheFilesPrimaryImageConverts) {
  TempDir dir;
  // Two images one above the other: libvips writes each page as an image.
  const vips::VImage first = block_picture(COLS, ROWS, BLOCK);
  const vips::VImage second = first.rot180();
  vips::VImage pages = first.join(second, VIPS_DIRECTION_VERTICAL).copy();
  pages.set(VIPS_META_PAGE_HEIGHT, ROWS * BLOCK);
  const fs::path source = dir / "burst.heic";
  save_with_vips(pages, ".heic[Q=92]", source);

  // Make the second image the primary one: the "pitm" box names it.
  std::vector<std::uint8_t> bytes = read_bytes(source);
  const std::size_t pitm = find_box(bytes, "pitm");
  ASSERT_NE(pitm, std::string::npos);
  const std::size_t id_at = pitm + 12;  // size, type, version and flags
  const int first_id = bytes[id_at] << 8 | bytes[id_at + 1];
  // The other image: an item of the primary's type (a grid of coded tiles,
  // as libvips writes them). An item entry ("infe", version 2) holds its id
  // after its version and flags, then its protection index and its type.
  std::vector<std::pair<int, std::string>> items;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = text.find("infe"); at != std::string_view::npos && at + 16 <= bytes.size();
       at = text.find("infe", at + 4))
    items.emplace_back(bytes[at + 8] << 8 | bytes[at + 9], std::string(text.substr(at + 12, 4)));
  const auto primary_item =
      std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == first_id; });
  ASSERT_NE(primary_item, items.end());
  int second_id = -1;
  for (const auto& [id, type] : items)
    if (id != first_id && type == primary_item->second) second_id = id;
  ASSERT_GT(second_id, 0);
  for (const int primary : {first_id, second_id}) {
    SCOPED_TRACE("primary item " + std::to_string(primary));
    bytes[id_at] = static_cast<std::uint8_t>(primary >> 8);
    bytes[id_at + 1] = static_cast<std::uint8_t>(primary);
    velmora::testing::write_bytes(source, std::string(bytes.begin(), bytes.end()));
    const bool second_is_primary = primary != first_id;
    const auto expected = [&](int col, int row) {
      return second_is_primary ? block_colour(COLS - 1 - col, ROWS - 1 - row)
                               : block_colour(col, row);
    };
    std::vector<std::string> log;
    const fs::path out =
        velmora::testing::convert_one(source, dir / ("out" + std::to_string(primary)), "PNG", log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Pixels pixels = velmora::testing::decode_output(out);
    ASSERT_EQ(pixels.height, ROWS * BLOCK);
    const imaging::RgbImage preview = imaging::load_thumbnail_rgb(source, 400, 300);
    const imaging::Pixels shown{preview.width, preview.height, 3, preview.rgb};
    for (const imaging::Pixels* p : {&pixels, &shown})
      for (int row = 0; row < ROWS; ++row)
        for (int col = 0; col < COLS; ++col) {
          const std::uint8_t* got = pixel_at(*p, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2);
          for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected(col, row)[c], 12);
        }
  }
}

// A 10-bit photograph: its full range maps onto 8 bits, bright values are
// not clipped and dark ones not lost.
TEST(HeifInput, TenBitsAreScaledToEight) {
  TempDir dir;
  const std::array<std::uint16_t, 4> levels = {4000, 20000, 52000, 65535};
  std::vector<std::uint16_t> data;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) data.push_back(levels[static_cast<std::size_t>(x / 16)]);
  const vips::VImage wide =
      vips::VImage::new_from_memory(data.data(), data.size() * 2, 64, 16, 3, VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const fs::path source = dir / "ten.heic";
  save_with_vips(wide, ".heic[Q=95,bitdepth=10]", source);
  EXPECT_EQ(imaging::mode_name(imaging::open_image(source).mode()), std::string("RGB;16"));
  for (const char* target : {"PNG", "JPEG"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> log;
    const fs::path out = velmora::testing::convert_one(source, dir / target, target, log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Pixels pixels = velmora::testing::decode_output(out);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const int want = (levels[i] + 128) / 257;
      EXPECT_NEAR(pixel_at(pixels, static_cast<int>(i) * 16 + 8, 8)[1], want, 4) << levels[i];
    }
  }
}

// The pixel limit holds for HEIF too: a header that announces more pixels
// is refused before anything is decoded.
TEST(HeifInput, HeaderOverThePixelLimitIsRefused) {
  TempDir dir;
  const fs::path source = dir / "huge.heic";
  save_with_vips(block_picture(COLS, ROWS, BLOCK), ".heic", source);
  std::vector<std::uint8_t> bytes = read_bytes(source);
  // The image's spatial extent ("ispe"): version and flags, then width and
  // height, 32 bits each.
  const std::size_t ispe = find_box(bytes, "ispe");
  ASSERT_NE(ispe, std::string::npos);
  // 20000 x 20000.
  for (std::size_t i = 0; i < 8; i += 4) {
    bytes[ispe + 12 + i] = 0;
    bytes[ispe + 13 + i] = 0;
    bytes[ispe + 14 + i] = 0x4E;
    bytes[ispe + 15 + i] = 0x20;
  }
  velmora::testing::write_bytes(source, std::string(bytes.begin(), bytes.end()));
  for (const auto& call :
       {+[](const fs::path& p) { (void)imaging::read_image_size(p); },
        +[](const fs::path& p) { (void)imaging::open_image(p); },
        +[](const fs::path& p) { (void)imaging::load_thumbnail_rgb(p, 400, 300); }}) {
    try {
      call(source);
      ADD_FAILURE() << "no error";
    } catch (const imaging::ImagingError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The image is too large: 20000 x 20000 pixels (the limit for HEIF images is 16384 "
                "x 16384 pixels)");
    }
  }
}

// Scans take phones' names in any letter case.
TEST(HeifInput, ScansFindHeicHeifAndAvifFiles) {
  TempDir dir;
  for (const char* name : {"IMG_0001.HEIC", "b.heif", "c.AVIF", "d.heics", "e.mov"})
    velmora::testing::write_bytes(dir / name, "x");
  std::vector<std::string> found;
  for (const velmora::FoundFile& f : velmora::collect_image_files(dir.path(), {}))
    found.push_back(f.path.filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"IMG_0001.HEIC", "b.heif", "c.AVIF"}));
}

// A whole HEIC or AVIF file is no damaged one: the notes its decoder gives
// on every file (a look past the end for more boxes, a colour description it
// does not use) leave no "Kept original" line, and the source is deleted
// when asked.
TEST(HeifInput, WholeFilesAreDeletedWhenAsked) {
  TempDir dir;
  for (const Container& container : CONTAINERS) {
    SCOPED_TRACE(container.extension);
    const fs::path source = dir / (std::string("photo.") + container.extension);
    save_with_vips(block_picture(COLS, ROWS, BLOCK), container.suffix, source);
    std::vector<std::string> log;
    const fs::path out = velmora::testing::convert_one(
        source, dir / container.extension, "JPEG", log,
        [](velmora::ConvertOptions& o) { o.recipe.delete_sources = true; });
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    ASSERT_EQ(log.size(), 2u) << log.front();
    EXPECT_EQ(log[0], "Deleted original: " + source.filename().string());
    EXPECT_FALSE(fs::exists(source));
  }
}
