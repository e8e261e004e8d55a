// The two panes of the main window that the file browser provides.
#include "app/image_converter.h"
#include "browser/file_list_panel.h"
#include "browser/image_preview_panel.h"

namespace velmora {

wxWindow* ImageConverter::create_file_list_pane(wxWindow* parent) {
  ui_.file_list_panel = new FileListPanel(
      parent, [this](const std::filesystem::path& path) { on_file_select(path); });
  return ui_.file_list_panel;
}

wxWindow* ImageConverter::create_preview_pane(wxWindow* parent) {
  ui_.preview_panel = new ImagePreviewPanel(parent);
  // It takes no keys and shows no focus: the keyboard passes it by.
  ui_.preview_panel->DisableFocusFromKeyboard();
  ui_.preview_panel->SetCanFocus(false);  // GTK's own order of Tab
  return ui_.preview_panel;
}

}  // namespace velmora
