// How the main window shares its space at the sizes users run it at: the
// sash between the controls and the preview, dragged with the mouse and
// remembered in the settings file.
#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <wx/statbox.h>
#include <wx/uiaction.h>

#include <sstream>

#include "app/controls_scroller.h"
#include "browser/image_preview_panel.h"
#include "support/slowdown.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::PREVIEW_MIN_HEIGHT;
using velmora::SettingsRecord;

namespace {

wxSplitterWindow* sash_of(ImageConverter* w) { return controls_of(w).preview_splitter; }
int controls_pane_height(ImageConverter* w) { return sash_of(w)->GetWindow1()->GetSize().y; }

// What the "Input Selection" box holds: the panel of the input type, the
// input field and the check box.
wxWindow* input_box(ImageConverter* w) { return controls_of(w).input_path_ctrl->GetParent(); }

// Whether `win` shows whole inside the visible part of the controls panel.
bool shows_in_controls(ImageConverter* w, const wxWindow* win) {
  return client_screen_rect(controls_of(w).controls_panel).Contains(screen_rect(win));
}

// Whether the preview panel and the caption or picture in it show whole in
// the window.
bool preview_shows(ImageConverter* w) {
  const velmora::ImagePreviewPanel* preview = controls_of(w).preview_panel;
  const wxRect window = client_screen_rect(w);
  const wxRect panel = screen_rect(preview);
  if (panel.height <= 0 || !window.Contains(panel)) return false;
  if (!client_screen_rect(preview).Contains(screen_rect(preview->label))) return false;
  return !preview->showing_picture() || preview->picture_box().Contains(preview->shown_rect());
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

namespace {

// The Settings button, the last row of the controls.
wxWindow* settings_button(ImageConverter* w) {
  for (wxWindow* child : controls_of(w).controls_panel->GetChildren())
    if (child->GetLabel() == wxString::FromUTF8("\u2699 Settings")) return child;
  return nullptr;
}

// Whether `win` shows whole inside the window's client area.
bool shows_in_window(ImageConverter* w, const wxWindow* win) {
  return win->IsShownOnScreen() && client_screen_rect(w).Contains(screen_rect(win));
}

// The run's controls in the action bar show whole, Cancel's and the log
// button's places included.
void expect_action_bar_shows(ImageConverter* w) {
  const ImageConverter::Controls& c = controls_of(w);
  EXPECT_TRUE(shows_in_window(w, c.action_bar));
  const std::vector<const wxWindow*> run_controls = {c.convert_btn, c.cancel_btn->GetParent(),
                                                     c.log_button->GetParent(), c.progress,
                                                     c.status_label};
  for (const wxWindow* win : run_controls)
    EXPECT_TRUE(client_screen_rect(c.action_bar).Contains(screen_rect(win))) << win->GetLabel();
}

// A picture fitted whole into the preview's room, at least PREVIEW_MIN_HEIGHT
// high, touching that room on one side.
void expect_picture_fitted(ImageConverter* w) {
  const velmora::ImagePreviewPanel* preview = controls_of(w).preview_panel;
  ASSERT_TRUE(pump_until([&] { return !preview->rendering(); }));
  pump_events(30);
  ASSERT_TRUE(preview->showing_picture()) << preview->label->GetLabel();
  const wxRect box = preview->picture_box();
  const wxRect shown = preview->shown_rect();
  EXPECT_GE(box.height, PREVIEW_MIN_HEIGHT);
  EXPECT_TRUE(preview->fitted());
  EXPECT_TRUE(box.Contains(shown));
  EXPECT_TRUE(shown.width >= box.width - 1 || shown.height >= box.height - 1)
      << shown.width << "x" << shown.height << " in " << box.width << "x" << box.height;
  EXPECT_TRUE(client_screen_rect(w).Contains(screen_rect(preview)));
}

}  // namespace

// At the sizes the window opens at on common displays (a small display's
// window fills it), the action bar shows whole, the controls show their
// first rows and scroll to the rest, and a photograph shows whole in a
// preview at least PREVIEW_MIN_HEIGHT high; after a drag of the sash it is
// fitted into its new room. The banner gives way where the height is short.
TEST(WindowSizes, ThePictureAndTheActionBarShowAtCommonSizes) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path photo = f.dir.path() / "photo.png";
  write_image(photo, 2560, 1664);
  w->on_file_select(photo);
  for (const wxSize size :
       {wxSize(768, 480), wxSize(1024, 640), wxSize(1280, 800), wxSize(1920, 1080)}) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    resize_window(w, size);
    expect_action_bar_shows(w);
    expect_picture_fitted(w);
    EXPECT_TRUE(shows_in_controls(w, controls_of(w).input_path_ctrl));
    EXPECT_EQ(controls_of(w).banner->IsShown(), size.y >= 640);

    auto* controls = dynamic_cast<wxScrolledWindow*>(controls_of(w).controls_panel);
    ASSERT_NE(controls, nullptr);
    controls->Scroll(0, controls->GetVirtualSize().y);
    pump_events(50);
    EXPECT_TRUE(shows_in_controls(w, settings_button(w)));
    controls->Scroll(0, 0);
    pump_events(50);

    if (size.y > 480) {
      drag_sash(w, -30);
      expect_picture_fitted(w);
      drag_sash(w, 30);
    }
  }
}

// From the minimum size up, the action bar shows whole, and nothing in it
// moves when a run starts: Cancel and the log button have their places.
TEST(WindowSizes, TheActionBarShowsAndStaysPutFromTheMinimumUp) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const wxSize least = w->GetMinSize();
  for (const wxSize size :
       {least, least + wxSize(90, 40), wxSize(768, 480), wxSize(1200, 750), wxSize(1280, 1000)}) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    resize_window(w, size);
    expect_action_bar_shows(w);
    const ImageConverter::Controls& c = controls_of(w);
    const auto places = [&] {
      return std::vector<wxRect>{screen_rect(c.convert_btn), screen_rect(c.cancel_btn->GetParent()),
                                 screen_rect(c.log_button->GetParent()), screen_rect(c.progress),
                                 wxRect(screen_rect(c.status_label).GetTopLeft(), wxSize(1, 1))};
    };
    const std::vector<wxRect> before = places();
    w->show_run_in_progress();
    pump_events(50);
    EXPECT_TRUE(c.cancel_btn->IsShownOnScreen());
    EXPECT_EQ(places(), before);
    expect_action_bar_shows(w);
    // As the end of a run leaves the controls.
    c.cancel_btn->Hide();
    c.log_button->Show();
    c.convert_btn->Enable();
    pump_events(50);
    EXPECT_EQ(places(), before);
  }
}

// A window tall enough for every control shows them all, and the preview
// takes the rest; at the minimum size the controls keep a few rows and the
// preview its caption.
TEST(PreviewSash, TallWindowsShowAllControlsAndSmallOnesAFew) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1200, 1250));
  EXPECT_TRUE(shows_in_controls(w, settings_button(w)));
  EXPECT_TRUE(shows_in_controls(w, input_box(w)));
  EXPECT_TRUE(preview_shows(w));
  const int tall_controls = controls_pane_height(w);

  resize_window(w, w->GetMinSize());
  EXPECT_GE(controls_pane_height(w), velmora::CONTROLS_LEAST);
  EXPECT_TRUE(preview_shows(w));
  EXPECT_LT(controls_pane_height(w), tall_controls);

  // Back to the tall window: the controls get their whole height again.
  resize_window(w, wxSize(1200, 1250));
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
  const int picture_height = controls_of(w).preview_panel->picture_box().height;
  EXPECT_GE(picture_height, PREVIEW_MIN_HEIGHT);
  EXPECT_LT(picture_height, PREVIEW_MIN_HEIGHT + 20);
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

namespace {

// Every control shown in the controls panel, at any depth.
std::vector<wxWindow*> shown_controls(wxWindow* parent) {
  std::vector<wxWindow*> out;
  for (wxWindow* child : parent->GetChildren()) {
    if (!child->IsShown()) continue;
    out.push_back(child);
    for (wxWindow* inner : shown_controls(child)) out.push_back(inner);
  }
  return out;
}

// The controls whose right edge lies beyond what the panel shows.
std::vector<wxString> cut_at_the_right(ImageConverter* w) {
  const wxRect visible = client_screen_rect(controls_of(w).controls_panel);
  std::vector<wxString> cut;
  for (wxWindow* c : shown_controls(controls_of(w).controls_panel)) {
    const wxRect r = screen_rect(c);
    if (r.GetRight() > visible.GetRight() || r.x < visible.x)
      cut.push_back(c->GetClassInfo()->GetClassName() + wxString(" ") + c->GetLabel());
  }
  return cut;
}

}  // namespace

// At the default window size and wider nothing in the controls needs
// sideways scrolling, before and during a run; at the minimum size the
// fields give up width first and still nothing is cut.
TEST(ControlsWidth, NothingScrollsSidewaysFromTheMinimumSizeUp) {
  WindowFixture f;
  ImageConverter* w = f.window;
  std::vector<int> field_width;  // of the output field, at each size
  for (const wxSize size :
       {wxSize(1024, 640), wxSize(1280, 800), wxSize(1200, 750), wxSize(0, 0)}) {
    const bool minimum = size == wxSize(0, 0);
    resize_window(w, minimum ? w->GetMinSize() : size);
    SCOPED_TRACE(testing::Message() << w->GetSize().x << "x" << w->GetSize().y);
    for (bool running : {false, true}) {
      SCOPED_TRACE(running ? "during a run" : "before a run");
      if (running) w->show_run_in_progress();
      pump_events(50);
      EXPECT_LE(controls_of(w).controls_panel->GetVirtualSize().x,
                controls_of(w).controls_panel->GetClientSize().x);
      EXPECT_EQ(cut_at_the_right(w), std::vector<wxString>{});
      if (running) {
        // As the end of a run leaves the controls.
        controls_of(w).cancel_btn->Hide();
        controls_of(w).convert_btn->Enable();
      }
    }
    field_width.push_back(controls_of(w).output_dir_ctrl->GetSize().x);
  }
  // Narrower windows narrow the fields: 1280 wide, 1024 wide, the minimum.
  EXPECT_GT(field_width[1], field_width[0]);
  EXPECT_LE(field_width[3], field_width[0]);
}

namespace {

// Where the controls, the run's buttons and their places, the gauge and
// the status line's start are (it gives width to the detail line while that
// has a text): what a user aims at.
std::vector<wxRect> aim_points(ImageConverter* w) {
  const ImageConverter::Controls& c = controls_of(w);
  const std::vector<const wxWindow*> aimed = {c.input_type,
                                              c.input_path_ctrl,
                                              c.output_dir_ctrl,
                                              c.target_format,
                                              c.quality_slider,
                                              c.max_files_spin,
                                              c.duplicate_handling,
                                              c.convert_btn,
                                              c.cancel_btn->GetParent(),
                                              c.log_button->GetParent(),
                                              c.progress};
  std::vector<wxRect> out;
  for (const wxWindow* win : aimed) out.push_back(screen_rect(win));
  out.emplace_back(screen_rect(c.status_label).GetTopLeft(), wxSize(1, 1));
  return out;
}

// A folder of `count` small images and an output folder, chosen in the window.
// With `busy`, the pictures are noise that takes a while to encode, so that
// a run over them lasts long enough to be looked at (smaller in slower
// builds, which convert them slower alike).
void choose_folder_and_output(WindowFixture& f, int count, bool busy = false) {
  const fs::path in = f.dir.path() / "in";
  for (int i = 0; i < count; ++i) {
    const fs::path file = in / ("p" + std::to_string(i) + ".png");
    if (!busy) {
      write_image(file, 64, 48);
      continue;
    }
    fs::create_directories(in);
    const int side = 400 / SLOWDOWN;
    const vips::VImage noise = vips::VImage::gaussnoise(side, side);
    vips::VImage::bandjoin({noise, noise, noise})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(file.c_str());
  }
  choose_input_type(f.window, 0);
  f.window->use_input_path(in);
  ASSERT_TRUE(pump_until([&] { return status_of(f.window).StartsWith("Ready - "); }));
  f.window->use_output_dir(f.dir.path() / "out");
  pump_events(50);
}

bool run_over(ImageConverter* w, const MessageBoxRecorder& boxes) {
  return boxes.saw_title("Complete") && controls_of(w).convert_btn->IsEnabled() &&
         controls_of(w).log_button->IsShown();
}

}  // namespace

// Starting and ending a run moves nothing the user aims at, whether the
// controls are scrolled to their top or to their end: Cancel and the log
// button appear in places kept for them.
TEST(SteadyLayout, TheControlsStayPutAcrossARun) {
  for (bool scrolled_to_end : {false, true}) {
    SCOPED_TRACE(scrolled_to_end ? "scrolled to the end" : "scrolled to the top");
    MessageBoxRecorder boxes;
    WindowFixture f;
    ImageConverter* w = f.window;
    resize_window(w, wxSize(1024, 640));
    choose_folder_and_output(f, 40, true);
    auto* controls = dynamic_cast<wxScrolledWindow*>(controls_of(w).controls_panel);
    ASSERT_NE(controls, nullptr);
    // The second run starts with the log button of the first one shown.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(testing::Message() << "run " << run);
      boxes.calls.clear();
      if (scrolled_to_end) controls->Scroll(0, controls->GetVirtualSize().y);
      pump_events(50);
      const std::vector<wxRect> before = aim_points(w);

      click(controls_of(w).convert_btn);
      pump_events(20);
      EXPECT_TRUE(controls_of(w).cancel_btn->IsShown());
      EXPECT_FALSE(controls_of(w).log_button->IsShown());
      EXPECT_EQ(aim_points(w), before);
      EXPECT_EQ(screen_rect(controls_of(w).cancel_btn),
                screen_rect(controls_of(w).cancel_btn->GetParent()));

      ASSERT_TRUE(pump_until([&] { return run_over(w, boxes); }, 60000));
      pump_events(50);
      EXPECT_EQ(aim_points(w), before);
    }
  }
}

// The status line at the end of a run says once what the run did, in one
// line that shows whole in the smallest window a small display gives.
TEST(SteadyLayout, TheCompletionStatusShowsWholeOnOneLine) {
  MessageBoxRecorder boxes;
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(768, 480));
  choose_folder_and_output(f, 2);
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until([&] { return run_over(w, boxes); }, 60000));
  pump_events(50);
  EXPECT_EQ(status_of(w), "Conversion completed | Converted: 2, Skipped: 0, Failed: 0");
  const wxStaticText* line = controls_of(w).status_label;
  EXPECT_LE(line->GetTextExtent(status_of(w)).x, line->GetSize().x);
  EXPECT_FALSE(controls_of(w).current_file_label->IsShown());
}

// A status text longer than the panel is wide ends in "..." inside the
// panel instead of making it scroll sideways.
TEST(SteadyLayout, ALongStatusTextStaysInsideThePanel) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1024, 640));
  const fs::path file = f.dir.path() / (std::string(180, 'n') + ".png");
  write_image(file);
  w->on_file_select(file);
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  pump_events(50);
  EXPECT_EQ(status_of(w), "Selected: " + std::string(180, 'n') + ".png");
  EXPECT_LE(controls_of(w).controls_panel->GetVirtualSize().x,
            controls_of(w).controls_panel->GetClientSize().x);
  EXPECT_EQ(cut_at_the_right(w), std::vector<wxString>{});
}

// The reason under "Preview not available" wraps inside the preview, also
// a file name longer than the box is wide, and wraps again to a new width.
TEST(PreviewCaption, WrapsInsideThePreview) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const std::string name = "holiday-" + std::string(90, 'x') + "-not-really-a-picture.jpg";
  const fs::path file = f.dir.path() / name;
  write_text(file, "this is text, not a JPEG");
  for (const wxSize size : {wxSize(1024, 640), wxSize(1280, 800), wxSize(1024, 640)}) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    resize_window(w, size);
    w->on_file_select(file);
    ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
    pump_events(50);
    const velmora::ImagePreviewPanel* preview = controls_of(w).preview_panel;
    ASSERT_TRUE(preview->label->IsShown());
    const wxString text = preview->label->GetLabel();
    EXPECT_TRUE(text.StartsWith("Preview not available\n")) << text;
    // The name's breaks are only added: none of its letters is lost.
    wxString joined = text;
    joined.Replace("\n", "");
    EXPECT_TRUE(joined.Contains(wxString::FromUTF8(name))) << text;
    EXPECT_TRUE(client_screen_rect(preview).Contains(screen_rect(preview->label)));
    const int room = preview->GetClientSize().x - 12;
    std::size_t lines = 0;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
      EXPECT_LE(preview->label->GetTextExtent(line).x, room) << line;
      ++lines;
    }
    EXPECT_GT(lines, 2u);
  }
}

// The focus that comes back with the window (the toolkit gives it to the
// control that last had it) or after a drop, or that follows a click, never
// scrolls the controls, so a click acts on what was under the pointer; the
// focus moved by Tab scrolls the control it reaches into view.
TEST(ControlsScroll, FocusComingBackLeavesTheControlsWhereTheyAre) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1024, 640));
  velmora::ControlsScroller* controls = controls_of(w).controls_panel;
  ASSERT_NE(controls, nullptr);
  wxWindow* last = controls_of(w).duplicate_handling;
  last->SetFocus();
  pump_events(30);
  controls->Scroll(0, 0);
  pump_events(30);
  ASSERT_FALSE(shows_in_controls(w, last));
  const auto view_start = [&] { return controls->GetViewStart(); };
  const wxPoint start = view_start();

  // Another window is made active, then this one again.
  auto* other = new wxFrame(nullptr, wxID_ANY, "another program");
  other->Show();
  other->Raise();
  pump_events(100);
  w->Raise();
  pump_events(100);
  last->SetFocus();  // as the toolkit gives it back on activation
  pump_events(30);
  EXPECT_EQ(view_start(), start);
  // A drop of a folder.
  const fs::path folder = f.dir.path() / "dropped";
  write_image(folder / "a.png");
  EXPECT_TRUE(w->drop_on_window({folder}));
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
  last->SetFocus();
  pump_events(30);
  EXPECT_EQ(view_start(), start);
  other->Destroy();

  // By the keyboard.
  controls_of(w).input_path_ctrl->SetFocus();
  pump_events(30);
  controls->focus_moves_by_keyboard();
  last->SetFocus();
  pump_events(30);
  EXPECT_NE(view_start(), start);
  EXPECT_TRUE(shows_in_controls(w, last));
}

// The wheel over a slider, number field or list that has no focus scrolls
// the controls (scrolling past the quality slider changed it); once the
// control has the focus, the wheel is the control's.
TEST(ControlsScroll, TheWheelScrollsPastValueControls) {
  WindowFixture f;
  ImageConverter* w = f.window;
  resize_window(w, wxSize(1024, 640));
  velmora::ControlsScroller* controls = controls_of(w).controls_panel;
  ASSERT_NE(controls, nullptr);
  const auto wheel_down_over = [&](wxWindow* control) {
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(control);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    return control->GetEventHandler()->ProcessEvent(wheel);
  };
  controls_of(w).input_path_ctrl->SetFocus();
  pump_events(30);
  for (wxWindow* control : std::initializer_list<wxWindow*>{controls_of(w).quality_slider,
                                                            controls_of(w).max_files_spin,
                                                            controls_of(w).target_format}) {
    SCOPED_TRACE(control->GetClassInfo()->GetClassName());
    controls->Scroll(0, 0);
    pump_events(10);
    EXPECT_TRUE(wheel_down_over(control));
    EXPECT_EQ(controls->GetViewStart().y, 3);
  }
  wxWindow* focused = controls_of(w).quality_slider;
  focused->SetFocus();
  pump_events(30);
  controls->Scroll(0, 0);
  pump_events(10);
  EXPECT_FALSE(wheel_down_over(focused));
  EXPECT_EQ(controls->GetViewStart().y, 0);
}
