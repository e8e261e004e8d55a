// GTK's CRITICAL messages are faults of the program (a negative size handed
// to a widget, a hidden widget moved): the window tests fail on any. Here
// the check itself is tried, and a long session that touches every part of
// the window logs none.
#include <gtest/gtest-spi.h>

#include <glib.h>

#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <wx/notebook.h>
#include <wx/uiaction.h>

#include "browser/image_preview_panel.h"
#include "help/help_dialog.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;

TEST(GtkDiagnostics, ACriticalMessageFailsTheRunningTest) {
  const int before = critical_messages();
  EXPECT_NONFATAL_FAILURE(
      g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s",
            "gtk_box_gadget_distribute: assertion 'size >= 0' failed in GtkScrollbar"),
      "Gtk-CRITICAL: gtk_box_gadget_distribute");
  EXPECT_EQ(critical_messages(), before + 1);
  // Warnings and the rest are only written.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "a warning the test lets pass");
  EXPECT_EQ(critical_messages(), before + 1);
}

namespace {

// Drags the sash above the preview by `dy` pixels with the mouse.
void drag_preview_sash(ImageConverter* w, int dy) {
  wxSplitterWindow* s = controls_of(w).preview_splitter;
  const wxPoint grip = s->ClientToScreen(
      wxPoint(s->GetClientSize().x / 2, s->GetSashPosition() + s->GetSashSize() / 2));
  wxUIActionSimulator mouse;
  mouse.MouseMove(grip);
  pump_events(40);
  mouse.MouseDown();
  pump_events(40);
  mouse.MouseMove(grip + wxPoint(0, dy));
  pump_events(40);
  mouse.MouseUp();
  pump_events(80);
}

}  // namespace

// A session as a user has it: the window at every size from its minimum
// up, a folder scanned, every file previewed (one is no picture), the sash
// dragged both ways, the controls scrolled, a run converted, and the
// Settings, Help, About and log dialogs opened and closed.
TEST(GtkDiagnostics, ALongSessionLogsNoCritical) {
  const int before = critical_messages();
  MessageBoxRecorder boxes;
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  for (int i = 0; i < 6; ++i)
    write_image(in / "sub" / ("p" + std::to_string(i) + ".png"), 400, 250);
  write_image(in / "tall.png", 30, 600);
  write_text(in / "not-a-picture.jpg", "text");

  for (const wxSize size : {w->GetMinSize(), wxSize(900, 560), wxSize(1024, 640), wxSize(1280, 800),
                            wxSize(1200, 1000), w->GetMinSize(), wxSize(1024, 640)})
    resize_window(w, size);

  choose_input_type(w, 0);
  w->use_input_path(in);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
  wxTreeCtrl* tree = controls_of(w).file_list_panel->tree();
  for (const wxTreeItemId& item : tree_file_items(w)) {
    tree->SelectItem(item);
    pump_events(20);
  }
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  resize_window(w, w->GetMinSize());  // the caption of the last file at the smallest size
  resize_window(w, wxSize(1024, 640));

  drag_preview_sash(w, -80);
  drag_preview_sash(w, 400);
  drag_preview_sash(w, -400);
  auto* controls = dynamic_cast<wxScrolledWindow*>(controls_of(w).controls_panel);
  ASSERT_NE(controls, nullptr);
  for (int y : {3, 10, 0, 100, 0}) {
    controls->Scroll(0, y);
    pump_events(20);
  }

  w->use_output_dir(f.dir.path() / "out");
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until(
      [&] { return boxes.saw_title("Complete") && controls_of(w).log_button->IsShown(); }, 60000));
  for (int y : {100, 0}) {
    controls->Scroll(0, y);
    pump_events(20);
  }

  const auto open = [&](void (ImageConverter::*handler)(wxCommandEvent&), ModalDriver::Action act) {
    EXPECT_TRUE(with_modal(
        [&] {
          wxCommandEvent ev;
          (w->*handler)(ev);
        },
        std::move(act)));
  };
  open(&ImageConverter::show_settings, [](wxDialog* d) { d->EndModal(wxID_CANCEL); });
  open(&ImageConverter::show_help, [](wxDialog* d) {
    auto* help = dynamic_cast<velmora::HelpDialog*>(d);
    ASSERT_NE(help, nullptr);
    for (std::size_t page = 0; page < help->notebook->GetPageCount(); ++page) {
      help->notebook->SetSelection(page);
      pump_events(20);
    }
    press_escape(d);
  });
  open(&ImageConverter::show_about, [](wxDialog* d) {
    d->SetSize(d->GetSize() + wxSize(0, 120));
    pump_events(20);
    press_escape(d);
  });
  EXPECT_TRUE(with_modal([&] { click(controls_of(w).log_button); },
                         [](wxDialog* d) { d->EndModal(wxID_CANCEL); }));

  resize_window(w, w->GetMinSize());
  f.close();
  EXPECT_EQ(critical_messages(), before);
}
