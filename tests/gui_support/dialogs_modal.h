// Drives modal dialogs in window tests: while some code runs a modal loop,
// a timer finds the dialog and acts on it (ends it, presses a key, ...).
// If no dialog turns up or the loop does not end in time, every modal
// dialog is cancelled so the test fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "gui_support/gui_test.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

namespace velmora::testing {

// Keeps the stack of dialogs that are being shown modally. Every modal
// dialog of the toolkit (file choosers included, which are not always in
// wxTopLevelWindows) passes through a modal dialog hook.
class ModalStack : public wxModalDialogHook {
 public:
  static ModalStack& instance() {
    static ModalStack* stack = [] {
      auto* s = new ModalStack;
      s->Register();
      return s;
    }();
    return *stack;
  }
  wxDialog* top() const {
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
      if ((*it)->IsModal()) return *it;
    return nullptr;
  }

 protected:
  int Enter(wxDialog* dialog) override {
    dialogs_.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
      if (*it == dialog) {
        dialogs_.erase(std::next(it).base());
        break;
      }
  }

 private:
  std::vector<wxDialog*> dialogs_;
};

// The innermost modal dialog that is showing, or nullptr.
inline wxDialog* active_modal_dialog() { return ModalStack::instance().top(); }

class ModalDriver : public wxTimer {
 public:
  using Action = std::function<void(wxDialog*)>;

  // `actions` are applied in turn, each to the modal dialog that is showing
  // when it is due (a new dialog each time, or the same one again).
  explicit ModalDriver(std::vector<Action> actions, int timeout_ms = 15000)
      : actions_(std::move(actions)), timeout_(timeout_ms) {}

  // Runs `open` (which returns when its modal loop is over) while the actions
  // are applied. True when every action found its dialog in time.
  bool run(const std::function<void()>& open) {
    ModalStack::instance();
    start_ = std::chrono::steady_clock::now();
    Start(30);
    open();
    Stop();
    return next_ == actions_.size() && !timed_out_;
  }

  std::vector<wxDialog*> seen;  // the dialog each action was applied to

  void Notify() override {
    if (busy_) return;
    busy_ = true;
    wxDialog* d = active_modal_dialog();
    if (std::chrono::steady_clock::now() - start_ > std::chrono::milliseconds(timeout_)) {
      timed_out_ = true;
      while ((d = active_modal_dialog())) d->EndModal(wxID_CANCEL);
    } else if (d && next_ < actions_.size()) {
      seen.push_back(d);
      actions_[next_++](d);
    }
    busy_ = false;
  }

 private:
  std::vector<Action> actions_;
  int timeout_;
  size_t next_ = 0;
  bool busy_ = false;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Runs `open` and applies `action` to the dialog it shows.
inline bool with_modal(const std::function<void()>& open, ModalDriver::Action action,
                       wxDialog** seen = nullptr) {
  ModalDriver driver({std::move(action)});
  bool ok = driver.run(open);
  if (seen) *seen = driver.seen.empty() ? nullptr : driver.seen.front();
  return ok;
}

// Runs the event loop and the idle processing (which deletes windows whose
// destruction was scheduled) until `done` holds or `timeout_ms` has passed.
inline bool pump_idle_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    pump_events(5);
    if (wxTheApp) wxTheApp->ProcessIdle();
  }
  return done();
}

// Sends Escape to a dialog the way the keyboard would reach it first.
inline void press_escape(wxDialog* d) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(d);
  d->GetEventHandler()->ProcessEvent(key);
}

// Sends Enter to a dialog the way the keyboard would reach it first.
inline void press_enter(wxDialog* d) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_RETURN;
  key.SetEventObject(d);
  d->GetEventHandler()->ProcessEvent(key);
}

// Asks a dialog to close as its close box does.
inline void press_close_box(wxDialog* d) { d->Close(); }

}  // namespace velmora::testing
