// Drives the main window the way a user does: clicks buttons, switches the
// input type, hands the Browse handlers the path a chooser would return, and
// records the message boxes instead of showing them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <wx/treectrl.h>
#include <wx/weakref.h>
#include <vips/vips8>

#include "app/image_converter.h"
#include "app/message_box.h"
#include "browser/file_list_panel.h"
#include "gui_support/gui_test.h"
#include "gui_support/window_internals.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// Records every message box, answering OK, and every desktop notification.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    old_ = set_message_box_hook([this](const MessageBoxCall& call) {
      calls.push_back(call);
      return wxOK;
    });
    old_notifications_ = set_notification_hook(
        [this](const NotificationCall& call) { notifications.push_back(call); });
  }
  ~MessageBoxRecorder() {
    set_message_box_hook(old_);
    set_notification_hook(old_notifications_);
  }
  bool saw_title(const wxString& title) const {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const MessageBoxCall& c) { return c.title == title; });
  }

  std::vector<MessageBoxCall> calls;
  std::vector<NotificationCall> notifications;

 private:
  MessageBoxHook old_;
  NotificationHook old_notifications_;
};

// A main window on a fresh data folder, shown and with its settings applied.
// The window is closed (as by the user) when the test ends unless the test
// closed it itself.
class WindowFixture {
 public:
  explicit WindowFixture(const SettingsRecord* record = nullptr) {
    set_app_data_dir(dir.path() / "data");
    if (record) {
      fs::create_directories(dir.path() / "data");
      std::ofstream(dir.path() / "data" / "settings.json") << record->dump();
    }
    window = new ImageConverter();
    window->Show();
    ref = window;
    EXPECT_TRUE(pump_until([&] { return window->settings_record().has_value(); }));
  }
  // A window whose data folder holds a settings file with this text.
  explicit WindowFixture(const std::string& settings_text) {
    fs::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "settings.json") << settings_text;
    set_app_data_dir(dir.path() / "data");
    window = new ImageConverter();
    window->Show();
    ref = window;
    EXPECT_TRUE(pump_until([&] { return window->settings_record().has_value(); }));
  }
  ~WindowFixture() { close(); }

  fs::path settings_file() const { return dir.path() / "data" / "settings.json"; }

  void close() {
    if (ref) {
      ref->Close();
      pump_until([&] { return !ref; }, 20000);
    }
  }
  bool alive() const { return ref; }

  TempDir dir;
  ImageConverter* window = nullptr;
  wxWeakRef<ImageConverter> ref;
};

inline void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// Selects 0 "Folder" or 1 "Single File" as a click on the radio box does.
inline void choose_input_type(ImageConverter* w, int index) {
  controls_of(w).input_type->SetSelection(index);
  wxCommandEvent event(wxEVT_RADIOBOX, controls_of(w).input_type->GetId());
  event.SetInt(index);
  event.SetEventObject(controls_of(w).input_type);
  controls_of(w).input_type->ProcessWindowEvent(event);
}

// Gives the window `size` and waits until it has it and is laid out.
inline void resize_window(ImageConverter* w, const wxSize& size) {
  w->SetSize(size);
  pump_until([&] { return w->GetSize() == size; }, 3000);
  pump_events(100);
}

// Where a window lies on the screen.
inline wxRect screen_rect(const wxWindow* win) {
  return wxRect(win->GetScreenPosition(), win->GetSize());
}
// Where the client area of a window lies on the screen.
inline wxRect client_screen_rect(const wxWindow* win) {
  return wxRect(win->ClientToScreen(wxPoint(0, 0)), win->GetClientSize());
}

inline wxString status_of(ImageConverter* w) { return controls_of(w).status_label->GetLabelText(); }
inline wxString detail_of(ImageConverter* w) {
  return controls_of(w).current_file_label->GetLabelText();
}

// The items of the tree that show a file, in tree order.
inline std::vector<wxTreeItemId> tree_file_items(ImageConverter* w) {
  const FileListPanel* panel = controls_of(w).file_list_panel;
  wxTreeCtrl* tree = panel->tree();
  std::vector<wxTreeItemId> items;
  std::vector<wxTreeItemId> stack;
  if (tree->GetRootItem().IsOk()) stack.push_back(tree->GetRootItem());
  while (!stack.empty()) {
    wxTreeItemId item = stack.back();
    stack.pop_back();
    if (panel->file_index_of(item)) items.push_back(item);
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
         c = tree->GetNextChild(item, cookie))
      children.push_back(c);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return items;
}

// The texts ("name (size)") of the tree's file items, in tree order.
inline std::vector<std::string> tree_files(ImageConverter* w) {
  std::vector<std::string> names;
  for (const wxTreeItemId& item : tree_file_items(w))
    names.push_back(controls_of(w).file_list_panel->tree()->GetItemText(item).utf8_string());
  return names;
}

// A small RGB image of `w` x `h` pixels in the format its extension names.
inline void write_image(const fs::path& path, int w = 16, int h = 12) {
  fs::create_directories(path.parent_path());
  vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) +
                     std::vector<double>{200, 80, 30};
  img.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every regular file under `root`, relative, sorted.
inline std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the file decodes as a whole image.
inline bool decodes_whole(const fs::path& path) {
  try {
    vips::VImage img = vips::VImage::new_from_file(
        path.c_str(),
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail", true));
    img.avg();  // forces every pixel to be read
    return true;
  } catch (const vips::VError&) {
    return false;
  }
}

}  // namespace velmora::testing
