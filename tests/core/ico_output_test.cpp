// Tests of ICO output: every standard size up to the picture's own, each
// entry a reduced copy whose colours come only from visible pixels.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/convert_file.h"
#include "imaging/imaging.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using vips::VImage;

namespace {

struct Entry {
  int width_byte, height_byte;
  std::vector<std::uint8_t> data;
};

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// The entries of an ICO file, read straight from its directory.
std::vector<Entry> ico_entries(const std::vector<std::uint8_t>& file) {
  std::vector<Entry> out;
  if (file.size() < 6) return out;
  const int count = file[4] | file[5] << 8;
  for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(file.size()); ++i) {
    const std::uint8_t* d = file.data() + 6 + 16 * i;
    const std::uint32_t size = le32(d + 8), offset = le32(d + 12);
    if (offset + size > file.size()) break;
    out.push_back({d[0], d[1],
                   std::vector<std::uint8_t>(file.begin() + offset, file.begin() + offset + size)});
  }
  return out;
}

std::vector<std::uint8_t> convert_to_ico(const fs::path& source, const fs::path& out) {
  velmora::ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::imaging::OutputFormat::Ico;
  o.input_base = source.parent_path();
  std::vector<std::string> lines;
  EXPECT_EQ(velmora::convert_file(source, o, lines), velmora::Outcome::Converted);
  std::ifstream in(out / (source.stem().string() + ".ico"), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Left half opaque red, right half fully transparent with green behind it:
// no entry may show any green, at the edge or anywhere else.
TEST(IcoOutput, EntriesTakeNoColourFromTransparentPixels) {
  velmora::imaging::initialize(nullptr);
  TempDir dir;
  const VImage x = VImage::xyz(64, 64)[0];
  const VImage left = x < 32;
  const VImage red =
      left.ifthenelse(std::vector<double>{255, 0, 0, 255}, std::vector<double>{0, 255, 0, 0})
          .cast(VIPS_FORMAT_UCHAR)
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const fs::path source = dir.path() / "half.png";
  red.pngsave(source.c_str());

  const std::vector<Entry> entries = ico_entries(convert_to_ico(source, dir.path() / "out"));
  const std::vector<int> sides = {16, 24, 32, 48, 64};
  ASSERT_EQ(entries.size(), sides.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(sides[i]);
    const VImage entry =
        VImage::new_from_buffer(entries[i].data.data(), entries[i].data.size(), "");
    EXPECT_EQ(entry.width(), sides[i]);
    EXPECT_EQ(entry.height(), sides[i]);
    ASSERT_EQ(entry.bands(), 4);
    // Green only where alpha is zero, and the visible half stays red.
    const VImage visible = entry[3] > 0;
    EXPECT_EQ(visible.ifthenelse(entry[1], 0).max(), 0.0);
    EXPECT_GE(entry.extract_area(0, 0, sides[i] / 4, sides[i], VImage::option())[0].min(), 250.0);
  }
}

// An opaque picture gives opaque entries of every size.
TEST(IcoOutput, AnOpaquePictureGivesOpaqueEntries) {
  velmora::imaging::initialize(nullptr);
  TempDir dir;
  const VImage noise =
      VImage::gaussnoise(40, 30, VImage::option()->set("mean", 128.0)->set("sigma", 50.0));
  const VImage rgb = VImage::bandjoin({noise, noise.flip(VIPS_DIRECTION_VERTICAL), noise.rot180()})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const fs::path source = dir.path() / "noise.jpg";
  rgb.jpegsave(source.c_str());

  const std::vector<Entry> entries = ico_entries(convert_to_ico(source, dir.path() / "out"));
  const struct {
    int width, height;
  } sizes[] = {{16, 12}, {24, 18}, {32, 24}};  // 40 is no standard size
  ASSERT_EQ(entries.size(), std::size(sizes));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const VImage entry =
        VImage::new_from_buffer(entries[i].data.data(), entries[i].data.size(), "");
    EXPECT_EQ(entry.width(), sizes[i].width);
    EXPECT_NEAR(entry.height(), sizes[i].height, 1);
    ASSERT_EQ(entry.bands(), 4);
    EXPECT_EQ(entry[3].min(), 255.0);
  }
}
