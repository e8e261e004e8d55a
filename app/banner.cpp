// The band across the top of the main window: name, version and credit in
// white on the primary colour, a picture glyph, and an accent line below. In
// a window too short for it beside the controls' first rows, the preview's
// minimum and the action bar, it shows the name and version alone, and in
// one shorter still it goes.
#include <algorithm>
#include <vector>

#include "app/image_converter.h"
#include "app/look.h"
#include "settings/program_info.h"

namespace velmora {

wxPanel* ImageConverter::create_banner() {
  const wxColour white(255, 255, 255);
  auto white_text = [&](wxWindow* parent, const wxString& text, const wxFont& font) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(font);
    label->SetForegroundColour(white);
    return label;
  };

  // The band's panels are decoration: the keyboard passes them by (a panel
  // without controls would otherwise be a stop of Tab that shows nothing).
  std::vector<wxPanel*> decorations;
  auto decoration = [&](wxWindow* parent) {
    auto* panel = new wxPanel(parent);
    panel->DisableFocusFromKeyboard();
    decorations.push_back(panel);
    return panel;
  };

  auto* banner = decoration(this);
  banner->SetBackgroundColour(COLORS.primary);
  auto* banner_sizer = new wxBoxSizer(wxVERTICAL);
  banner_sizer->Add(0, 5, 0);

  auto* content = decoration(banner);
  content->SetBackgroundColour(COLORS.primary);
  auto* content_sizer = new wxBoxSizer(wxHORIZONTAL);

  auto* text_column = new wxBoxSizer(wxVERTICAL);
  banner_.title =
      white_text(content, wxString::FromUTF8(SOFTWARE_BANNER), wxFont(wxFontInfo(24).Bold()));
  text_column->Add(banner_.title, 0, wxLEFT | wxTOP, 15);
  auto* version_row = new wxBoxSizer(wxHORIZONTAL);
  version_row->Add(white_text(content, wxString("Version ") + VERSION, wxFont(wxFontInfo(10))), 0,
                   wxLEFT | wxTOP, 5);
  text_column->Add(version_row, 0, wxLEFT, 15);
  banner_.credit = white_text(content, wxString::FromUTF8(CREDIT_LINE), wxFont(wxFontInfo(8)));
  text_column->Add(banner_.credit, 0, wxLEFT | wxTOP | wxBOTTOM, 8);
  content_sizer->Add(text_column, 1, wxEXPAND | wxALL, 10);

  auto* glyph_panel = decoration(content);
  glyph_panel->SetBackgroundColour(COLORS.primary);
  auto* glyph_sizer = new wxBoxSizer(wxVERTICAL);
  // U+1F5BC FRAME WITH PICTURE followed by the emoji presentation selector.
  glyph_sizer->Add(
      white_text(glyph_panel, wxString::FromUTF8("\U0001F5BC\uFE0F"), wxFont(wxFontInfo(40))), 0,
      wxALIGN_CENTER | wxALL, 10);
  glyph_panel->SetSizer(glyph_sizer);
  content_sizer->Add(glyph_panel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
  banner_.glyph = glyph_panel;

  content->SetSizer(content_sizer);
  banner_sizer->Add(content, 1, wxEXPAND);

  auto* separator = decoration(banner);
  separator->SetBackgroundColour(COLORS.accent);
  separator->SetMinSize(wxSize(0, 3));
  banner_sizer->Add(separator, 0, wxEXPAND);

  banner->SetSizer(banner_sizer);
  // For GTK's own order of Tab, once their texts are in: a panel takes the
  // focus again whenever a child is added.
  for (wxPanel* panel : decorations) panel->SetCanFocus(false);
  return banner;
}

void ImageConverter::show_banner(BannerSize size) {
  if (size == banner_.size) return;
  banner_.size = size;
  ui_.banner->Show(size != BannerSize::Hidden);
  const bool full = size == BannerSize::Full;
  banner_.credit->Show(full);
  banner_.glyph->Show(full);
  ui_.banner->InvalidateBestSize();
  ui_.banner->Layout();
  banner_.title->GetParent()->Layout();
}

bool ImageConverter::fit_banner() {
  if (!ui_.banner || !ui_.action_bar || !ui_.preview_splitter) return false;
  // Below the banner: the panes with their border (5 pixels above) and the
  // action bar with its own (5 above and below).
  const int action_bar =
      std::max(ui_.action_bar->GetSize().y, ui_.action_bar->GetBestSize().y) + 15;
  const int panes = controls_first_rows_height() + ui_.preview_splitter->GetSashSize() +
                    preview_pane_min_height() + 2 * ui_.splitter->GetBorderSize();
  const int room = GetClientSize().y - action_bar - panes;
  const BannerSize before = banner_.size;
  // The largest banner that leaves the rest its room.
  for (BannerSize size : {BannerSize::Full, BannerSize::Compact, BannerSize::Hidden}) {
    show_banner(size);
    if (size == BannerSize::Hidden || ui_.banner->GetBestSize().y <= room) break;
  }
  return banner_.size != before;
}

}  // namespace velmora
