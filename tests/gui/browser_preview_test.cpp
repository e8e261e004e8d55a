// The preview panel: the size it shows an image at, its captions, and its
// way back to the empty state.
#include "browser/image_preview_panel.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "gui_support/gui_test.h"
#include "gui_support/preview_fixture.h"
#include "support/image_fixtures.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

using imaging::InputFormat;
using testing::FixtureMode;

constexpr const char* FAILURE_PREFIX = "Preview not available\n";

class PreviewPanelTest : public testing::PreviewFrameTest {
 protected:

  fs::path image(const std::string& name, int w, int h, InputFormat format = InputFormat::Png,
                 FixtureMode mode = FixtureMode::RGB) {
    fs::path p = tmp / name;
    testing::write_test_image(p, format, mode, w, h);
    return p;
  }

  void expect_empty() {
    EXPECT_EQ(panel->label->GetLabel(), "No image selected");
    EXPECT_TRUE(panel->label->IsShown());
    EXPECT_FALSE(panel->preview_bitmap->GetBitmap().IsOk());
  }

  void expect_failed() {
    const wxString text = panel->label->GetLabel();
    EXPECT_TRUE(text.StartsWith(FAILURE_PREFIX)) << text;
    EXPECT_GT(text.length(), wxString(FAILURE_PREFIX).length()) << "the reason is missing";
    EXPECT_TRUE(panel->label->IsShown());
    EXPECT_FALSE(panel->preview_bitmap->GetBitmap().IsOk());
  }

  wxSize shown_size() {
    const wxBitmap& b = panel->preview_bitmap->GetBitmap();
    return b.IsOk() ? wxSize(b.GetWidth(), b.GetHeight()) : wxSize(0, 0);
  }

  testing::TempDir tmp;
};

TEST_F(PreviewPanelTest, StartsEmpty) { expect_empty(); }

struct ShownCase {
  int w, h;
  int shown_w, shown_h;
};

TEST_F(PreviewPanelTest, ReducesToTheTargetAndNeverEnlarges) {
  const ShownCase cases[] = {
      {800, 600, 400, 300},  {600, 800, 225, 300},  {1920, 1080, 400, 225}, {1080, 1920, 168, 300},
      {1000, 1000, 300, 300}, {1200, 1000, 400, 333}, {200, 100, 200, 100},
      // A target side of 0 becomes a line one pixel thick.
      {5000, 1, 400, 1},     {1, 5000, 1, 300},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    show_and_wait(image("img.png", c.w, c.h));
    const wxSize s = shown_size();
    // The library may round a reduced side by one pixel.
    EXPECT_LE(std::abs(s.x - c.shown_w), 1) << s.x;
    EXPECT_LE(std::abs(s.y - c.shown_h), 1) << s.y;
    EXPECT_FALSE(panel->label->IsShown());
  }
}

TEST_F(PreviewPanelTest, AlphaIsDroppedAndPalettesAreResolved) {
  const FixtureMode modes[] = {FixtureMode::RGBA, FixtureMode::P, FixtureMode::L};
  for (FixtureMode mode : modes) {
    SCOPED_TRACE(testing::fixture_mode_name(mode));
    // Small enough to be shown unreduced, so the pixels are the file's own.
    show_and_wait(image("small.png", 40, 20, InputFormat::Png, mode));
    ASSERT_EQ(shown_size(), wxSize(40, 20));
    const wxImage shown = panel->preview_bitmap->GetBitmap().ConvertToImage();
    EXPECT_FALSE(shown.HasAlpha());
    // (0, 0) lies in a transparent corner of the alpha pictures: its colour
    // comes through unblended.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{20, 10}, std::pair{39, 19}}) {
      const auto want = testing::fixture_pixel(mode, x, y, 40, 20);
      EXPECT_EQ(shown.GetRed(x, y), want[0]) << x << "," << y;
      EXPECT_EQ(shown.GetGreen(x, y), want[1]) << x << "," << y;
      EXPECT_EQ(shown.GetBlue(x, y), want[2]) << x << "," << y;
    }
  }
}

TEST_F(PreviewPanelTest, FailuresShowTheReasonAndRecover) {
  const fs::path text = tmp / "notes.jpg";
  testing::write_bytes(text, "just some text, not a picture\n");
  const fs::path truncated = image("cut.png", 300, 200);
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  const fs::path good = image("good.png", 80, 60);

  for (const fs::path& bad : {text, truncated, tmp / "missing.png", tmp.path()}) {
    SCOPED_TRACE(bad.string());
    show_and_wait(good);
    ASSERT_EQ(shown_size(), wxSize(80, 60));
    show_and_wait(bad);
    expect_failed();
    // A valid image afterwards hides the caption again.
    show_and_wait(good);
    EXPECT_EQ(shown_size(), wxSize(80, 60));
    EXPECT_FALSE(panel->label->IsShown());
  }
}

// The latest choice wins: a picture decoded for an earlier choice that
// arrives after a newer one is dropped, and so is one that arrives after the
// panel was cleared.
TEST_F(PreviewPanelTest, AStaleResultIsDropped) {
  const fs::path wide = image("wide.png", 80, 40);
  const fs::path tall = image("tall.png", 30, 60);
  panel->show_image(wide);
  // The worker has handed the wide picture over; it waits in the GUI
  // thread's queue, which is not run until the next choice is made.
  while (panel->previews_decoded() < 1) std::this_thread::yield();
  panel->show_image(tall);
  ASSERT_TRUE(testing::pump_until([&] { return !panel->waiting(); }));
  testing::pump_events(20);
  EXPECT_EQ(shown_size(), wxSize(30, 60));
  EXPECT_EQ(panel->previews_shown(), 1u);

  panel->show_image(wide);
  while (panel->previews_decoded() < 3) std::this_thread::yield();
  panel->clear();
  testing::pump_events(20);
  expect_empty();
  EXPECT_EQ(panel->previews_shown(), 1u);
}

TEST_F(PreviewPanelTest, ClearReturnsToNoImageSelected) {
  show_and_wait(image("a.png", 50, 50));
  ASSERT_TRUE(panel->preview_bitmap->GetBitmap().IsOk());
  panel->clear();
  expect_empty();

  testing::write_bytes(tmp / "bad.gif", "GIF89a");
  show_and_wait(tmp / "bad.gif");
  expect_failed();
  panel->clear();
  expect_empty();
}

}  // namespace
}  // namespace velmora
