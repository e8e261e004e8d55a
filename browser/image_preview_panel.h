// The preview below the controls: a reduced picture of the selected image, or
// a caption when there is nothing to show.
#pragma once

#include <filesystem>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace velmora {

class ImagePreviewPanel : public wxPanel {
 public:
  explicit ImagePreviewPanel(wxWindow* parent);

  // Shows the image at `image_path` reduced to fit 400 x 300; a file that
  // cannot be shown leaves "Preview not available" and the reason in the
  // caption. Never throws.
  void show_image(const std::filesystem::path& image_path);
  // Back to "No image selected".
  void clear();

  wxBoxSizer* sizer = nullptr;
  wxStaticBitmap* preview_bitmap = nullptr;
  wxStaticText* label = nullptr;

 private:
  void show_caption(const wxString& text);
  // Breaks the caption into lines as wide as the panel leaves it.
  void wrap_caption();

  wxString caption_;  // the caption as given, without the breaks of its wrapping
};

}  // namespace velmora
