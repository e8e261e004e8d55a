// The preview panel: the size it shows an image at, its captions, and its
// way back to the empty state.
#include "browser/image_preview_panel.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <vips/vips8>

#include "gui_support/gui_test.h"
#include "gui_support/preview_fixture.h"
#include "support/image_fixtures.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

using imaging::InputFormat;
using testing::FixtureMode;

// Writes images of known size and content into a temporary folder, hands them to show_image, and
// reads back the label and the bitmap. The two exclude each other: a shown image hides the label,
// while an empty or failed panel shows the label and holds no valid bitmap. A failure caption is
// this prefix followed by a reason, so the checks ask for the prefix and for some text after it
// without fixing the wording.
constexpr const char* FAILURE_PREFIX = "Preview not available\n";

class PreviewPanelTest : public testing::PreviewFrameTest {
 protected:
  // A name may be used again: the size test overwrites img.png for each case, so show_image has to
  // read the file anew although the path is the same.
  fs::path image(const std::string& name, int w, int h, InputFormat format = InputFormat::Png,
                 FixtureMode mode = FixtureMode::RGB) {
    fs::path p = tmp / name;
    testing::write_test_image(p, format, mode, w, h);
    return p;
  }

  void expect_empty() {
    EXPECT_EQ(panel->label->GetLabel(), "No image selected");
    EXPECT_TRUE(panel->label->IsShown());
    EXPECT_FALSE(panel->showing_picture());
  }

  void expect_failed() {
    const wxString text = panel->label->GetLabel();
    EXPECT_TRUE(text.StartsWith(FAILURE_PREFIX)) << text;
    EXPECT_GT(text.length(), wxString(FAILURE_PREFIX).length()) << "the reason is missing";
    EXPECT_TRUE(panel->label->IsShown());
    EXPECT_FALSE(panel->showing_picture());
  }

  wxSize shown_size() {
    const wxBitmap& b = panel->shown_bitmap();
    return b.IsOk() ? wxSize(b.GetWidth(), b.GetHeight()) : wxSize(0, 0);
  }

  testing::TempDir tmp;
};

TEST_F(PreviewPanelTest, StartsEmpty) { expect_empty(); }

// Where the panel draws the picture, and whether it shows whole: inside the
// room for it, touching that room on one side unless it is smaller, at one
// bitmap pixel per screen pixel.
void expect_fitted(const ImagePreviewPanel* panel, int width, int height) {
  const wxRect box = panel->picture_box();
  const wxRect shown = panel->shown_rect();
  EXPECT_TRUE(panel->fitted());
  EXPECT_TRUE(box.Contains(shown))
      << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
  const double scale = panel->GetContentScaleFactor();
  EXPECT_EQ(panel->shown_bitmap().GetWidth(), std::lround(shown.width * scale));
  EXPECT_EQ(panel->shown_bitmap().GetHeight(), std::lround(shown.height * scale));
  if (width <= box.width * scale && height <= box.height * scale) {
    EXPECT_EQ(panel->shown_bitmap().GetWidth(), width);  // not enlarged
    EXPECT_EQ(panel->shown_bitmap().GetHeight(), height);
  } else {
    EXPECT_TRUE(shown.width >= box.width - 1 || shown.height >= box.height - 1);
  }
  // Its proportions, within the pixel of rounding.
  EXPECT_NEAR(
      double(shown.width) / std::max(1, shown.height), double(width) / height,
      double(width) / height * 2.0 / std::max(1, std::min(shown.width, shown.height)) + 0.02);
}

TEST_F(PreviewPanelTest, FitsTheWholePictureIntoItsRoom) {
  const std::pair<int, int> sizes[] = {{800, 600},   {600, 800}, {1920, 1080}, {1080, 1920},
                                       {1000, 1000}, {200, 100}, {5000, 1},    {1, 5000}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    show_and_wait(image("img.png", w, h));
    if (w > 1 && h > 1) expect_fitted(panel, w, h);
    EXPECT_TRUE(panel->showing_picture());
    const wxString caption = panel->label->GetLabel();
    EXPECT_TRUE(
        caption.StartsWith(wxString::Format(wxString::FromUTF8("%d \u00D7 %d \u2014 "), w, h)))
        << caption;
    EXPECT_TRUE(caption.EndsWith(" % (fit)")) << caption;
  }
}

// A panel of another size fits the picture again, from the reduction kept
// for it: the file is not decoded again for a smaller box.
TEST_F(PreviewPanelTest, FitsAgainWhenItsSizeChanges) {
  show_and_wait(image("photo.png", 1600, 1200));
  const std::uint64_t decodes = panel->files_decoded();
  for (const wxSize size : {wxSize(300, 200), wxSize(460, 180), wxSize(200, 400)}) {
    SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
    frame->SetClientSize(size);
    ASSERT_TRUE(
        testing::pump_until([&] { return panel->GetSize() == size && !panel->rendering(); }));
    testing::pump_events(20);
    expect_fitted(panel, 1600, 1200);
  }
  EXPECT_EQ(panel->files_decoded(), decodes);
}

// A picture each of whose pixels tells where it lies: red and green the
// column and row modulo 256, blue the multiples of 256 of both.
fs::path position_picture(const fs::path& path, int w, int h) {
  const vips::VImage xy = vips::VImage::xyz(w, h);
  const vips::VImage x = xy.extract_band(0), y = xy.extract_band(1);
  const vips::VImage blue = (x / 256).floor() * 16 + (y / 256).floor();
  vips::VImage::bandjoin({x.remainder_const({256}), y.remainder_const({256}), blue})
      .cast(VIPS_FORMAT_UCHAR)
      .write_to_file(path.c_str());
  return path;
}

// The pixel of the picture drawn at `at` (panel coordinates) of a shown
// position_picture.
wxPoint picture_pixel_at(const ImagePreviewPanel* panel, const wxPoint& at) {
  const wxImage shown = panel->shown_bitmap().ConvertToImage();
  const wxPoint p = at - panel->shown_rect().GetTopLeft();
  const int blue = shown.GetBlue(p.x, p.y);
  return wxPoint(shown.GetRed(p.x, p.y) + 256 * (blue / 16),
                 shown.GetGreen(p.x, p.y) + 256 * (blue % 16));
}

// A double click's toggle goes to "100 %" around the pointer, the wheel
// zooms around it, a drag moves the picture with the pointer, and Ctrl+0
// fits it again.
TEST_F(PreviewPanelTest, ZoomsAroundThePointerAndMovesWithADrag) {
  const int W = 1600, H = 1200;
  show_and_wait(position_picture(tmp / "grid.png", W, H));
  const wxRect box = panel->picture_box();
  const wxPoint at(box.x + box.width * 3 / 4, box.y + box.height / 4);
  const auto rendered = [&] {
    EXPECT_TRUE(testing::pump_until([&] { return !panel->rendering(); }));
    testing::pump_events(20);
  };
  // Under the pointer in the fit: the fraction of the picture times its size.
  const wxRect fit = panel->shown_rect();
  const wxPoint under(int(double(at.x - fit.x) / fit.width * W),
                      int(double(at.y - fit.y) / fit.height * H));
  const int fit_step = int(std::ceil(double(W) / fit.width)) + 1;

  panel->toggle_fit(at);
  rendered();
  EXPECT_DOUBLE_EQ(panel->zoom(), 1.0);
  EXPECT_FALSE(panel->fitted());
  EXPECT_TRUE(panel->label->GetLabel().EndsWith(wxString::FromUTF8("\u2014 100 %")))
      << panel->label->GetLabel();
  EXPECT_EQ(panel->shown_rect(), box);  // the picture fills its room
  const wxPoint at_100 = picture_pixel_at(panel, at);
  EXPECT_NEAR(at_100.x, under.x, fit_step);
  EXPECT_NEAR(at_100.y, under.y, fit_step);

  // Dragged 40 to the left and 25 up: the pixel under the pointer's old
  // place is the one that lay 40 to the right and 25 below it.
  frame->Raise();
  testing::pump_events(50);
  wxUIActionSimulator mouse;
  const wxPoint start = panel->ClientToScreen(at);
  mouse.MouseMove(start);
  testing::pump_events(40);
  mouse.MouseDown();
  testing::pump_events(40);
  for (int step = 1; step <= 4; ++step) {
    mouse.MouseMove(start + wxPoint(-10 * step, -25 * step / 4));
    testing::pump_events(40);
  }
  mouse.MouseUp();
  rendered();
  EXPECT_EQ(picture_pixel_at(panel, at), at_100 + wxPoint(40, 25));

  // The wheel's zoom keeps the pixel under the pointer in place.
  const wxPoint before_wheel = picture_pixel_at(panel, at);
  panel->zoom_in(at);
  rendered();
  EXPECT_DOUBLE_EQ(panel->zoom(), 1.5);
  const wxPoint after_wheel = picture_pixel_at(panel, at);
  EXPECT_NEAR(after_wheel.x, before_wheel.x, 1);
  EXPECT_NEAR(after_wheel.y, before_wheel.y, 1);

  wxKeyEvent ctrl_0(wxEVT_CHAR_HOOK);
  ctrl_0.m_keyCode = '0';
  ctrl_0.SetControlDown(true);
  EXPECT_TRUE(panel->handle_zoom_key(ctrl_0));
  rendered();
  EXPECT_TRUE(panel->fitted());
  EXPECT_EQ(panel->shown_rect(), fit);
  wxKeyEvent plain_0 = ctrl_0;
  plain_0.SetControlDown(false);
  EXPECT_FALSE(panel->handle_zoom_key(plain_0));
}

TEST_F(PreviewPanelTest, AlphaIsDroppedAndPalettesAreResolved) {
  const FixtureMode modes[] = {FixtureMode::RGBA, FixtureMode::P, FixtureMode::L};
  for (FixtureMode mode : modes) {
    SCOPED_TRACE(testing::fixture_mode_name(mode));
    // Small enough to be shown unreduced, so the pixels are the file's own.
    show_and_wait(image("small.png", 40, 20, InputFormat::Png, mode));
    ASSERT_EQ(shown_size(), wxSize(40, 20));
    const wxImage shown = panel->shown_bitmap().ConvertToImage();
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
    // A valid image afterwards shows again, with its own caption.
    show_and_wait(good);
    EXPECT_EQ(shown_size(), wxSize(80, 60));
    EXPECT_TRUE(panel->label->GetLabel().StartsWith(wxString::FromUTF8("80 \u00D7 60")));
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
  ASSERT_TRUE(panel->showing_picture());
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
