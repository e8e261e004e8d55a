// The "Conversion Log" window: the lines of the latest run in a read-only
// text box, with a Close button.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace velmora {

class ConversionLogDialog : public wxDialog {
 public:
  // `text` is the log's lines joined with "\n".
  ConversionLogDialog(wxWindow* parent, const wxString& text);

  wxTextCtrl* text_ctrl = nullptr;
};

}  // namespace velmora
