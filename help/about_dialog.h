// The About window: name and version in a coloured header, a description,
// the feature list and the maker's credit and contact lines.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/scrolwin.h>

namespace velmora {

// Contact line of the About window.
extern const char* const ABOUT_CONTACT_LINE;
// The description, and the feature lines in the order shown (UTF-8); the
// lists of formats in them are those of the format table.
extern const char* const ABOUT_DESCRIPTION;
std::vector<std::string> about_features();

class AboutDialog : public wxDialog {
 public:
  explicit AboutDialog(wxWindow* parent);

  void on_ok_click(wxCommandEvent& event);
  void on_char_hook(wxKeyEvent& event);
  void on_close(wxCloseEvent& event);

  wxScrolledWindow* content = nullptr;
};

}  // namespace velmora
