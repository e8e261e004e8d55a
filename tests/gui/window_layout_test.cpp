// How the main window shares its space at the sizes users run it at: the
// sash between the controls and the preview, dragged with the mouse and
// remembered in the settings file.
#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <wx/statbox.h>
#include <wx/uiaction.h>

#include <sstream>

#include "browser/image_preview_panel.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::PREVIEW_MIN_HEIGHT;
using velmora::SettingsRecord;

namespace {

wxSplitterWindow* sash_of(ImageConverter* w) { return w->controls().preview_splitter; }
int controls_pane_height(ImageConverter* w) { return sash_of(w)->GetWindow1()->GetSize().y; }
int preview_pane_height(ImageConverter* w) { return sash_of(w)->GetWindow2()->GetSize().y; }

// What the "Input Selection" box holds: the panel of the input type, the
// input field and the check box.
wxWindow* input_box(ImageConverter* w) { return w->controls().input_path_ctrl->GetParent(); }

// Whether `win` shows whole inside the visible part of the controls panel.
bool shows_in_controls(ImageConverter* w, const wxWindow* win) {
  return client_screen_rect(w->controls().controls_panel).Contains(screen_rect(win));
}

// Whether the preview panel and the caption or picture in it show whole in
// the window.
bool preview_shows(ImageConverter* w) {
  const velmora::ImagePreviewPanel* preview = w->controls().preview_panel;
  const wxRect window = client_screen_rect(w);
  const wxRect panel = screen_rect(preview);
  if (panel.height <= 0 || !window.Contains(panel)) return false;
  const wxWindow* shown = preview->label->IsShown() ? static_cast<const wxWindow*>(preview->label)
                                                    : preview->preview_bitmap;
  return client_screen_rect(preview).Contains(screen_rect(shown));
}

// Drags the sash above the preview by `dy` pixels with the mouse, as a user does.
void drag_sash(ImageConverter* w, int dy) {
  wxSplitterWindow* s = sash_of(w);
  w->Raise();
  pump_events(50);
  const wxPoint grip = s->ClientToScreen(
      wxPoint(s->GetClientSize().x / 2, s->GetSashPosition() + s->GetSashSize() / 2));
  wxUIActionSimulator mouse;
  mouse.MouseMove(grip);
  pump_events(60);
  mouse.MouseDown();
  pump_events(60);
  for (int step = 1; step <= 4; ++step) {
    mouse.MouseMove(grip + wxPoint(0, dy * step / 4));
    pump_events(60);
  }
  mouse.MouseUp();
  pump_events(150);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The remembered height in the settings file, or -1 when the file holds none.
int remembered(const WindowFixture& f) {
  try {
    const SettingsRecord record = SettingsRecord::parse(read_text(f.settings_file()));
    return record.contains("preview_sash_position") ? record["preview_sash_position"].get<int>()
                                                    : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

// At the sizes the window opens at on common displays, the preview gets at
// least its minimum height and shows whole, the controls show their input
// box and scroll to the rest, and nothing overlaps the window's edge.
TEST(PreviewSash, ThePreviewHasItsRoomAtCommonSizes) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path picture = f.dir.path() / "wide.png";
  write_image(picture, 400, 250);
  for (const wxSize size : {wxSize(1024, 640), wxSize(1280, 800), wxSize(1200, 750)}) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    resize_window(w, size);
    EXPECT_GE(preview_pane_height(w), PREVIEW_MIN_HEIGHT);
    EXPECT_TRUE(preview_shows(w));
    EXPECT_TRUE(shows_in_controls(w, input_box(w)));

    // The controls scroll to their last rows.
    wxScrolledWindow* controls = dynamic_cast<wxScrolledWindow*>(w->controls().controls_panel);
    ASSERT_NE(controls, nullptr);
    controls->Scroll(0, controls->GetVirtualSize().y);
    pump_events(50);
    EXPECT_TRUE(shows_in_controls(w, w->controls().convert_btn));
    EXPECT_TRUE(shows_in_controls(w, w->controls().status_label));
    controls->Scroll(0, 0);
    pump_events(50);

    // A picture of 400 x 250 shows, reduced to nothing smaller than itself.
    w->on_file_select(picture);
    pump_events(50);
    EXPECT_FALSE(w->controls().preview_panel->label->IsShown());
    EXPECT_TRUE(client_screen_rect(w).Contains(screen_rect(w->controls().preview_panel)));
    w->controls().preview_panel->clear();
  }
}

// A window tall enough for every control shows them all, and the preview
// takes the rest; at the minimum size the input box and the preview's
// caption still show.
TEST(PreviewSash, TallWindowsShowAllControlsAndSmallOnesTheFirstRows) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1200, 1000));
  EXPECT_TRUE(shows_in_controls(w, w->controls().convert_btn));
  EXPECT_TRUE(shows_in_controls(w, w->controls().status_label));
  EXPECT_GT(preview_pane_height(w), PREVIEW_MIN_HEIGHT);
  EXPECT_TRUE(preview_shows(w));
  const int tall_controls = controls_pane_height(w);

  resize_window(w, w->GetMinSize());
  EXPECT_TRUE(shows_in_controls(w, input_box(w)));
  EXPECT_TRUE(preview_shows(w));
  EXPECT_LT(controls_pane_height(w), tall_controls);

  // Back to the tall window: the controls get their whole height again.
  resize_window(w, wxSize(1200, 1000));
  EXPECT_EQ(controls_pane_height(w), tall_controls);
}

// Dragging the sash: the controls keep their input box and the preview its
// minimum height however far the sash is dragged, and where it is dropped
// is written to the settings file and used by the next window.
TEST(PreviewSash, ADraggedSashStaysWithinItsLimitsAndIsRemembered) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1024, 750));
  EXPECT_EQ(remembered(f), -1);
  const int before = sash_of(w)->GetSashPosition();

  drag_sash(w, -40);
  const int up = sash_of(w)->GetSashPosition();
  EXPECT_EQ(up, before - 40);
  EXPECT_EQ(remembered(f), up);
  EXPECT_EQ(velmora::setting_int(*w->settings_record(), velmora::setting::preview_sash_position),
            up);

  drag_sash(w, 2000);
  EXPECT_GE(preview_pane_height(w), PREVIEW_MIN_HEIGHT);
  EXPECT_LT(preview_pane_height(w), PREVIEW_MIN_HEIGHT + 20);
  EXPECT_TRUE(preview_shows(w));
  EXPECT_EQ(remembered(f), sash_of(w)->GetSashPosition());

  drag_sash(w, -2000);
  EXPECT_TRUE(shows_in_controls(w, input_box(w)));
  EXPECT_LT(sash_of(w)->GetSashPosition(), up);
  drag_sash(w, 30);
  const int kept = sash_of(w)->GetSashPosition();
  EXPECT_EQ(remembered(f), kept);

  // The next window on the same settings file opens with the sash there,
  // and keeps it while the window grows.
  auto* again = new ImageConverter();
  again->Show();
  ASSERT_TRUE(pump_until([&] { return again->settings_record().has_value(); }));
  resize_window(again, wxSize(1024, 750));
  EXPECT_EQ(sash_of(again)->GetSashPosition(), kept);
  resize_window(again, wxSize(1200, 1000));
  EXPECT_EQ(sash_of(again)->GetSashPosition(), kept);
  again->Close();
  pump_events(100);
}

// What the settings file holds about the sash: nothing (a file from before
// the sash, or no file), a value that cannot be one, or a height to use.
TEST(PreviewSash, OldAndOddSettingsFilesOpenAsTheyCan) {
  WindowFixture plain;
  resize_window(plain.window, wxSize(1024, 750));
  const int by_default = sash_of(plain.window)->GetSashPosition();
  plain.close();

  struct Case {
    const char* text;
    int expected;  // -1: where a window without the key puts it
  };
  for (const Case& c :
       {Case{R"({"default_quality": 70})", -1}, Case{R"({"preview_sash_position": -5})", -1},
        Case{R"({"preview_sash_position": "high"})", -1},
        Case{R"({"preview_sash_position": 0})", -1}, Case{"[1, 2]", -1},
        Case{R"({"preview_sash_position": 260})", 260}}) {
    SCOPED_TRACE(c.text);
    WindowFixture f{std::string(c.text)};
    resize_window(f.window, wxSize(1024, 750));
    EXPECT_EQ(sash_of(f.window)->GetSashPosition(), c.expected < 0 ? by_default : c.expected);
  }
}

// A dropped sash changes only its own key in the file; a file that does not
// read is left alone (the window still keeps the sash where it was
// dropped); OK in the Settings dialog passes the key on.
TEST(PreviewSash, ADropWritesOnlyItsKeyAndLeavesAnUnreadableFileAlone) {
  {
    MessageBoxRecorder boxes;
    WindowFixture f{std::string(R"({"default_quality": 70, "memory_limit_mb": 768})")};
    drag_sash(f.window, -30);
    SettingsRecord expected = {{"default_quality", 70}, {"memory_limit_mb", 768}};
    expected["preview_sash_position"] = sash_of(f.window)->GetSashPosition();
    EXPECT_EQ(read_text(f.settings_file()), velmora::dump_settings(expected));

    ASSERT_TRUE(with_modal(
        [&] {
          wxCommandEvent ev;
          f.window->show_settings(ev);
        },
        [](wxDialog* d) { d->EndModal(wxID_OK); }));
    EXPECT_EQ(remembered(f), expected["preview_sash_position"].get<int>());
  }
  {
    const std::string broken = "{\"default_quality\": 70,";
    WindowFixture f{broken};
    const int before = sash_of(f.window)->GetSashPosition();
    drag_sash(f.window, -30);
    EXPECT_EQ(sash_of(f.window)->GetSashPosition(), before - 30);
    EXPECT_EQ(read_text(f.settings_file()), broken);
    resize_window(f.window, f.window->GetSize() + wxSize(0, 40));
    EXPECT_EQ(sash_of(f.window)->GetSashPosition(), before - 30);
  }
}
