#include "app/controls_scroller.h"

#include <algorithm>
#include <vector>

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

#include "app/look.h"

namespace velmora {

ControlsScroller::ControlsScroller(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
  // Vertically only: the fields narrow instead of anything scrolling sideways.
  SetScrollRate(0, 20);
  SetBackgroundColour(get_system_bg_color());
  // The toolkit scrolls the panel's own child into view, which for a
  // control inside a box of its own (the Output Shape box) can leave the
  // control itself out of view: once it has, the control is scrolled in.
  Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
    event.Skip();
    if (by_keyboard_) show_focused_control();
  });
}

void ControlsScroller::show_focused_control() {
  wxWindow* focus = wxWindow::FindFocus();
  if (!focus || focus == this || !IsDescendant(focus)) return;
  const wxRect shown(ClientToScreen(wxPoint(0, 0)), GetClientSize());
  const wxRect control = focus->GetScreenRect();
  int step_x = 0, step_y = 0, x = 0, y = 0;
  GetScrollPixelsPerUnit(&step_x, &step_y);
  GetViewStart(&x, &y);
  if (step_y <= 0) return;
  // Whole steps, with the control's border (5 pixels) in view too.
  if (control.GetBottom() + 5 > shown.GetBottom())
    Scroll(-1, y + (control.GetBottom() + 5 - shown.GetBottom() + step_y - 1) / step_y);
  else if (control.y - 5 < shown.y)
    Scroll(-1, std::max(0, y - (shown.y - (control.y - 5) + step_y - 1) / step_y));
}

void ControlsScroller::focus_moves_by_keyboard() {
  if (by_keyboard_) return;
  by_keyboard_ = true;
  CallAfter([this] { by_keyboard_ = false; });
}

void ControlsScroller::scroll_over_value_controls() {
  const auto takes_values = [](wxWindow* w) {
    return dynamic_cast<wxSlider*>(w) || dynamic_cast<wxSpinCtrl*>(w) ||
           dynamic_cast<wxSpinCtrlDouble*>(w) || dynamic_cast<wxChoice*>(w) ||
           dynamic_cast<wxComboBox*>(w);
  };
  std::vector<wxWindow*> pending(GetChildren().begin(), GetChildren().end());
  while (!pending.empty()) {
    wxWindow* w = pending.back();
    pending.pop_back();
    if (takes_values(w)) {
      w->Bind(wxEVT_MOUSEWHEEL, [this, w](wxMouseEvent& event) {
        wxWindow* focus = wxWindow::FindFocus();
        if (focus && (focus == w || w->IsDescendant(focus)))
          event.Skip();
        else
          scroll_by_wheel(event);
      });
    }
    pending.insert(pending.end(), w->GetChildren().begin(), w->GetChildren().end());
  }
}

void ControlsScroller::scroll_by_wheel(const wxMouseEvent& event) {
  if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() == 0) return;
  int x = 0, y = 0;
  GetViewStart(&x, &y);
  const int lines = event.GetWheelRotation() * event.GetLinesPerAction() / event.GetWheelDelta();
  Scroll(-1, std::max(0, y - lines));
}

bool ControlsScroller::ShouldScrollToChildOnFocus(wxWindow*) { return by_keyboard_; }

}  // namespace velmora
