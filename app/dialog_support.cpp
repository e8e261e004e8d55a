#include "app/dialog_support.h"

#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/textctrl.h>

namespace velmora {

void centre_over_parent(wxDialog& dialog) {
  dialog.CentreOnParent();
  dialog.Bind(wxEVT_SHOW, [&dialog](wxShowEvent& event) {
    event.Skip();
    // Once the window manager has taken the window: a call queued on the
    // dialog goes with it if it is destroyed first.
    if (event.IsShown()) dialog.CallAfter([&dialog] { dialog.CentreOnParent(); });
  });
}

bool enter_presses_default(const wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER) return false;
  if (event.GetModifiers() != wxMOD_NONE) return false;
  const wxWindow* focus = wxWindow::FindFocus();
  if (dynamic_cast<const wxAnyButton*>(focus)) return false;
  if (const auto* text = dynamic_cast<const wxTextCtrl*>(focus))
    return !(text->IsMultiLine() && text->IsEditable());
  return true;
}

void press_on_enter(wxDialog& dialog, int id) {
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, id](wxKeyEvent& event) {
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
    if (!button || !button->IsEnabled() || !enter_presses_default(event)) {
      event.Skip();
      return;
    }
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  });
}

}  // namespace velmora
