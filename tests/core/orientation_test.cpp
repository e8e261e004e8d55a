// Photographs whose metadata says how to turn them (EXIF orientation): every
// output holds the picture upright, states orientation 1 where it keeps the
// metadata, and the preview shows it upright too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/memory_use.h"
#include "imaging/metadata.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::block_colour;
using velmora::testing::block_picture;
using velmora::testing::stored_point;
using velmora::testing::TempDir;

constexpr int COLS = 3, ROWS = 2, BLOCK = 16;
constexpr int STORED_W = COLS * BLOCK, STORED_H = ROWS * BLOCK;

// Writes the block picture as stored by a camera that states `orientation`.
fs::path write_oriented(const fs::path& path, const std::string& suffix, int orientation) {
  vips::VImage stored = block_picture(COLS, ROWS, BLOCK).copy();
  stored.set(VIPS_META_ORIENTATION, orientation);
  velmora::testing::save_with_vips(stored, suffix, path);
  return path;
}

// Checks that `pixels` hold the upright picture of a source stored with
// `orientation`: the centre of every block shows the colour that a viewer
// shows there. `tolerance` allows for lossy coding and palettes.
void expect_upright(const imaging::Pixels& pixels, int orientation, int tolerance) {
  const bool quarter = orientation >= 5;
  ASSERT_EQ(pixels.width, quarter ? STORED_H : STORED_W);
  ASSERT_EQ(pixels.height, quarter ? STORED_W : STORED_H);
  for (int y = BLOCK / 2; y < pixels.height; y += BLOCK)
    for (int x = BLOCK / 2; x < pixels.width; x += BLOCK) {
      const auto [sx, sy] = stored_point(orientation, x, y, STORED_W, STORED_H);
      const auto expected = block_colour(sx / BLOCK, sy / BLOCK);
      const std::uint8_t* got = velmora::testing::pixel_at(pixels, x, y);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], expected[static_cast<std::size_t>(c)], tolerance)
            << "at " << x << "," << y << " channel " << c;
    }
}

int tolerance_for(imaging::OutputFormat format) {
  switch (format) {
    case imaging::OutputFormat::Jpeg:
    case imaging::OutputFormat::Webp:
    case imaging::OutputFormat::Gif:
    case imaging::OutputFormat::Avif:
      return 40;
    default:
      return 12;  // the JPEG source's own coding
  }
}

// Outputs that libvips can read back from a file (BMP and ICO go through the
// program's own decoding only).
bool readable_by_vips(imaging::OutputFormat format) {
  return format != imaging::OutputFormat::Bmp && format != imaging::OutputFormat::Ico;
}

}  // namespace

// The eight orientations of a JPEG photograph, into every output format.
TEST(Orientation, EveryOrientationComesOutUprightInEveryFormat) {
  TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const fs::path source = write_oriented(dir / ("o" + std::to_string(orientation) + ".jpg"),
                                           ".jpg[Q=95]", orientation);
    ASSERT_EQ(velmora::testing::file_orientation(source), orientation)
        << "the fixture states its orientation";
    for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + " to " + std::string(row.name));
      std::vector<std::string> log;
      const fs::path out = velmora::testing::convert_one(source, dir / std::string(row.name),
                                                         std::string(row.name), log);
      ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
      expect_upright(velmora::testing::decode_output(out), orientation, tolerance_for(row.format));
      if (!readable_by_vips(row.format)) continue;
      // No viewer may turn it again: orientation 1, or none at all.
      const int stated = velmora::testing::file_orientation(out);
      EXPECT_TRUE(stated == 0 || stated == 1) << stated;
      // Where EXIF is kept, it is kept, with orientation 1.
      const auto exif = velmora::testing::file_metadata(out, VIPS_META_EXIF_NAME);
      if (row.keeps & imaging::KEEPS_EXIF) {
        EXPECT_FALSE(exif.empty());
        EXPECT_EQ(imaging::exif_orientation(exif), 1);
      } else {
        EXPECT_TRUE(exif.empty());
      }
    }
  }
}

// Other sources that state an orientation: TIFF in its own tag, WebP in its
// EXIF block.
TEST(Orientation, OtherSourceTypesTurnToo) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* suffix;
    int orientation;
  };
  const Case cases[] = {
      {"tiff6.tiff", ".tif", 6},
      {"tiff3.tif", ".tif", 3},
      {"tiff7.tif", ".tif[compression=deflate]", 7},
      {"webp8.webp", ".webp[lossless]", 8},
      {"webp2.webp", ".webp[lossless]", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = write_oriented(dir / c.name, c.suffix, c.orientation);
    if (velmora::testing::file_orientation(source) != c.orientation) {
      ADD_FAILURE() << "libvips did not store the orientation in " << c.name;
      continue;
    }
    for (const char* target : {"PNG", "JPEG", "WEBP"}) {
      SCOPED_TRACE(target);
      std::vector<std::string> log;
      const fs::path out = velmora::testing::convert_one(source, dir / target, target, log);
      ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
      expect_upright(velmora::testing::decode_output(out), c.orientation, 40);
    }
  }
}

// An XMP packet can state the orientation as well (photo editors write
// tiff:Orientation): it says 1 in the output too.
TEST(Orientation, XmpOrientationIsSetToOne) {
  TempDir dir;
  vips::VImage stored = block_picture(COLS, ROWS, BLOCK).copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  const std::string xmp =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/>)"
      R"(<rdf:Description><tiff:Orientation>6</tiff:Orientation></rdf:Description></rdf:RDF></x:xmpmeta>)";
  vips_image_set_blob_copy(stored.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
  const fs::path source = dir / "xmp.jpg";
  velmora::testing::save_with_vips(stored, ".jpg", source);
  for (const char* target : {"JPEG", "WEBP", "TIFF"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> log;
    const fs::path out = velmora::testing::convert_one(source, dir / target, target, log);
    ASSERT_FALSE(out.empty());
    const auto kept = velmora::testing::file_metadata(out, VIPS_META_XMP_NAME);
    const std::string text(kept.begin(), kept.end());
    EXPECT_NE(text.find(R"(tiff:Orientation="1")"), std::string::npos) << text;
    EXPECT_NE(text.find("<tiff:Orientation>1</tiff:Orientation>"), std::string::npos) << text;
    EXPECT_EQ(text.find("Orientation=\"6\""), std::string::npos);
  }
}

// The preview: the reduced picture is upright, and the size it is planned
// from is the upright size.
TEST(Orientation, PreviewIsUpright) {
  TempDir dir;
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const fs::path source = write_oriented(dir / ("p" + std::to_string(orientation) + ".jpg"),
                                           ".jpg[Q=95]", orientation);
    const imaging::ImageSize size = imaging::read_image_size(source);
    const bool quarter = orientation >= 5;
    EXPECT_EQ(size.width, quarter ? STORED_H : STORED_W);
    EXPECT_EQ(size.height, quarter ? STORED_W : STORED_H);
    const imaging::RgbImage rgb = imaging::load_thumbnail_rgb(source, 400, 300);
    imaging::Pixels pixels{rgb.width, rgb.height, 3, rgb.rgb};
    expect_upright(pixels, orientation, 12);
  }
}

// A turn by a quarter or a half holds the whole picture: the run's memory
// budget counts it, a mirror along the rows streams and does not.
TEST(Orientation, TurningIsCountedInTheMemoryNeeded) {
  TempDir dir;
  const auto needed = [&](int orientation) {
    const fs::path source =
        write_oriented(dir / ("m" + std::to_string(orientation) + ".jpg"), ".jpg", orientation);
    return imaging::memory_needed(imaging::open_image(source), imaging::OutputFormat::Tiff, 85);
  };
  const std::uint64_t plain = needed(1);
  const std::uint64_t picture = std::uint64_t{STORED_W} * STORED_H * 3;
  EXPECT_EQ(needed(2), plain);
  for (int orientation : {3, 4, 5, 6, 7, 8})
    EXPECT_GE(needed(orientation), plain + picture) << orientation;
}

// The EXIF reading and rewriting on hand-made blocks in both byte orders,
// and on blocks it must leave alone.
TEST(ExifOrientation, ReadAndResetInPlace) {
  // A TIFF structure whose first directory holds `entries` entries; the
  // Orientation entry (if any) is the last, with the given type, count and
  // value.
  const auto block = [](bool big, bool exif_header, int type, int count, int value, int entries = 2,
                        std::uint32_t ifd = 8) {
    std::vector<std::uint8_t> b;
    if (exif_header) b = {'E', 'x', 'i', 'f', 0, 0};
    const auto u16 = [&](int v) {
      if (big)
        b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
      else
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    const auto u32 = [&](std::uint32_t v) {
      if (big) {
        u16(int(v >> 16));
        u16(int(v & 0xFFFF));
      } else {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
      }
    };
    b.insert(b.end(), big ? std::initializer_list<std::uint8_t>{'M', 'M'}
                          : std::initializer_list<std::uint8_t>{'I', 'I'});
    u16(42);
    u32(ifd);
    u16(entries);
    for (int i = 0; i + 1 < entries; ++i) {  // ImageDescription, ASCII, 4 bytes "abc"
      u16(0x010E);
      u16(2);
      u32(4);
      b.insert(b.end(), {'a', 'b', 'c', 0});
    }
    u16(0x0112);
    u16(type);
    u32(std::uint32_t(count));
    u16(value);
    u16(0);
    u32(0);
    return b;
  };
  // The first `size` bytes of a block.
  const auto cut = [](std::vector<std::uint8_t> b, std::size_t size) {
    b.resize(size);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> exif;
    int orientation;  // what exif_orientation reads
    bool reset;       // whether reset_exif_orientation changes it
  };
  const std::vector<Case> cases = {
      {"little-endian, 6", block(false, true, 3, 1, 6), 6, true},
      {"big-endian, 8", block(true, true, 3, 1, 8), 8, true},
      {"no Exif header, 3", block(false, false, 3, 1, 3), 3, true},
      {"already 1", block(true, true, 3, 1, 1), 1, false},
      {"out of range 9", block(false, true, 3, 1, 9), 0, true},
      {"a LONG, not a SHORT", block(false, true, 4, 1, 6), 0, false},
      {"two values", block(false, true, 3, 2, 6), 0, false},
      {"directory beyond the block", block(false, true, 3, 1, 6, 2, 4000), 0, false},
      {"cut off inside its Orientation entry", cut(block(false, true, 3, 1, 6), 6 + 8 + 2 + 12 + 6),
       0, false},
      {"not TIFF", {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0}, 0, false},
      {"empty", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(imaging::exif_orientation(c.exif), c.orientation);
    std::vector<std::uint8_t> changed = c.exif;
    EXPECT_EQ(imaging::reset_exif_orientation(changed), c.reset);
    ASSERT_EQ(changed.size(), c.exif.size());
    if (c.reset) {
      EXPECT_EQ(imaging::exif_orientation(changed), 1);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < changed.size(); ++i) differing += changed[i] != c.exif[i];
      EXPECT_LE(differing, 2u);
    } else {
      EXPECT_EQ(changed, c.exif);
    }
  }
}
