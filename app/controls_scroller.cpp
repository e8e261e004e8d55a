#include "app/controls_scroller.h"

#include "app/look.h"

namespace velmora {

ControlsScroller::ControlsScroller(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
  // Vertically only: the fields narrow instead of anything scrolling sideways.
  SetScrollRate(0, 20);
  SetBackgroundColour(get_system_bg_color());
}

void ControlsScroller::focus_moves_by_keyboard() {
  if (by_keyboard_) return;
  by_keyboard_ = true;
  CallAfter([this] { by_keyboard_ = false; });
}

bool ControlsScroller::ShouldScrollToChildOnFocus(wxWindow*) { return by_keyboard_; }

}  // namespace velmora
