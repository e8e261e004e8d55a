// The two panes of the main window that the file browser provides.
#include "app/image_converter.h"
#include "browser/file_list_panel.h"
#include "browser/image_preview_panel.h"

namespace velmora {

wxWindow* ImageConverter::create_file_list_pane(wxWindow* parent) {
  left_panel = new FileListPanel(parent, [this](const std::filesystem::path& path) { on_file_select(path); });
  return left_panel;
}

wxWindow* ImageConverter::create_preview_pane(wxWindow* parent) {
  preview_panel = new ImagePreviewPanel(parent);
  return preview_panel;
}

}  // namespace velmora
