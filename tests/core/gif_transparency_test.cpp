// A GIF's transparent palette entry, once the transparency is dropped (every
// palette image loses it), shows the colour that its palette gives it, in
// every output and in the preview, never the decoder's transparent black.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::GifSpec;
using velmora::testing::pixel_at;
using velmora::testing::TempDir;

using Rgb = std::array<std::uint8_t, 3>;

constexpr int SIDE = 16, HALF = SIDE / 2;

// Quarters of the picture: entries 0, 1 / 2, 3 (1 is the one made transparent).
std::vector<std::uint8_t> quarters() {
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < SIDE; ++y)
    for (int x = 0; x < SIDE; ++x)
      indices.push_back(static_cast<std::uint8_t>((y / HALF) * 2 + x / HALF));
  return indices;
}

// The colour at the centre of each quarter.
std::array<Rgb, 4> quarter_colours(const imaging::Pixels& pixels) {
  std::array<Rgb, 4> out{};
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t* p = pixel_at(pixels, (q % 2) * HALF + HALF / 2, (q / 2) * HALF + HALF / 2);
    out[static_cast<std::size_t>(q)] = {p[0], p[1], p[2]};
  }
  return out;
}

void expect_colours(const std::array<Rgb, 4>& got, const std::vector<Rgb>& table, int tolerance) {
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(got[q][c], table[q][c], tolerance) << "quarter " << q << " channel " << c;
}

}  // namespace

TEST(GifTransparency, TheTransparentEntryShowsItsPaletteColour) {
  const std::vector<Rgb> global = {{200, 40, 40}, {10, 200, 30}, {40, 40, 200}, {230, 230, 60}};
  const std::vector<Rgb> local = {{90, 20, 120}, {250, 120, 0}, {20, 160, 160}, {240, 240, 240}};
  struct Case {
    const char* what;
    GifSpec spec;
    std::vector<Rgb> shown;  // the colours of entries 0..3 in the outputs
  };
  const std::vector<Case> cases = {
      {"global table", {SIDE, SIDE, global, {}, 1, false, quarters()}, global},
      {"frame's own table", {SIDE, SIDE, global, local, 1, false, quarters()}, local},
      {"own table, no global one", {SIDE, SIDE, {}, local, 1, false, quarters()}, local},
      {"comment before the control block", {SIDE, SIDE, global, {}, 1, true, quarters()}, global},
      {"transparent entry 3", {SIDE, SIDE, global, {}, 3, false, quarters()}, global},
      {"no transparency", {SIDE, SIDE, global, {}, -1, false, quarters()}, global},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dir / ("g" + std::to_string(n++) + ".gif");
    velmora::testing::write_bytes(source, velmora::testing::gif_bytes(c.spec));
    for (const char* target : {"PNG", "JPEG", "BMP", "TIFF", "WEBP", "GIF", "ICO", "AVIF"}) {
      SCOPED_TRACE(target);
      std::vector<std::string> log;
      const fs::path out = velmora::testing::convert_one(source, dir / target, target, log);
      ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
      const imaging::Pixels pixels = velmora::testing::decode_output(out);
      const std::string t = target;
      expect_colours(quarter_colours(pixels), c.shown,
                     t == "JPEG" || t == "WEBP" || t == "AVIF" ? 24 : 2);
    }
    // The preview shows the palette's colours too.
    const imaging::RgbImage preview = imaging::load_thumbnail_rgb(source, 400, 300);
    expect_colours(quarter_colours({preview.width, preview.height, 3, preview.rgb}), c.shown, 2);
  }
}
