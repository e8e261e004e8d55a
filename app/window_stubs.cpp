// Parts of the main window that are still being built. Each block moves to
// its own file when it is written.
#include "app/image_converter.h"

namespace velmora {

// -- controls panel --
wxWindow* ImageConverter::create_controls_panel(wxWindow* parent) { return new wxPanel(parent); }
void ImageConverter::on_quality_change(wxCommandEvent&) {}
void ImageConverter::on_input_type_change(wxCommandEvent&) {}
void ImageConverter::browse_input(wxCommandEvent&) {}
void ImageConverter::browse_output(wxCommandEvent&) {}
void ImageConverter::populate_file_list(const wxString&) {}
void ImageConverter::update_file_paths() {}
void ImageConverter::apply_settings_to_ui() {}
void ImageConverter::on_file_select(const std::filesystem::path&) {}

// -- scan --
void ImageConverter::scan_folder_with_progress(const wxString&) {}

// -- conversion --
void ImageConverter::convert_images(wxCommandEvent&) {}
void ImageConverter::cancel_conversion(wxCommandEvent&) {}
void ImageConverter::update_status(const wxString&, const wxString&, int, int, int, int) {}
void ImageConverter::show_log(wxCommandEvent&) {}

}  // namespace velmora
