#include "app/dialog_support.h"

#include <algorithm>

#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/textctrl.h>

namespace velmora {

wxRect usable_screen(const wxWindow* window) {
  const int found = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
  return wxDisplay(found == wxNOT_FOUND ? 0u : static_cast<unsigned>(found)).GetClientArea();
}

namespace {

// Where a window of `size` lies centred over `parent` (over the screen when
// there is none), moved as little as needed to be inside the screen.
wxPoint centred_over(const wxWindow* parent, const wxSize& size) {
  const wxRect screen = usable_screen(parent);
  const wxRect over = parent ? parent->GetScreenRect() : screen;
  const wxPoint at(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
  return wxPoint(std::max(screen.x, std::min(at.x, screen.GetRight() + 1 - size.x)),
                 std::max(screen.y, std::min(at.y, screen.GetBottom() + 1 - size.y)));
}

}  // namespace

void centre_over_parent(wxDialog& dialog) {
  // The size the dialog was built at: once shown, GTK reports only its
  // frame's size (4 x 26) for a while when a resizable dialog of the same
  // kind was shown before.
  const wxSize size = dialog.GetSize();
  dialog.Move(centred_over(dialog.GetParent(), size));
  dialog.Bind(wxEVT_SHOW, [&dialog, size](wxShowEvent& event) {
    event.Skip();
    // Once the window manager has taken the window: a call queued on the
    // dialog goes with it if it is destroyed first.
    if (event.IsShown())
      dialog.CallAfter([&dialog, size] { dialog.Move(centred_over(dialog.GetParent(), size)); });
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
