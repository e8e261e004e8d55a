// The controls panel above the preview (input, output, format, quality,
// batch limit, collision policy, the run's buttons, gauge and status lines)
// and the handling of the chosen input.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/gbsizer.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/statbox.h>

#include "app/image_converter.h"
#include "app/look.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"
#include "browser/image_preview_panel.h"

namespace velmora {

namespace {

const wxString kDuplicateChoices[] = {"Skip existing", "Overwrite existing", "Auto-rename",
                                      "Ask each time"};

wxStaticText* make_label(wxWindow* parent, const wxString& text) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->SetForegroundColour(get_system_text_color());
  return label;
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

bool has_single_file_image_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return false;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot < first) return false;
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(image_extensions.begin(), image_extensions.end(), ext) != image_extensions.end();
}

wxWindow* ImageConverter::create_controls_panel(wxWindow* parent) {
  // The panel scrolls vertically, and also sideways when the pane is
  // narrower than its grid, so that no control (Cancel, the Browse buttons)
  // is ever out of reach.
  auto* panel = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxVSCROLL | wxHSCROLL);
  panel->SetScrollRate(20, 20);
  panel->SetBackgroundColour(get_system_bg_color());
  const wxColour text_colour = get_system_text_color();

  auto* grid = new wxGridBagSizer(10, 10);

  // "Input Selection": the input type, the input field with its Browse
  // button, and the folder-structure check box.
  auto* input_box = new wxStaticBox(panel, wxID_ANY, "Input Selection");
  if (!IS_MAC) input_box->SetForegroundColour(text_colour);
  auto* input_box_sizer = new wxStaticBoxSizer(input_box, wxVERTICAL);
  auto* inner = new wxPanel(input_box);
  inner->SetBackgroundColour(get_system_bg_color());
  auto* inner_grid = new wxGridBagSizer(5, 5);

  const wxString input_choices[] = {"Folder", "Single File"};
  input_type = new wxRadioBox(inner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2,
                              input_choices, 0, wxRA_HORIZONTAL);
  input_type->SetSelection(1);
  input_type->SetBackgroundColour(get_system_bg_color());
  if (!IS_MAC) input_type->SetForegroundColour(text_colour);
  inner_grid->Add(input_type, wxGBPosition(0, 0), wxGBSpan(1, 3), wxEXPAND | wxALL, 5);

  wxButton* input_browse = nullptr;
  std::tie(input_path_ctrl, input_browse) = add_path_row(inner, inner_grid, 1, "Input:");

  maintain_structure = new wxCheckBox(inner, wxID_ANY, "Maintain folder structure in output");
  maintain_structure->SetValue(true);
  if (!IS_MAC) maintain_structure->SetForegroundColour(text_colour);
  inner_grid->Add(maintain_structure, wxGBPosition(2, 0), wxGBSpan(1, 3), wxALL, 5);

  inner_grid->AddGrowableCol(1);
  inner->SetSizer(inner_grid);
  input_box_sizer->Add(inner, 1, wxEXPAND | wxALL, 5);
  grid->Add(input_box_sizer, wxGBPosition(0, 0), wxGBSpan(1, 3), wxEXPAND | wxALL, 5);

  // Output folder.
  wxButton* output_browse = nullptr;
  std::tie(output_dir_ctrl, output_browse) = add_path_row(panel, grid, 1, "Output Directory:");

  // Target format.
  grid->Add(make_label(panel, "Target Format:"), wxGBPosition(2, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  target_format = new wxComboBox(panel, wxID_ANY, formats[0], wxDefaultPosition, wxDefaultSize,
                                 static_cast<int>(formats.size()), formats.data(),
                                 wxCB_READONLY | wxBORDER_SIMPLE);
  target_format->SetSelection(0);
  paint_field(target_format);
  let_shrink(target_format);
  grid->Add(target_format, wxGBPosition(2, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  // Quality: slider and its value.
  grid->Add(make_label(panel, "JPEG Quality:"), wxGBPosition(3, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* quality_row = new wxBoxSizer(wxHORIZONTAL);
  quality_slider = new wxSlider(panel, wxID_ANY, 85, 1, 100, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL);
  let_shrink(quality_slider);
  quality_row->Add(quality_slider, 1, wxEXPAND | wxALL, 5);
  quality_label = make_label(panel, "85");
  quality_row->Add(quality_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(quality_row, wxGBPosition(3, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  // Batch limit.
  grid->Add(make_label(panel, "Max files per batch:"), wxGBPosition(4, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* batch_row = new wxBoxSizer(wxHORIZONTAL);
  max_files_spin = new wxSpinCtrl(panel, wxID_ANY, "1000", wxDefaultPosition, wxDefaultSize,
                                  wxBORDER_SIMPLE, 1, 10000, 1000);
  max_files_spin->SetToolTip("Maximum number of files to process in one batch (prevents memory issues)");
  paint_field(max_files_spin);
  batch_row->Add(max_files_spin, 0, wxALL, 5);
  batch_row->Add(make_label(panel, "(Unlimited: 10000)"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(batch_row, wxGBPosition(4, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  // Collision policy.
  grid->Add(make_label(panel, "If file already exists:"), wxGBPosition(5, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
  duplicate_handling = new wxComboBox(panel, wxID_ANY, kDuplicateChoices[2], wxDefaultPosition,
                                      wxDefaultSize, 4, kDuplicateChoices,
                                      wxCB_READONLY | wxBORDER_SIMPLE);
  duplicate_handling->SetSelection(2);
  duplicate_handling->SetToolTip(
      "Skip: Don't convert if file exists\nOverwrite: Replace existing file\n"
      "Auto-rename: Add number suffix\nAsk: Prompt for each duplicate");
  paint_field(duplicate_handling);
  let_shrink(duplicate_handling);
  grid->Add(duplicate_handling, wxGBPosition(5, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);

  // The run's buttons.
  auto* settings_btn = new wxButton(panel, wxID_ANY, wxString::FromUTF8("\u2699 Settings"));
  settings_btn->SetMinSize(wxSize(120, 40));
  grid->Add(settings_btn, wxGBPosition(6, 0), wxDefaultSpan, wxALL, 10);
  convert_btn = new wxButton(panel, wxID_ANY, "Convert Images");
  convert_btn->SetMinSize(wxSize(150, 40));
  convert_btn->SetFont(wxFont(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  grid->Add(convert_btn, wxGBPosition(6, 1), wxDefaultSpan, wxALL, 10);
  cancel_btn = new wxButton(panel, wxID_ANY, "Cancel");
  cancel_btn->SetMinSize(wxSize(100, 40));
  cancel_btn->Hide();
  grid->Add(cancel_btn, wxGBPosition(6, 2), wxDefaultSpan, wxALL, 10);

  // Progress and status.
  progress = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  grid->Add(progress, wxGBPosition(7, 0), wxGBSpan(1, 3), wxEXPAND | wxALL, 5);
  current_file_label = make_label(panel, "");
  current_file_label->SetFont(wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
  grid->Add(current_file_label, wxGBPosition(8, 0), wxGBSpan(1, 3), wxALL, 2);
  status_label = make_label(panel, "Ready");
  grid->Add(status_label, wxGBPosition(9, 0), wxGBSpan(1, 3), wxALL, 5);
  log_button = new wxButton(panel, wxID_ANY, "Show Conversion Log");
  log_button->Hide();
  grid->Add(log_button, wxGBPosition(10, 0), wxGBSpan(1, 3), wxALIGN_CENTER | wxALL, 5);

  grid->AddGrowableCol(1);
  panel->SetSizer(grid);

  quality_slider->Bind(wxEVT_SLIDER, &ImageConverter::on_quality_change, this);
  input_type->Bind(wxEVT_RADIOBOX, &ImageConverter::on_input_type_change, this);
  input_browse->Bind(wxEVT_BUTTON, &ImageConverter::browse_input, this);
  output_browse->Bind(wxEVT_BUTTON, &ImageConverter::browse_output, this);
  settings_btn->Bind(wxEVT_BUTTON, &ImageConverter::show_settings, this);
  convert_btn->Bind(wxEVT_BUTTON, &ImageConverter::convert_images, this);
  cancel_btn->Bind(wxEVT_BUTTON, &ImageConverter::cancel_conversion, this);
  log_button->Bind(wxEVT_BUTTON, &ImageConverter::show_log, this);
  return panel;
}

void ImageConverter::on_quality_change(wxCommandEvent&) {
  quality_label->SetLabel(wxString::Format("%d", quality_slider->GetValue()));
}

void ImageConverter::on_input_type_change(wxCommandEvent&) {
  input_path_ctrl->SetValue("");
  supersede_scan();
  left_panel->clear();
  file_paths = std::make_shared<FileList>();
  preview_panel->clear();
}

void ImageConverter::browse_input(wxCommandEvent&) {
  wxString chosen;
  if (input_type->GetSelection() == 0) {
    wxDirDialog dialog(this, "Choose input folder", "", wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK) return;
    chosen = dialog.GetPath();
  } else {
    wxFileDialog dialog(this, "Choose image file", "", "",
                        "Image files (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tiff;*.webp;*.ico)|"
                        "*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tiff;*.webp;*.ico|All files (*.*)|*.*",
                        wxFD_OPEN);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;
    chosen = dialog.GetPath();
  }
  use_input_path(chosen);
}

void ImageConverter::use_input_path(const wxString& path) {
  input_path_ctrl->SetValue(path);
  if (input_type->GetSelection() == 0) {
    scan_folder_with_progress(path);
  } else {
    populate_file_list(path);
  }
}

void ImageConverter::open_input_path(const wxString& path) {
  std::error_code ec;
  const int type = std::filesystem::is_directory(to_fs_path(path), ec) ? 0 : 1;
  if (input_type->GetSelection() != type) {
    input_type->SetSelection(type);
    wxCommandEvent changed(wxEVT_RADIOBOX, input_type->GetId());
    changed.SetInt(type);
    on_input_type_change(changed);
  }
  use_input_path(path);
}

void ImageConverter::browse_output(wxCommandEvent&) {
  wxDirDialog dialog(this, "Choose output folder", "", wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() != wxID_OK) return;
  use_output_dir(dialog.GetPath());
}

void ImageConverter::use_output_dir(const wxString& path) { output_dir_ctrl->SetValue(path); }

void ImageConverter::populate_file_list(const wxString& path) {
  supersede_scan();
  left_panel->clear();
  file_paths = std::make_shared<FileList>();
  if (path.empty()) return;
  if (input_type->GetSelection() == 0) {
    scan_folder_with_progress(path);
    return;
  }
  const std::filesystem::path file = to_fs_path(path);
  if (!has_single_file_image_extension(file)) return;
  left_panel->add_file(file, "");
  left_panel->render_files();
  update_file_paths();
}

void ImageConverter::update_file_paths() { file_paths = left_panel->file_paths; }

void ImageConverter::apply_settings_to_ui() {
  if (!settings || !settings->is_object() || settings->empty()) return;
  const SettingsRecord& record = *settings;
  // A value the control cannot take (wrong type, out of range) leaves the
  // control as it is: the current state is the fallback of every read.
  if (setting_present(record, "default_duplicate"))
    duplicate_handling->SetSelection(
        setting_int(record, "default_duplicate", duplicate_handling->GetSelection(), 0, 3));
  if (setting_present(record, "maintain_structure"))
    maintain_structure->SetValue(
        setting_bool(record, "maintain_structure", maintain_structure->GetValue()));
  if (setting_present(record, "default_quality")) {
    quality_slider->SetValue(
        setting_int(record, "default_quality", quality_slider->GetValue(), 1, 100));
    quality_label->SetLabel(wxString::Format("%d", quality_slider->GetValue()));
  }
  if (setting_present(record, "default_format"))
    target_format->SetSelection(setting_int(record, "default_format", target_format->GetSelection(),
                                            0, static_cast<int>(formats.size()) - 1));
  if (setting_present(record, "max_batch_files"))
    max_files_spin->SetValue(
        setting_int(record, "max_batch_files", max_files_spin->GetValue(), 1, 10000));
}

void ImageConverter::on_file_select(const std::filesystem::path& path) {
  preview_panel->show_image(to_wx_string(path));
  status_label->SetLabelText("Selected: " + to_wx_string(path.filename()));
}

}  // namespace velmora
