// Parts of the main window that are still being built. Each block moves to
// its own file when it is written.
#include "app/image_converter.h"

namespace velmora {

// -- conversion --
void ImageConverter::convert_images(wxCommandEvent&) {}
void ImageConverter::cancel_conversion(wxCommandEvent&) {}
void ImageConverter::update_status(const wxString&, const wxString&, int, int, int, int) {}
void ImageConverter::show_log(wxCommandEvent&) {}

}  // namespace velmora
