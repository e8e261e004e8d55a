/*
 * Builds the About window once, in the constructor, from fixed texts and a feature list whose
 * format names and count are taken from the imaging library. The constructor stacks three rows in
 * one vertical sizer: header band, scrolling content, OK button. Two local helpers make the titled
 * groups of the content and the labels inside them. Afterwards only three handlers run; OK, Escape
 * and the window's close box each end the modal loop, and the result code tells OK from the other
 * two.
 */
#include "help/about_dialog.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/dialog_support.h"
#include "app/look.h"
#include "imaging/formats.h"
#include "settings/program_info.h"

namespace velmora {

const char* const ABOUT_CONTACT_LINE =
    "Website: https://velmora-imaging.org | Email: support@velmora-imaging.org";

// Reaches its label as a plain char string, which wxWidgets converts by the current locale, so
// keep it ASCII. The feature lines hold check marks and go through FromUTF8 instead.
const char* const ABOUT_DESCRIPTION =
    "A powerful and professional image conversion tool designed for batch processing and format "
    "conversion. Convert images between multiple formats with advanced features including "
    "duplicate "
    "detection, folder structure management, and memory-efficient processing.";

std::vector<std::string> about_features() {
  using imaging::joined_names;
  // One list supplies both the number and the names in the first line, so the two cannot disagree.
  const std::vector<std::string_view> written = imaging::output_format_names();
  return {
      // "Convert between 8 formats (PNG, ..., AVIF)", and "Also reads HEIC and
      // HEIF images": the formats that are read only.
      "\u2713 Convert between " + std::to_string(written.size()) + " formats (" +
          joined_names(written, ", ", ", ") + ")",
      "\u2713 Also reads " + joined_names(imaging::input_format_names(true), ", ", " and ") +
          " images",
      "\u2713 Batch processing with real-time progress tracking",
      "\u2713 Intelligent duplicate image detection and removal",
      "\u2713 Maintain original folder structure in output",
      "\u2713 Customizable quality settings for " +
          joined_names(imaging::output_format_names(true), "/", "/"),
      "\u2713 Advanced file filtering (size, hidden files, etc.)",
      "\u2713 Memory-efficient processing for thousands of files",
      "\u2713 Hierarchical file tree with expand/collapse",
      "\u2713 Image preview with zoom functionality",
      "\u2713 Comprehensive settings and configuration options",
  };
}

namespace {

// A group of the content area: a static box with a vertical sizer, added to
// `parent_sizer`. The texts of the group are children of the box.
wxStaticBoxSizer* add_group(wxWindow* parent, wxSizer* parent_sizer, const wxString& label) {
  auto* box = new wxStaticBox(parent, wxID_ANY, label);
  if (!IS_MAC) box->SetForegroundColour(get_system_text_color());
  // The sizer takes over the box, and parent_sizer takes over the sizer in turn, so the caller
  // frees neither.
  auto* box_sizer = new wxStaticBoxSizer(box, wxVERTICAL);
  parent_sizer->Add(box_sizer, 0, wxEXPAND | wxALL, 10);
  return box_sizer;
}

// Only creates the label; the caller adds it to the group with borders of its own. The font is set
// here, before any Wrap call, because wrapping measures the text in the current font.
wxStaticText* group_text(wxStaticBoxSizer* group, const wxString& text, int point_size) {
  auto* label = new wxStaticText(group->GetStaticBox(), wxID_ANY, text);
  label->SetForegroundColour(get_system_text_color());
  label->SetFont(wxFont(wxFontInfo(point_size)));
  return label;
}

}  // namespace

AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString("About ") + wxString::FromUTF8(SOFTWARE_NAME),
               wxDefaultPosition, wxSize(600, 550), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const wxColour white(255, 255, 255);

  // Header band.
  auto* header = new wxPanel(this);
  header->SetBackgroundColour(COLORS.primary);
  header->SetMinSize(wxSize(0, 120));
  auto* header_sizer = new wxBoxSizer(wxVERTICAL);
  header_sizer->Add(0, 15);
  auto* name = new wxStaticText(header, wxID_ANY, wxString::FromUTF8(SOFTWARE_NAME));
  name->SetFont(wxFont(wxFontInfo(28).Bold()));
  name->SetForegroundColour(white);
  header_sizer->Add(name, 0, wxALIGN_CENTER | wxTOP, 10);
  auto* version = new wxStaticText(header, wxID_ANY, wxString("Version ") + VERSION);
  version->SetFont(wxFont(wxFontInfo(11)));
  version->SetForegroundColour(white);
  header_sizer->Add(version, 0, wxALIGN_CENTER | wxTOP, 8);
  header_sizer->Add(0, 15);
  header->SetSizer(header_sizer);
  sizer->Add(header, 0, wxEXPAND);

  // Content: scrolls vertically only.
  content = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
  // A horizontal rate of 0 turns sideways scrolling off; vertically one scroll step is 20 pixels.
  content->SetScrollRate(0, 20);
  content->SetBackgroundColour(get_system_bg_color());
  content->SetMinSize(wxSize(580, 300));
  auto* content_sizer = new wxBoxSizer(wxVERTICAL);

  wxStaticBoxSizer* description = add_group(content, content_sizer, "Description");
  wxStaticText* description_text = group_text(description, ABOUT_DESCRIPTION, 10);
  // The breaks are fixed here and do not follow a later resize. From the 580 minimum width, the
  // group's and the label's borders of 10 a side leave 540, so 520 fits with 20 to spare for the
  // frame.
  description_text->Wrap(520);
  description->Add(description_text, 0, wxALL | wxEXPAND, 10);

  wxStaticBoxSizer* features = add_group(content, content_sizer, "Key Features");
  for (const std::string& line : about_features())
    features->Add(group_text(features, wxString::FromUTF8(line), 9), 0, wxLEFT | wxTOP | wxRIGHT,
                  8);
  // The lines have no border below them: the last one needs room of its own
  // above the box's frame, or its descenders are cut.
  features->AddSpacer(8);

  wxStaticBoxSizer* information = add_group(content, content_sizer, "Information");
  information->Add(group_text(information, wxString::FromUTF8(CREDIT_LINE), 9), 0,
                   wxALIGN_CENTER | wxALL, 8);
  information->Add(group_text(information, ABOUT_CONTACT_LINE, 9), 0,
                   wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);

  content_sizer->Add(0, 10);
  content->SetSizer(content_sizer);
  // Proportion 1 gives this row all spare height when the window is resized; header and buttons,
  // at 0, keep theirs.
  sizer->Add(content, 1, wxEXPAND | wxALL, 5);

  // Button row.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  ok->SetMinSize(wxSize(100, 35));
  // The handler does not skip the event, so it replaces wxDialog's own handling of wxID_OK.
  ok->Bind(wxEVT_BUTTON, &AboutDialog::on_ok_click, this);
  buttons->Add(ok, 0, wxALL, 10);
  sizer->Add(buttons, 0, wxALIGN_CENTER);

  // No Fit follows, so the 600 x 550 passed to the base class stands and the rows are laid out
  // inside it.
  SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &AboutDialog::on_close, this);
  Bind(wxEVT_CHAR_HOOK, &AboutDialog::on_char_hook, this);
  // Enter presses OK, wherever the focus is.
  ok->SetDefault();
  press_on_enter(*this, wxID_OK);
  centre_over_parent(*this);
}

// EndModal is valid only while a modal loop runs, hence the test, here and in the other handlers.
void AboutDialog::on_ok_click(wxCommandEvent&) {
  if (IsModal()) EndModal(wxID_OK);
}

void AboutDialog::on_char_hook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    if (IsModal()) EndModal(wxID_CANCEL);
    return;
  }
  // Without Skip every other key would stop here and never reach the focused control.
  event.Skip();
}

// Never destroys the window: shown without a modal loop it is only hidden, and the object remains
// for its owner.
void AboutDialog::on_close(wxCloseEvent&) {
  if (IsModal())
    EndModal(wxID_CANCEL);
  else
    Hide();
}

}  // namespace velmora
