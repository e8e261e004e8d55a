/*
 * Builds the prompt in the constructor and leads its buttons, Escape and the close box into
 * answer(), which hides the window and hands the choice and the state of the check box to the
 * callback. answered_ lets the first of them through and drops any that follow. Nothing here
 * destroys the dialog.
 */
#include "conversion/clash_dialog.h"

#include <utility>

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/dialog_support.h"
#include "app/look.h"

namespace velmora {

namespace {

// The buttons' labels, in the order of ClashAnswer.
constexpr const char* ANSWER_LABELS[] = {"Overwrite", "Skip", "Rename"};

}  // namespace

ClashDialog::ClashDialog(wxWindow* parent, const wxString& question, AnswerFn on_answer)
    : wxDialog(parent, wxID_ANY, "File Already Exists"), on_answer_(std::move(on_answer)) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(this, wxID_ANY,
                              wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)),
           0, wxALL, 10);
  auto* text = new wxStaticText(this, wxID_ANY, question);
  text->SetForegroundColour(get_system_text_color());
  text->Wrap(FromDIP(420));
  top->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 10);
  sizer->Add(top, 0, wxEXPAND);

  for_the_rest = new wxCheckBox(this, wxID_ANY, "Do the same for the rest of this run");
  if (!IS_MAC) for_the_rest->SetForegroundColour(get_system_text_color());
  sizer->Add(for_the_rest, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The index doubles as the enum value: i = 2 gives the label "Rename" and ClashAnswer::Rename,
    // so labels, enum and buttons must keep one order.
    const auto choice = static_cast<ClashAnswer>(i);
    buttons[i] = new wxButton(this, wxID_ANY, ANSWER_LABELS[i]);
    buttons[i]->Bind(wxEVT_BUTTON, [this, choice](wxCommandEvent&) { answer(choice); });
    row->Add(buttons[i], 0, wxALL, 5);
  }
  sizer->Add(row, 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(sizer);

  wxButton* rename = buttons[static_cast<std::size_t>(ClashAnswer::Rename)];
  rename->SetDefault();
  rename->SetFocus();
  press_on_enter(*this, rename->GetId());
  Bind(wxEVT_CHAR_HOOK, &ClashDialog::on_char_hook, this);
  // The event is not skipped, so wxDialog's own close handling does not run and the window is only
  // hidden.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { answer(ClashAnswer::Skip); });
  centre_over_parent(*this);
}

void ClashDialog::on_char_hook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    answer(ClashAnswer::Skip);
    return;
  }
  // Without this, no other key would reach the focused control.
  event.Skip();
}

void ClashDialog::answer(ClashAnswer choice) {
  if (answered_) return;
  answered_ = true;
  Hide();
  // Comes last, so that no member is touched once the dialog's owner has the answer.
  if (on_answer_) on_answer_(ClashReply{choice, for_the_rest->GetValue()});
}

}  // namespace velmora
