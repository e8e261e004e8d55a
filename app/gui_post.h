// Posting work from background threads to the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace velmora {

// Posts calls to the GUI thread with CallAfter on behalf of one window. The
// window is held through a weak reference, made on the GUI thread when the
// poster is built; a call that runs after the window has been destroyed is
// dropped. A poster may be copied to and used from any thread.
class GuiPoster {
 public:
  GuiPoster() = default;
  explicit GuiPoster(wxWindow* window) : state_(std::make_shared<State>(window)) {}

  void post(std::function<void()> fn) const {
    if (!state_ || !wxTheApp) return;
    auto state = state_;
    wxTheApp->CallAfter([state, fn = std::move(fn)] {
      if (state->alive()) fn();
    });
  }

  // Marks the window gone ahead of its destruction (GUI thread only), for
  // windows that stop their jobs in their close handler.
  void detach() const {
    if (state_) state_->window = nullptr;
  }

  bool window_alive() const { return state_ && state_->alive(); }

 private:
  struct State {
    explicit State(wxWindow* w) : window(w) {}
    bool alive() const {
      wxWindow* w = window;
      return w != nullptr && !w->IsBeingDeleted();
    }
    wxWeakRef<wxWindow> window;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velmora
