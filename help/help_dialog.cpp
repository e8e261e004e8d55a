#include "help/help_dialog.h"

#include <wx/font.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/dialog_support.h"
#include "app/look.h"
#include "help/help_texts.h"

namespace velmora {

HelpDialog::HelpDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Help - Image Converter", wxDefaultPosition, wxSize(750, 650)) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* header = new wxPanel(this);
  header->SetBackgroundColour(COLORS.primary);
  auto* header_sizer = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(header, wxID_ANY, wxEmptyString);
  title->SetLabelText("Help & Documentation");  // "&" is shown, not a mnemonic
  title->SetFont(wxFont(wxFontInfo(18).Bold()));
  title->SetForegroundColour(wxColour(255, 255, 255));
  header_sizer->Add(title, 0, wxALIGN_CENTER | wxALL, 15);
  header->SetSizer(header_sizer);
  sizer->Add(header, 0, wxEXPAND);

  notebook = new wxNotebook(this, wxID_ANY);
  notebook->SetBackgroundColour(get_system_bg_color());
  notebook->AddPage(create_getting_started_tab(notebook), "Getting Started");
  notebook->AddPage(create_settings_help_tab(notebook), "Settings Guide");
  notebook->AddPage(create_features_help_tab(notebook), "Features");
  // wxNotebook has no per-tab text colour; the tabs keep the theme's colours.
  sizer->Add(notebook, 1, wxEXPAND | wxALL, 10);

  SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &HelpDialog::on_close, this);
  // The dialog has no Cancel button for the toolkit to press on Escape.
  Bind(wxEVT_CHAR_HOOK, &HelpDialog::on_char_hook, this);
  centre_over_parent(*this);
}

wxPanel* HelpDialog::create_text_tab(wxWindow* parent, const std::string& text_utf8,
                                     int point_size) {
  auto* panel = new wxPanel(parent);
  panel->SetBackgroundColour(get_system_bg_color());
  auto* panel_sizer = new wxBoxSizer(wxVERTICAL);

  // Made at its minimum size, so that it is never smaller than its scroll
  // bars (GTK refuses the negative sizes they would get) before the dialog
  // is first laid out.
  const wxSize scrolled_size(700, 500);
  auto* scrolled = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, scrolled_size);
  scrolled->SetScrollRate(10, 10);
  auto* scrolled_sizer = new wxBoxSizer(wxVERTICAL);

  auto* text = new wxTextCtrl(scrolled, wxID_ANY, wxString::FromUTF8(text_utf8), wxDefaultPosition,
                              wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  text->SetBackgroundColour(get_system_bg_color());
  text->SetForegroundColour(get_system_text_color());
  text->SetFont(wxFont(wxFontInfo(point_size)));
  // Open each page at its first line (the caret would otherwise sit after
  // the text and the view would start at the end).
  text->SetInsertionPoint(0);
  text->ShowPosition(0);
  scrolled_sizer->Add(text, 1, wxEXPAND | wxALL, 10);

  scrolled->SetSizer(scrolled_sizer);
  scrolled->SetMinSize(scrolled_size);
  panel_sizer->Add(scrolled, 1, wxEXPAND | wxALL, 5);
  panel->SetSizer(panel_sizer);
  return panel;
}

wxPanel* HelpDialog::create_getting_started_tab(wxWindow* parent) {
  return create_text_tab(parent, getting_started_text(), 10);
}

wxPanel* HelpDialog::create_settings_help_tab(wxWindow* parent) {
  return create_text_tab(parent, settings_guide_text(), 9);
}

wxPanel* HelpDialog::create_features_help_tab(wxWindow* parent) {
  return create_text_tab(parent, features_text(), 9);
}

void HelpDialog::on_char_hook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    if (IsModal()) EndModal(wxID_CANCEL);
    return;
  }
  event.Skip();
}

void HelpDialog::on_close(wxCloseEvent&) {
  // The window is destroyed by whoever ran it, once its modal loop is over.
  if (IsModal())
    EndModal(wxID_CANCEL);
  else
    Hide();
}

}  // namespace velmora
