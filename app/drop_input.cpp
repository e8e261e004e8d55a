// Files and folders dropped on the window from a file manager: a folder
// becomes the input folder, image files the files of Single File mode, and
// a folder dropped on the output field the output folder.
#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <wx/dnd.h>
#include <wx/spinctrl.h>

#include "app/image_converter.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"
#include "browser/image_preview_panel.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Hands the paths of a drop to the window.
class PathDropTarget : public wxFileDropTarget {
 public:
  using Handler = std::function<bool(const std::vector<fs::path>&)>;
  explicit PathDropTarget(Handler handler) : handler_(std::move(handler)) {}

  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<fs::path> paths;
    paths.reserve(names.size());
    for (const wxString& name : names) paths.push_back(path_from_chooser(name));
    return handler_(paths);
  }

 private:
  Handler handler_;
};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

wxString items(std::size_t n) {
  return n == 1 ? wxString("1 dropped item") : wxString::Format("%zu dropped items", n);
}

}  // namespace

void ImageConverter::accept_drops() {
  const auto on_window = [this](const std::vector<fs::path>& paths) {
    return drop_on_window(paths);
  };
  SetDropTarget(new PathDropTarget(on_window));
  // The entry fields would take a drop as text of their own: the input
  // field and the batch limit take the window's drops instead, the output
  // field a folder for the output.
  ui_.input_path_ctrl->SetDropTarget(new PathDropTarget(on_window));
  ui_.max_files_spin->SetDropTarget(new PathDropTarget(on_window));
  ui_.output_dir_ctrl->SetDropTarget(new PathDropTarget(
      [this](const std::vector<fs::path>& paths) { return drop_on_output(paths); }));
}

bool ImageConverter::refuse_drop_during_run() {
  if (!model_.run_in_progress()) return false;
  hold_status("Drop refused: a conversion is in progress");
  return true;
}

bool ImageConverter::drop_on_window(const std::vector<fs::path>& paths) {
  if (refuse_drop_during_run()) return false;
  std::vector<fs::path> folders, images;
  std::size_t others = 0;
  for (const fs::path& path : paths) {
    if (is_folder(path))
      folders.push_back(path);
    else if (has_single_file_image_extension(path))
      images.push_back(path);
    else
      ++others;
  }

  if (!images.empty()) {
    // Image files win over folders dropped with them.
    if (images.size() == 1)
      open_input_path(images.front());
    else
      use_input_files(images);
    const std::size_t passed_over = others + folders.size();
    if (passed_over > 0)
      set_line(ui_.status_label, "Passed over " + items(passed_over) + " that " +
                                     (passed_over == 1 ? "is not an image" : "are not images"));
    return true;
  }
  if (!folders.empty()) {
    open_input_path(folders.front());
    // The scan's last status line says what else the drop held.
    const std::size_t passed_over = others + folders.size() - 1;
    if (passed_over > 0) scan_note_ = "passed over " + items(passed_over) + " besides the folder";
    return true;
  }
  if (others > 0)
    set_line(ui_.status_label, "Passed over " + items(others) + " that " +
                                   (others == 1 ? "is not an image" : "are not images"));
  return false;
}

bool ImageConverter::drop_on_output(const std::vector<fs::path>& paths) {
  if (refuse_drop_during_run()) return false;
  for (const fs::path& path : paths) {
    if (is_folder(path)) {
      use_output_dir(path);
      return true;
    }
  }
  set_line(ui_.status_label,
           "Passed over " + items(paths.size()) + ": only a folder can be the output folder");
  return false;
}

void ImageConverter::use_input_files(const std::vector<fs::path>& files) {
  if (model_.input_mode != InputMode::SingleFile) {
    ui_.input_type->SetSelection(1);
    wxCommandEvent changed(wxEVT_RADIOBOX, ui_.input_type->GetId());
    changed.SetInt(1);
    on_input_type_change(changed);
  }
  supersede_scan();
  model_.input_path = files.front();
  ui_.input_path_ctrl->SetValue(display_text(files.front()) +
                                wxString::Format(" and %zu more", files.size() - 1));
  // Several files are no one input to choose again at the next start.
  remember_input({});
  ui_.file_list_panel->clear();
  for (const fs::path& file : files) ui_.file_list_panel->add_file(file, "");
  ui_.file_list_panel->render_files();
  update_file_paths();
}

}  // namespace velmora
