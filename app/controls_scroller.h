// The scrolled panel that holds the controls above the preview. It scrolls
// a control into view when the keyboard moves the focus onto it (Tab), and
// never when the focus comes back with the window or after a drop, or
// follows a click: a click acts on what lay under the pointer when it was
// pressed, and the panel stays where the user scrolled it. The mouse wheel
// scrolls the panel also over a slider, number field or list, which take it
// only once they have the focus: scrolling past the quality slider left it
// changed. GUI thread only.
#pragma once

#include <wx/scrolwin.h>

namespace velmora {

class ControlsScroller : public wxScrolledWindow {
 public:
  explicit ControlsScroller(wxWindow* parent);

  // The key being handled moves the focus (the window's key hook calls it
  // for Tab); it counts until the key's events have been handled.
  void focus_moves_by_keyboard();

  // The panel's sliders, number fields and lists, made until now, pass the
  // wheel to the panel while they do not have the focus.
  void scroll_over_value_controls();

 protected:
  bool ShouldScrollToChildOnFocus(wxWindow* child) override;

 private:
  // Scrolls so that the control with the focus is in view.
  void show_focused_control();
  void scroll_by_wheel(const wxMouseEvent& event);

  bool by_keyboard_ = false;
};

}  // namespace velmora
