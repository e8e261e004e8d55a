// The controls panel above the preview (input, output, format, quality,
// batch limit, collision policy, the run's buttons, gauge and status lines)
// and the handling of the chosen input.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include <glib.h>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/gbsizer.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/statbox.h>

#include "app/controls_scroller.h"
#include "app/file_manager.h"
#include "app/image_converter.h"
#include "app/look.h"
#include "app/message_box.h"
#include "app/output_shape_panel.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"
#include "browser/image_preview_panel.h"
#include "imaging/formats.h"
#include "settings/settings_dialog.h"

namespace velmora {

namespace {

// "JPEG/WEBP/AVIF Quality:": the formats that the quality applies to.
wxString quality_label_text() {
  return from_utf8(imaging::joined_names(imaging::output_format_names(true), "/", "/")) +
         " Quality:";
}

wxStaticText* make_label(wxWindow* parent, const wxString& text) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->SetForegroundColour(get_system_text_color());
  return label;
}

// The status line and the detail line: as wide as the action bar, never
// wider (a long text ends in "..." and shows whole in the tooltip), one line
// high.
wxStaticText* make_status_line(wxWindow* parent, const wxString& text) {
  auto* line = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
  line->SetForegroundColour(get_system_text_color());
  line->SetMinSize(wxSize(20, line->GetCharHeight()));
  return line;
}

// A button that a conversion run shows and hides (Cancel, the log button),
// hidden for now, in a place of its own that keeps the button's room while
// it is hidden: nothing around it moves when it appears or goes. The place
// is what goes into the action bar's row (the button's parent).
wxButton* add_hidden_button(wxWindow* panel, const wxString& label, const wxSize& min_size) {
  auto* place = new wxPanel(panel);
  place->SetBackgroundColour(get_system_bg_color());
  auto* button = new wxButton(place, wxID_ANY, label);
  if (min_size != wxDefaultSize) button->SetMinSize(min_size);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(button, 1, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
  place->SetSizer(sizer);
  button->Hide();
  return button;
}

// Entry fields, combo boxes and the spin control take the system colours.
void paint_field(wxWindow* field) {
  field->SetBackgroundColour(get_system_bg_color());
  field->SetForegroundColour(get_system_text_color());
}

// A small minimum width, so that the growable column rather than the
// toolkit's default entry width decides how wide a field is, and the panel
// needs sideways scrolling only in narrow panes.
void let_shrink(wxWindow* field) { field->SetMinSize(wxSize(60, -1)); }

// A row of `grid`: the label, a read-only path field that grows with the
// column, and its Browse button. Returns the field and the button.
std::pair<wxTextCtrl*, wxButton*> add_path_row(wxWindow* parent, wxGridBagSizer* grid, int row,
                                               const wxString& label) {
  grid->Add(make_label(parent, label), wxGBPosition(row, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* field = new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxBORDER_SIMPLE);
  paint_field(field);
  let_shrink(field);
  grid->Add(field, wxGBPosition(row, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);
  auto* browse = new wxButton(parent, wxID_ANY, "Browse");
  browse->SetMinSize(wxSize(80, 28));
  grid->Add(browse, wxGBPosition(row, 2), wxDefaultSpan, wxALL, 5);
  return {field, browse};
}

}  // namespace

ControlsScroller* ImageConverter::create_controls_panel(wxWindow* parent) {
  auto* panel = new ControlsScroller(parent);
  // The boxes stand one below the other across the panel; the rows of a
  // label and its field share one grid between them, whose field column
  // takes the width the panel has. A box inside the grid would spread its
  // own width over the grid's columns and leave the fields narrow.
  auto* column = new wxBoxSizer(wxVERTICAL);
  add_input_box(panel, column);
  auto* grid = new wxGridBagSizer(10, 10);
  add_output_rows(panel, grid);
  add_limit_rows(panel, grid);
  grid->AddGrowableCol(1);
  column->Add(grid, 0, wxEXPAND | wxTOP, 10);
  add_output_shape_box(panel, column);
  add_settings_row(panel, column);
  panel->SetSizer(column);
  panel->scroll_over_value_controls();
  return panel;
}

// Row 0, "Input Selection": the input type, the input field with its Browse
// button, and the folder-structure check box.
void ImageConverter::add_input_box(wxWindow* panel, wxSizer* column) {
  const wxColour text_colour = get_system_text_color();
  auto* input_box = new wxStaticBox(panel, wxID_ANY, "Input Selection");
  if (!IS_MAC) input_box->SetForegroundColour(text_colour);
  auto* input_box_sizer = new wxStaticBoxSizer(input_box, wxVERTICAL);
  auto* inner = new wxPanel(input_box);
  inner->SetBackgroundColour(get_system_bg_color());
  auto* inner_grid = new wxGridBagSizer(5, 5);

  const wxString input_choices[] = {"Folder", "Single File"};
  ui_.input_type = new wxRadioBox(inner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2,
                                  input_choices, 0, wxRA_HORIZONTAL);
  // The window starts in Single File mode.
  model_.input_mode = InputMode::SingleFile;
  ui_.input_type->SetSelection(static_cast<int>(model_.input_mode));
  ui_.input_type->SetBackgroundColour(get_system_bg_color());
  if (!IS_MAC) ui_.input_type->SetForegroundColour(text_colour);
  inner_grid->Add(ui_.input_type, wxGBPosition(0, 0), wxGBSpan(1, 3), wxEXPAND | wxALL, 5);

  wxButton* input_browse = nullptr;
  std::tie(ui_.input_path_ctrl, input_browse) = add_path_row(inner, inner_grid, 1, "Input:");

  ui_.maintain_structure = new wxCheckBox(inner, wxID_ANY, "Maintain folder structure in output");
  ui_.maintain_structure->SetValue(setting::maintain_structure.fallback != 0);
  if (!IS_MAC) ui_.maintain_structure->SetForegroundColour(text_colour);
  inner_grid->Add(ui_.maintain_structure, wxGBPosition(2, 0), wxGBSpan(1, 3), wxALL, 5);

  inner_grid->AddGrowableCol(1);
  inner->SetSizer(inner_grid);
  input_box_sizer->Add(inner, 1, wxEXPAND | wxALL, 5);
  column->Add(input_box_sizer, 0, wxEXPAND | wxALL, 5);

  ui_.input_type->Bind(wxEVT_RADIOBOX, &ImageConverter::on_input_type_change, this);
  input_browse->Bind(wxEVT_BUTTON, &ImageConverter::browse_input, this);
}

// Rows 0 to 2 of the grid: the output folder, and the format and quality of
// the outputs.
void ImageConverter::add_output_rows(wxWindow* panel, wxGridBagSizer* grid) {
  // Output folder.
  wxButton* output_browse = nullptr;
  std::tie(ui_.output_dir_ctrl, output_browse) = add_path_row(panel, grid, 0, "Output Directory:");
  output_browse->Bind(wxEVT_BUTTON, &ImageConverter::browse_output, this);

  // Target format.
  grid->Add(make_label(panel, "Target Format:"), wxGBPosition(1, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const wxArrayString formats = choice_names(imaging::OUTPUT_FORMATS);
  const int format = setting::default_format.fallback;
  ui_.target_format = new wxComboBox(panel, wxID_ANY, formats[format], wxDefaultPosition,
                                     wxDefaultSize, formats, wxCB_READONLY | wxBORDER_SIMPLE);
  ui_.target_format->SetSelection(format);
  paint_field(ui_.target_format);
  let_shrink(ui_.target_format);
  grid->Add(ui_.target_format, wxGBPosition(1, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  // Quality: slider and its value.
  grid->Add(make_label(panel, quality_label_text()), wxGBPosition(2, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* quality_row = new wxBoxSizer(wxHORIZONTAL);
  const SettingSpec& quality = setting::default_quality;
  ui_.quality_slider = new wxSlider(panel, wxID_ANY, quality.fallback, quality.min, quality.max,
                                    wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
  let_shrink(ui_.quality_slider);
  quality_row->Add(ui_.quality_slider, 1, wxEXPAND | wxALL, 5);
  ui_.quality_label = make_label(panel, wxString::Format("%d", quality.fallback));
  quality_row->Add(ui_.quality_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(quality_row, wxGBPosition(2, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  ui_.quality_slider->Bind(wxEVT_SLIDER, &ImageConverter::on_quality_change, this);
  ui_.target_format->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { output_shape_changed(); });
}

// Rows 3 and 4: how many files a run takes, and what happens when an
// output's name is taken.
void ImageConverter::add_limit_rows(wxWindow* panel, wxGridBagSizer* grid) {
  // Batch limit.
  grid->Add(make_label(panel, "Max files per batch:"), wxGBPosition(3, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* batch_row = new wxBoxSizer(wxHORIZONTAL);
  const SettingSpec& batch = setting::max_batch_files;
  ui_.max_files_spin =
      new wxSpinCtrl(panel, wxID_ANY, wxString::Format("%d", batch.fallback), wxDefaultPosition,
                     wxDefaultSize, wxBORDER_SIMPLE, batch.min, batch.max, batch.fallback);
  ui_.max_files_spin->SetToolTip(
      "Maximum number of files to process in one batch (prevents memory issues)");
  paint_field(ui_.max_files_spin);
  batch_row->Add(ui_.max_files_spin, 0, wxALL, 5);
  batch_row->Add(make_label(panel, wxString::Format("(Unlimited: %d)", batch.max)), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The row reaches into the Browse buttons' column: the spin control and
  // its note are the widest fixed item of the grid, and would otherwise make
  // column 1 alone wider than a pane at the default window size.
  grid->Add(batch_row, wxGBPosition(3, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);

  // Collision policy.
  grid->Add(make_label(panel, "If file already exists:"), wxGBPosition(4, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const wxArrayString policies = choice_names(COLLISION_POLICIES);
  const int policy = setting::default_duplicate.fallback;
  ui_.duplicate_handling = new wxComboBox(panel, wxID_ANY, policies[policy], wxDefaultPosition,
                                          wxDefaultSize, policies, wxCB_READONLY | wxBORDER_SIMPLE);
  ui_.duplicate_handling->SetSelection(policy);
  ui_.duplicate_handling->SetToolTip(
      "Skip: Don't convert if file exists\nOverwrite: Replace existing file\n"
      "Auto-rename: Add number suffix\nAsk: Prompt for each duplicate");
  paint_field(ui_.duplicate_handling);
  let_shrink(ui_.duplicate_handling);
  grid->Add(ui_.duplicate_handling, wxGBPosition(4, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);
}

// The Settings button, under the options it leads to more of.
void ImageConverter::add_settings_row(wxWindow* panel, wxSizer* column) {
  auto* settings_btn = new wxButton(panel, wxID_ANY, wxString::FromUTF8("\u2699 Settings"));
  settings_btn->SetMinSize(wxSize(120, 40));
  column->Add(settings_btn, 0, wxALL, 10);
  settings_btn->Bind(wxEVT_BUTTON, &ImageConverter::show_settings, this);
}

wxWindow* ImageConverter::create_action_bar(wxWindow* parent) {
  auto* bar = new wxPanel(parent);
  bar->SetBackgroundColour(get_system_bg_color());
  auto* column = new wxBoxSizer(wxVERTICAL);

  // The buttons in a row, the gauge taking the rest of it.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  ui_.convert_btn = new wxButton(bar, wxID_ANY, "Convert Images");
  ui_.convert_btn->SetMinSize(wxSize(150, 40));
  ui_.convert_btn->SetFont(wxFont(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  row->Add(ui_.convert_btn, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  ui_.cancel_btn = add_hidden_button(bar, "Cancel", wxSize(100, 40));
  row->Add(ui_.cancel_btn->GetParent(), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  ui_.log_button = add_hidden_button(bar, "Show Conversion Log", wxSize(-1, 40));
  row->Add(ui_.log_button->GetParent(), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  ui_.progress = new wxGauge(bar, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  ui_.progress->SetMinSize(wxSize(40, -1));
  row->Add(ui_.progress, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  column->Add(row, 0, wxEXPAND);

  // The status line, and beside it (while it has a text) the detail line.
  auto* lines = new wxBoxSizer(wxHORIZONTAL);
  ui_.status_label = make_status_line(bar, "Ready");
  lines->Add(ui_.status_label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
  ui_.current_file_label = make_status_line(bar, "");
  ui_.current_file_label->SetFont(
      wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
  ui_.current_file_label->Hide();
  lines->Add(ui_.current_file_label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
  column->Add(lines, 0, wxEXPAND | wxBOTTOM, 5);
  bar->SetSizer(column);

  ui_.convert_btn->Bind(wxEVT_BUTTON, &ImageConverter::convert_images, this);
  ui_.cancel_btn->Bind(wxEVT_BUTTON, &ImageConverter::cancel_conversion, this);
  ui_.log_button->Bind(wxEVT_BUTTON, &ImageConverter::show_log, this);
  return bar;
}

void ImageConverter::on_quality_change(wxCommandEvent&) {
  ui_.quality_label->SetLabel(wxString::Format("%d", ui_.quality_slider->GetValue()));
  check_chosen_preset();
}

void ImageConverter::on_input_type_change(wxCommandEvent&) {
  model_.input_mode =
      ui_.input_type->GetSelection() == 1 ? InputMode::SingleFile : InputMode::Folder;
  model_.input_path.clear();
  ui_.input_path_ctrl->SetValue("");
  supersede_scan();
  ui_.file_list_panel->clear();
  update_file_paths();
  ui_.preview_panel->clear();
}

std::optional<std::filesystem::path> ImageConverter::choose_input(InputMode mode) {
  if (mode == InputMode::Folder) {
    wxDirDialog dialog(this, "Choose input folder", "", wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return path_from_chooser(dialog.GetPath());
  }
  wxFileDialog dialog(this, "Choose image file", "", "", image_file_wildcard(), wxFD_OPEN);
  dialog.SetFilterIndex(0);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return path_from_chooser(dialog.GetPath());
}

void ImageConverter::browse_input(wxCommandEvent&) {
  if (const auto chosen = choose_input(model_.input_mode)) use_input_path(*chosen);
}

void ImageConverter::open_from_menu(InputMode mode) {
  // The input type follows the choice, a folder or a file.
  if (const auto chosen = choose_input(mode)) open_input_path(*chosen);
}

void ImageConverter::open_output_folder(wxCommandEvent&) {
  if (model_.output_dir.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(model_.output_dir, ec)) {
    show_message_box("The output folder " + display_text(model_.output_dir) +
                         " does not exist yet: a conversion makes it.",
                     "Open Output Folder", wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (!open_in_file_manager(model_.output_dir))
    show_message_box(
        "No file manager could be started to show " + display_text(model_.output_dir) + ".",
        "Open Output Folder", wxOK | wxICON_ERROR, this);
}

void ImageConverter::use_input_path(const std::filesystem::path& path) {
  model_.input_path = path;
  ui_.input_path_ctrl->SetValue(display_text(path));
  remember_input(path);
  if (model_.input_mode == InputMode::Folder) {
    scan_folder_with_progress(path);
  } else {
    populate_file_list(path);
  }
}

void ImageConverter::open_input_path(const std::filesystem::path& path) {
  std::error_code ec;
  const int type = std::filesystem::is_directory(path, ec) ? 0 : 1;
  if (ui_.input_type->GetSelection() != type) {
    ui_.input_type->SetSelection(type);
    wxCommandEvent changed(wxEVT_RADIOBOX, ui_.input_type->GetId());
    changed.SetInt(type);
    on_input_type_change(changed);
  }
  use_input_path(path);
}

void ImageConverter::browse_output(wxCommandEvent&) {
  wxDirDialog dialog(this, "Choose output folder", "", wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() != wxID_OK) return;
  use_output_dir(path_from_chooser(dialog.GetPath()));
}

void ImageConverter::use_output_dir(const std::filesystem::path& path) {
  model_.output_dir = path;
  ui_.output_dir_ctrl->SetValue(display_text(path));
  remember_output(path);
}

namespace {

// The path as the settings file keeps it: whole, or "" (forgotten) for a
// name that is not UTF-8, which the file's text cannot hold.
std::string kept_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string whole = std::filesystem::absolute(path, ec).lexically_normal().native();
  if (ec || !g_utf8_validate(whole.data(), static_cast<gssize>(whole.size()), nullptr)) return {};
  return whole;
}

}  // namespace

void ImageConverter::remember_input(const std::filesystem::path& path) {
  remember_settings({{setting::last_input.key, path.empty() ? std::string() : kept_path(path)},
                     {setting::last_input_mode.key, static_cast<int>(model_.input_mode)}});
}

void ImageConverter::remember_output(const std::filesystem::path& path) {
  remember_settings({{setting::last_output_folder.key, kept_path(path)}});
}

void ImageConverter::restore_folders() {
  if (!settings_) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!start_input_.empty()) {
    open_input_path(start_input_);
  } else {
    // An input that is gone, or is no longer what its mode takes, stays
    // unchosen.
    const fs::path input = setting_text(*settings_, setting::last_input, app_data_dir());
    const auto mode = static_cast<InputMode>(setting_int(*settings_, setting::last_input_mode));
    if (!input.empty() &&
        (mode == InputMode::Folder ? fs::is_directory(input, ec) : fs::is_regular_file(input, ec)))
      open_input_path(input);
  }
  const fs::path output = setting_text(*settings_, setting::last_output_folder, app_data_dir());
  if (!output.empty() && fs::is_directory(output, ec)) use_output_dir(output);
}

void ImageConverter::populate_file_list(const std::filesystem::path& path) {
  supersede_scan();
  ui_.file_list_panel->clear();
  update_file_paths();
  if (path.empty()) return;
  if (model_.input_mode == InputMode::Folder) {
    scan_folder_with_progress(path);
    return;
  }
  if (!has_single_file_image_extension(path)) return;
  ui_.file_list_panel->add_file(path, "");
  ui_.file_list_panel->render_files();
  update_file_paths();
}

void ImageConverter::update_file_paths() {
  file_paths_ = ui_.file_list_panel->file_list();
  // The name pattern's example is the output of the file numbered 1, as the
  // list shows the files.
  example_file_ = 0;
  if (file_paths_->size() > 1) {
    JobSnapshot listing;
    listing.input_base = model_.input_path;
    const std::vector<std::uint64_t> positions = listed_positions(listing, *file_paths_);
    example_file_ = static_cast<std::size_t>(
        std::find(positions.begin(), positions.end(), std::uint64_t{1}) - positions.begin());
  }
  output_shape_changed();
}

void ImageConverter::apply_settings_to_ui() {
  if (!settings_ || !settings_->is_object() || settings_->empty()) return;
  const SettingsRecord& record = *settings_;
  // A value the control cannot take (wrong type, out of range) leaves the
  // control as it is: the current state is the fallback of every read.
  if (setting_present(record, setting::default_duplicate.key))
    ui_.duplicate_handling->SetSelection(
        setting_int(record, setting::default_duplicate, ui_.duplicate_handling->GetSelection()));
  if (setting_present(record, setting::maintain_structure.key))
    ui_.maintain_structure->SetValue(
        setting_bool(record, setting::maintain_structure, ui_.maintain_structure->GetValue()));
  if (setting_present(record, setting::default_quality.key)) {
    ui_.quality_slider->SetValue(
        setting_int(record, setting::default_quality, ui_.quality_slider->GetValue()));
    ui_.quality_label->SetLabel(wxString::Format("%d", ui_.quality_slider->GetValue()));
  }
  if (setting_present(record, setting::default_format.key))
    ui_.target_format->SetSelection(
        setting_int(record, setting::default_format, ui_.target_format->GetSelection()));
  if (setting_present(record, setting::max_batch_files.key))
    ui_.max_files_spin->SetValue(
        setting_int(record, setting::max_batch_files, ui_.max_files_spin->GetValue()));
  ui_.output_shape->show_settings(read_settings(record, app_data_dir()));
  ui_.output_shape->show_presets(current_presets(false));
  output_shape_changed();
}

void ImageConverter::on_file_select(const std::filesystem::path& path) {
  ui_.preview_panel->show_image(path);
  set_line(ui_.status_label, "Selected: " + display_text(path.filename()));
}

}  // namespace velmora
