// The preview of photographs as phones and cameras write them: HEIC and AVIF
// files show their picture, and a photograph whose EXIF turns it shows
// upright at the size of the upright picture.
#include "browser/image_preview_panel.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "gui_support/gui_test.h"
#include "gui_support/preview_fixture.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

constexpr int COLS = 3, ROWS = 2, BLOCK = 40;

class PhotoPreview : public testing::PreviewFrameTest {
 protected:
  // The colour of the shown picture at the fractions (x, y) of its width
  // and height.
  wxColour shown_at(double x, double y) {
    const wxImage image = panel->shown_bitmap().ConvertToImage();
    const int px = static_cast<int>(x * image.GetWidth()),
              py = static_cast<int>(y * image.GetHeight());
    return wxColour(image.GetRed(px, py), image.GetGreen(px, py), image.GetBlue(px, py));
  }
  testing::TempDir dir;
};

void expect_near(const wxColour& got, const std::array<std::uint8_t, 3>& want, int tolerance) {
  EXPECT_NEAR(got.Red(), want[0], tolerance);
  EXPECT_NEAR(got.Green(), want[1], tolerance);
  EXPECT_NEAR(got.Blue(), want[2], tolerance);
}

TEST_F(PhotoPreview, HeicAndAvifShowTheirPicture) {
  for (const char* suffix : {".heic[Q=92]", ".avif[Q=92,compression=av1]"}) {
    SCOPED_TRACE(suffix);
    const fs::path source = dir / (std::string("photo") + std::string(suffix).substr(0, 5));
    testing::save_with_vips(testing::block_picture(COLS, ROWS, BLOCK), suffix, source);
    show_and_wait(source);
    testing::pump_events(10);
    ASSERT_TRUE(panel->showing_picture()) << panel->label->GetLabel();
    // 120 x 80 fits the box and is shown as it is.
    EXPECT_EQ(panel->shown_bitmap().GetWidth(), COLS * BLOCK);
    EXPECT_EQ(panel->shown_bitmap().GetHeight(), ROWS * BLOCK);
    for (int row = 0; row < ROWS; ++row)
      for (int col = 0; col < COLS; ++col)
        expect_near(shown_at((col + 0.5) / COLS, (row + 0.5) / ROWS),
                    testing::block_colour(col, row), 16);
  }
}

TEST_F(PhotoPreview, TurnedPhotographShowsUpright) {
  // Stored 120 x 80 on its side (orientation 6: a quarter clockwise).
  vips::VImage stored = testing::block_picture(COLS, ROWS, BLOCK).copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  const fs::path source = dir / "IMG_0001.JPG";
  testing::save_with_vips(stored, ".jpg[Q=95]", source);
  show_and_wait(source);
  testing::pump_events(10);
  ASSERT_TRUE(panel->shown_bitmap().IsOk()) << panel->label->GetLabel();
  EXPECT_EQ(panel->shown_bitmap().GetWidth(), ROWS * BLOCK);
  EXPECT_EQ(panel->shown_bitmap().GetHeight(), COLS * BLOCK);
  // Upright, the first stored column is the top row and the first stored
  // row is the right-hand column.
  for (int row = 0; row < COLS; ++row)
    for (int col = 0; col < ROWS; ++col) {
      const auto [sx, sy] = testing::stored_point(
          6, col * BLOCK + BLOCK / 2, row * BLOCK + BLOCK / 2, COLS * BLOCK, ROWS * BLOCK);
      expect_near(shown_at((col + 0.5) / ROWS, (row + 0.5) / COLS),
                  testing::block_colour(sx / BLOCK, sy / BLOCK), 16);
    }
}

}  // namespace
}  // namespace velmora
