// The main window from the keyboard: every stop of Tab is a control that
// shows its focus, and the File menu's commands with their shortcuts, keys
// pressed as a user presses them.
#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <algorithm>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include "app/file_manager.h"
#include "app/menu_commands.h"
#include "support/file_gate.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::InputMode;

namespace {

// Presses `key` with `modifiers` as the keyboard does, on the focused window.
void press(int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator keyboard;
  keyboard.Char(key, modifiers);
}

// Gives the keyboard to the window, on its Convert button.
void focus_window(ImageConverter* w) {
  w->Raise();
  controls_of(w).convert_btn->SetFocus();
  EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == controls_of(w).convert_btn; }));
}

}  // namespace

// Tab visits only controls that draw their focus: no panel of the banner, no
// preview, nothing that stays blank. (A null focus is a part of a native
// control, the button of a list, which GTK draws focused.)
TEST(TabStops, EveryStopIsAControlThatShowsItsFocus) {
  enum class Case { Empty, Listed, BannerBack };
  for (const Case c : {Case::Empty, Case::Listed, Case::BannerBack}) {
    SCOPED_TRACE(c == Case::Empty    ? "nothing listed"
                 : c == Case::Listed ? "a file listed"
                                     : "the banner back");
    WindowFixture f;
    if (c == Case::Listed) {
      write_image(f.dir.path() / "a.png");
      f.window->use_input_path(f.dir.path() / "a.png");
    }
    if (c == Case::BannerBack) {  // it gave way in a short window and came back
      const wxSize size = f.window->GetSize();
      resize_window(f.window, f.window->GetMinSize());
      EXPECT_FALSE(controls_of(f.window).banner->IsShown() &&
                   controls_of(f.window).banner->GetSize().y > 100);
      resize_window(f.window, size);
      EXPECT_TRUE(controls_of(f.window).banner->IsShown());
    }
    focus_window(f.window);
    // Each Tab reaches the window first; the focus has moved once the key
    // press is handled.
    int tabs = 0;
    f.window->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_TAB) ++tabs;
      event.Skip();
    });
    // Round from Convert back to Convert.
    std::vector<wxWindow*> stops;
    bool round = false;
    for (int i = 0; i < 60 && !round; ++i) {
      const int before = tabs;
      press(WXK_TAB);
      ASSERT_TRUE(pump_until([&] { return tabs > before; }));
      wxWindow* focus = wxWindow::FindFocus();
      round = focus == controls_of(f.window).convert_btn;
      if (focus && !round) stops.push_back(focus);
      // A control of the scrolling controls panel is scrolled into view.
      wxWindow* panel = controls_of(f.window).controls_panel;
      if (focus && panel->IsDescendant(focus)) {
        EXPECT_TRUE(client_screen_rect(panel).Contains(screen_rect(focus)))
            << focus->GetClassInfo()->GetClassName() << " at " << screen_rect(focus).y << " of "
            << client_screen_rect(panel).y << "-" << client_screen_rect(panel).GetBottom();
      }
    }
    EXPECT_TRUE(round);
    const auto visited = [&](wxWindow* w) { return std::ranges::count(stops, w) > 0; };
    EXPECT_TRUE(visited(controls_of(f.window).input_type));
    EXPECT_TRUE(visited(controls_of(f.window).file_list_panel->tree()));
    for (wxWindow* stop : stops)
      EXPECT_NE(dynamic_cast<wxControl*>(stop), nullptr)
          << stop->GetClassInfo()->GetClassName() << " at " << screen_rect(stop).x << ","
          << screen_rect(stop).y << " " << stop->GetSize().x << "x" << stop->GetSize().y;
  }
}

// The File menu holds the window's commands with their shortcuts, Exit last;
// Settings and Help keep theirs.
TEST(MenuShortcuts, TheFileMenuHoldsTheCommandsWithTheirShortcuts) {
  WindowFixture f;
  wxMenu* file = f.window->GetMenuBar()->GetMenu(0);
  std::vector<std::string> labels;
  for (const wxMenuItem* item : file->GetMenuItems())
    labels.push_back(item->IsSeparator() ? "---" : item->GetItemLabel().utf8_string());
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Open Folder\u2026\tCtrl+O", "Open Image\u2026\tCtrl+Shift+O",
                        "Choose Output Folder\u2026\tCtrl+L", "---", "Convert\tCtrl+Return",
                        "Open Output Folder", "---", "Exit\tCtrl+Q"}));
  struct Shortcut {
    int id, flags, key;
  };
  for (const Shortcut s :
       {Shortcut{velmora::ID_OPEN_FOLDER, wxACCEL_CTRL, 'O'},
        Shortcut{velmora::ID_OPEN_IMAGE, wxACCEL_CTRL | wxACCEL_SHIFT, 'O'},
        Shortcut{velmora::ID_CHOOSE_OUTPUT, wxACCEL_CTRL, 'L'},
        Shortcut{velmora::ID_CONVERT, wxACCEL_CTRL, WXK_RETURN},
        Shortcut{wxID_EXIT, wxACCEL_CTRL, 'Q'}, Shortcut{wxID_PREFERENCES, wxACCEL_CTRL, 'S'},
        Shortcut{wxID_HELP, wxACCEL_NORMAL, WXK_F1}}) {
    const wxMenuItem* item = f.window->GetMenuBar()->FindItem(s.id);
    ASSERT_NE(item, nullptr);
    SCOPED_TRACE(item->GetItemLabel().utf8_string());
    std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->GetFlags(), s.flags);
    EXPECT_EQ(accel->GetKeyCode(), s.key);
  }
}

// Ctrl+O and Ctrl+Shift+O open the folder and the file chooser, Ctrl+L the
// output folder's; a cancelled chooser changes nothing, not even the input
// type.
TEST(MenuShortcuts, TheChoosersOpenFromTheKeyboard) {
  struct Case {
    const char* name;
    int modifiers;
    int key;
    const char* message;
    bool folder;
  };
  for (const Case c :
       {Case{"Ctrl+O", wxMOD_CONTROL, 'O', "Choose input folder", true},
        Case{"Ctrl+Shift+O", wxMOD_CONTROL | wxMOD_SHIFT, 'O', "Choose image file", false},
        Case{"Ctrl+L", wxMOD_CONTROL, 'L', "Choose output folder", true}}) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    const fs::path image = f.dir.path() / "a.png";
    write_image(image);
    f.window->use_input_path(image);
    focus_window(f.window);
    wxString message;
    bool folder_chooser = false;
    ModalDriver driver({[&](wxDialog* d) {
      folder_chooser = dynamic_cast<wxDirDialog*>(d) != nullptr;
      if (auto* chooser = dynamic_cast<wxDirDialog*>(d)) message = chooser->GetMessage();
      if (auto* chooser = dynamic_cast<wxFileDialog*>(d)) message = chooser->GetMessage();
      d->EndModal(wxID_CANCEL);
    }});
    EXPECT_TRUE(driver.run([&] {
      press(c.key, c.modifiers);
      pump_until([&] { return !driver.seen.empty(); });
    }));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(folder_chooser, c.folder);
    EXPECT_EQ(f.window->model().input_mode, InputMode::SingleFile);
    EXPECT_EQ(*f.window->file_list(), velmora::FileList{image});
  }
}

// Ctrl+Return converts what is listed, as the Convert button does; the
// command is offered only while no run is in progress.
TEST(MenuShortcuts, CtrlReturnConverts) {
  WindowFixture f;
  MessageBoxRecorder boxes;
  write_image(f.dir.path() / "in" / "a.png");
  f.window->use_input_path(f.dir.path() / "in" / "a.png");
  f.window->use_output_dir(f.dir.path() / "out");
  focus_window(f.window);
  press(WXK_RETURN, wxMOD_CONTROL);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete"); }));
  EXPECT_EQ(files_under(f.dir.path() / "out"), std::vector<std::string>{"a.png"});

  FileGate gate;
  WindowInternals::set_file_converter(*f.window, gate.converter());
  controls_of(f.window).duplicate_handling->SetSelection(0);
  click(controls_of(f.window).convert_btn);
  ASSERT_TRUE(gate.wait_for_held(1));
  f.window->UpdateWindowUI();
  EXPECT_FALSE(f.window->GetMenuBar()->FindItem(velmora::ID_CONVERT)->IsEnabled());
  gate.allow(1);
  ASSERT_TRUE(pump_until([&] { return !f.window->model().run_in_progress(); }));
  f.window->UpdateWindowUI();
  EXPECT_TRUE(f.window->GetMenuBar()->FindItem(velmora::ID_CONVERT)->IsEnabled());
}

// Open Output Folder shows the chosen folder in the file manager; without
// one it is not offered, and a folder not made yet is said so.
TEST(MenuShortcuts, OpenOutputFolderShowsItInTheFileManager) {
  WindowFixture f;
  MessageBoxRecorder boxes;
  std::vector<fs::path> shown;
  const velmora::FileManagerHook old = velmora::set_file_manager_hook([&](const fs::path& p) {
    shown.push_back(p);
    return true;
  });
  const auto open = [&] {
    wxCommandEvent command(wxEVT_MENU, velmora::ID_OPEN_OUTPUT);
    f.window->GetEventHandler()->ProcessEvent(command);
  };
  f.window->UpdateWindowUI();
  EXPECT_FALSE(f.window->GetMenuBar()->FindItem(velmora::ID_OPEN_OUTPUT)->IsEnabled());

  const fs::path out = f.dir.path() / "out";
  f.window->use_output_dir(out);
  f.window->UpdateWindowUI();
  EXPECT_TRUE(f.window->GetMenuBar()->FindItem(velmora::ID_OPEN_OUTPUT)->IsEnabled());
  open();  // not made yet
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text,
            "The output folder " + out.string() + " does not exist yet: a conversion makes it.");

  fs::create_directories(out);
  open();
  EXPECT_EQ(shown, std::vector<fs::path>{out});
  EXPECT_EQ(boxes.calls.size(), 1u);
  velmora::set_file_manager_hook(old);
}
