// The question of a clash under "Ask each time" (conversion/clash_question.h):
// the output's name is taken; Overwrite, Skip or Rename, and "Do the same for
// the rest of this run".
//
// It is shown without a modal loop, so that the main window's Cancel stays
// in reach while the run waits for the answer. Each way out answers once:
// the three buttons with their answer, Escape and the close box with Skip,
// which touches nothing. Enter presses Rename, the default, unless the focus
// is on another button. The answer goes to `on_answer`; whoever showed the
// dialog destroys it.
#pragma once

#include <array>
#include <functional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>

#include "conversion/clash_question.h"

namespace velmora {

class ClashDialog : public wxDialog {
 public:
  using AnswerFn = std::function<void(const ClashReply&)>;

  // `question` is the text that says which file clashes with which.
  ClashDialog(wxWindow* parent, const wxString& question, AnswerFn on_answer);

  // The answer buttons, in the order of ClashAnswer.
  std::array<wxButton*, 3> buttons{};
  wxCheckBox* for_the_rest = nullptr;

 private:
  void answer(ClashAnswer answer);
  void on_char_hook(wxKeyEvent& event);

  AnswerFn on_answer_;
  bool answered_ = false;
};

}  // namespace velmora
