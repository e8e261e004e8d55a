// A splitter whose sash the window keeps within limits: where it sits when
// the splitter is laid out, how far the user may drag it, and where the user
// dropped it.
#pragma once

#include <functional>

#include <wx/splitter.h>

namespace velmora {

class PaneSplitter : public wxSplitterWindow {
 public:
  PaneSplitter(wxWindow* parent, long style);

  // The sash position for the splitter's present size, given the position
  // it would otherwise take. Asked before every layout of the two panes,
  // never while the user drags the sash. Unset: the sash stays.
  std::function<int(int current)> placement;
  // The position the sash takes when the user drags it to `position`.
  std::function<int(int position)> limit;
  // Told where the user dropped the sash (the mouse button released).
  std::function<void(int position)> dropped;

  int OnSashPositionChanging(int position) override;
  void SizeWindows() override;
};

}  // namespace velmora
