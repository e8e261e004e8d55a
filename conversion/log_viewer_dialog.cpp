#include "conversion/log_viewer_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "app/dialog_support.h"
#include "app/look.h"

namespace velmora {

ConversionLogDialog::ConversionLogDialog(wxWindow* parent, const wxString& text)
    : wxDialog(parent, wxID_ANY, "Conversion Log", wxDefaultPosition, wxSize(600, 400)) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  text_ctrl = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY);
  text_ctrl->SetBackgroundColour(get_system_bg_color());
  text_ctrl->SetForegroundColour(get_system_text_color());
  sizer->Add(text_ctrl, 1, wxEXPAND | wxALL, 10);
  auto* close = new wxButton(this, wxID_CLOSE);
  sizer->Add(close, 0, wxALIGN_CENTER | wxALL, 10);
  SetSizer(sizer);

  // Close (and Escape) only end the modal loop; whoever showed the dialog
  // destroys it.
  SetEscapeId(wxID_CLOSE);
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Enter closes it too, also from the log's text, which takes no typing.
  close->SetDefault();
  press_on_enter(*this, wxID_CLOSE);
  centre_over_parent(*this);
}

}  // namespace velmora
