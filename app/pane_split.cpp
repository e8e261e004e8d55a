// How the window's panes share its space: the file list beside the right
// pane, and in the right pane the controls above a sash and the preview
// below it.
#include "app/pane_split.h"

#include <algorithm>
#include <climits>

#include <wx/gbsizer.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include "app/image_converter.h"
#include "app/look.h"
#include "browser/image_preview_panel.h"

namespace velmora {

namespace {

// The border around the controls panel, and around the "Image Preview" box
// (less, so that more of the picture shows in a short window).
constexpr int PANE_BORDER = 10;
constexpr int PREVIEW_BORDER = 5;
// Neither pane of the right pane gets less than this: enough for the
// controls panel's scroll bar and for the preview box's frame and caption.
// The window keeps the preview its own minimum besides (placement below).
constexpr int RIGHT_PANE_MIN = 60;

}  // namespace

PaneSplitter::PaneSplitter(wxWindow* parent, long style)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style) {}

int PaneSplitter::OnSashPositionChanging(int position) {
  int chosen = wxSplitterWindow::OnSashPositionChanging(position);
  if (chosen < 0) return chosen;  // refused
  if (limit) chosen = AdjustSashPosition(limit(chosen));
  // While the button is held the splitter is dragging; the call after it is
  // released carries the final position.
  if (m_dragMode != wxSPLIT_DRAG_DRAGGING && dropped) dropped(chosen);
  return chosen;
}

void PaneSplitter::SizeWindows() {
  if (placement && IsSplit() && m_dragMode != wxSPLIT_DRAG_DRAGGING && GetWindowSize() > 0) {
    // A position asked for earlier that the splitter could not take yet
    // (it was too small) is the one it would otherwise take.
    const int current = m_requestedSashPosition != INT_MAX
                            ? ConvertSashPosition(m_requestedSashPosition)
                            : m_sashPosition;
    const int chosen = placement(current);
    if (chosen != current) {
      m_requestedSashPosition = INT_MAX;
      DoSetSashPosition(chosen);
    }
  }
  wxSplitterWindow::SizeWindows();
}

int controls_pane_height(int wanted, int content, int first_rows, int preview_min, int total) {
  const int most = total - preview_min;  // what leaves the preview its minimum
  if (most >= first_rows) return std::clamp(wanted > 0 ? wanted : content, first_rows, most);
  // Too short for both: the preview keeps its minimum while the controls
  // keep CONTROLS_LEAST (they scroll to the rest), then the controls come
  // first.
  return std::min(total, std::max(most, std::min(first_rows, CONTROLS_LEAST)));
}

wxSplitterWindow* ImageConverter::create_right_pane(wxWindow* parent) {
  const wxColour background = get_system_bg_color();
  auto* splitter = new PaneSplitter(parent, wxSP_LIVE_UPDATE | wxSP_3DSASH);
  splitter->SetBackgroundColour(background);
  // The controls keep their height when the window grows; the preview takes
  // the change.
  splitter->SetSashGravity(0.0);
  splitter->SetMinimumPaneSize(RIGHT_PANE_MIN);
  ui_.preview_splitter = splitter;

  auto* top = new wxPanel(splitter);
  top->SetBackgroundColour(background);
  auto* top_sizer = new wxBoxSizer(wxVERTICAL);
  ui_.controls_panel = create_controls_panel(top);
  top_sizer->Add(ui_.controls_panel, 1, wxEXPAND | wxALL, PANE_BORDER);
  top->SetSizer(top_sizer);

  auto* bottom = new wxPanel(splitter);
  bottom->SetBackgroundColour(background);
  auto* bottom_sizer = new wxBoxSizer(wxVERTICAL);
  auto* preview_box = new wxStaticBox(bottom, wxID_ANY, "Image Preview");
  if (!IS_MAC) preview_box->SetForegroundColour(get_system_text_color());
  auto* preview_sizer = new wxStaticBoxSizer(preview_box, wxVERTICAL);
  wxWindow* preview = create_preview_pane(preview_box);
  preview_sizer->Add(preview, 1, wxEXPAND);
  bottom_sizer->Add(preview_sizer, 1, wxEXPAND | wxALL, PREVIEW_BORDER);
  bottom->SetSizer(bottom_sizer);

  splitter->placement = [this](int) {
    const int total = ui_.preview_splitter->GetClientSize().y - ui_.preview_splitter->GetSashSize();
    return controls_pane_height(wanted_controls_height_, controls_content_height(),
                                controls_first_rows_height(), preview_pane_min_height(), total);
  };
  splitter->limit = [this](int position) {
    const int total = ui_.preview_splitter->GetClientSize().y - ui_.preview_splitter->GetSashSize();
    return controls_pane_height(std::max(1, position), controls_content_height(),
                                controls_first_rows_height(), preview_pane_min_height(), total);
  };
  splitter->dropped = [this](int position) { remember_preview_sash(position); };
  splitter->SplitHorizontally(top, bottom);
  return splitter;
}

int ImageConverter::controls_content_height() const {
  wxSizer* grid = ui_.controls_panel ? ui_.controls_panel->GetSizer() : nullptr;
  return grid ? grid->CalcMin().y + 2 * PANE_BORDER : 0;
}

int ImageConverter::controls_first_rows_height() const {
  // The first item of the panel's column: the "Input Selection" box.
  wxSizer* column = ui_.controls_panel ? ui_.controls_panel->GetSizer() : nullptr;
  if (!column || column->GetItemCount() == 0) return 0;
  return column->GetItem(std::size_t{0})->CalcMin().y + 2 * PANE_BORDER;
}

int ImageConverter::preview_pane_min_height() const {
  wxWindow* bottom = ui_.preview_splitter ? ui_.preview_splitter->GetWindow2() : nullptr;
  return bottom && bottom->GetSizer() ? bottom->GetSizer()->CalcMin().y : 0;
}

void ImageConverter::place_preview_sash() {
  if (ui_.preview_splitter) ui_.preview_splitter->SizeWindows();
}

void ImageConverter::remember_preview_sash(int height) {
  wanted_controls_height_ = height;
  remember_settings({{setting::preview_sash_position.key, height}});
}

int ImageConverter::right_pane_min_width() const {
  wxSizer* grid = ui_.controls_panel ? ui_.controls_panel->GetSizer() : nullptr;
  if (!grid) return 0;
  return grid->CalcMin().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, ui_.controls_panel) +
         2 * PANE_BORDER;
}

int ImageConverter::file_list_width(int current) const {
  if (!ui_.splitter) return current;
  const int most =
      ui_.splitter->GetClientSize().x - ui_.splitter->GetSashSize() - right_pane_min_width();
  return std::max(ui_.splitter->GetMinimumPaneSize(), std::min(current, most));
}

}  // namespace velmora
