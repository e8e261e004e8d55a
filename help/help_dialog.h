// The Help window: three read-only pages of text under a coloured header.
#pragma once

#include <string>

#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>

namespace velmora {

class HelpDialog : public wxDialog {
 public:
  explicit HelpDialog(wxWindow* parent);

  wxPanel* create_getting_started_tab(wxWindow* parent);
  wxPanel* create_settings_help_tab(wxWindow* parent);
  wxPanel* create_features_help_tab(wxWindow* parent);

  void on_close(wxCloseEvent& event);
  // Escape ends the dialog as its close box does; other keys go on.
  void on_char_hook(wxKeyEvent& event);

  wxNotebook* notebook = nullptr;

 private:
  // One page: a panel holding a scrolled area with a read-only, word-wrapped
  // text field in a font of `point_size` points.
  wxPanel* create_text_tab(wxWindow* parent, const std::string& text_utf8, int point_size);
};

}  // namespace velmora
