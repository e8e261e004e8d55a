#include "settings/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/look.h"

namespace velmora {

namespace {

const wxString kDuplicateChoices[] = {"Skip existing", "Overwrite existing", "Auto-rename", "Ask each time"};
const wxString kFormatChoices[] = {"PNG", "JPEG", "BMP", "GIF", "TIFF", "WEBP", "ICO"};
const wxString kDupMethodChoices[] = {"By file hash (MD5)", "By file name", "By file size and name"};

// ---- colours ----

void style_toggle(wxWindow* w) {  // static boxes, check boxes, radio boxes
  if (!IS_MAC) w->SetForegroundColour(get_system_text_color());
}

void style_label(wxWindow* w) { w->SetForegroundColour(get_system_text_color()); }

void style_field(wxWindow* w) {  // spin controls, combo boxes, text fields
  w->SetBackgroundColour(get_system_bg_color());
  w->SetForegroundColour(get_system_text_color());
}

// ---- building blocks ----

wxPanel* new_page(wxWindow* notebook) {
  auto* page = new wxPanel(notebook);
  page->SetBackgroundColour(get_system_bg_color());
  page->SetSizer(new wxBoxSizer(wxVERTICAL));
  return page;
}

wxStaticBoxSizer* add_group(wxPanel* page, const wxString& label) {
  auto* box = new wxStaticBox(page, wxID_ANY, label);
  style_toggle(box);
  auto* group = new wxStaticBoxSizer(box, wxVERTICAL);
  page->GetSizer()->Add(group, 0, wxEXPAND | wxALL, 10);
  return group;
}

wxCheckBox* new_check(wxWindow* page, const wxString& label, bool checked) {
  auto* cb = new wxCheckBox(page, wxID_ANY, label);
  cb->SetValue(checked);
  style_toggle(cb);
  return cb;
}

wxStaticText* new_label(wxWindow* page, const wxString& text) {
  auto* st = new wxStaticText(page, wxID_ANY, text);
  style_label(st);
  return st;
}

wxSpinCtrl* new_spin(wxWindow* page, int lo, int hi, int initial) {
  auto* spin = new wxSpinCtrl(page, wxID_ANY, wxString::Format("%d", initial), wxDefaultPosition,
                              wxDefaultSize, wxSP_ARROW_KEYS | wxBORDER_SIMPLE, lo, hi, initial);
  style_field(spin);
  return spin;
}

wxComboBox* new_combo(wxWindow* page, const wxString* choices, int count, int selection) {
  auto* combo = new wxComboBox(page, wxID_ANY, choices[selection], wxDefaultPosition, wxDefaultSize,
                               count, choices, wxCB_READONLY | wxBORDER_SIMPLE);
  combo->SetSelection(selection);
  style_field(combo);
  return combo;
}

// A spin control with a note to its right, in a row of its own.
void add_spin_row(wxWindow* page, wxSizer* group, wxSpinCtrl* spin, const wxString& note) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(spin, 0, wxALL, 5);
  row->Add(new_label(page, note), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  group->Add(row, 0, wxALL, 5);
}

// ---- reading a possibly hand-edited record ----

// A number of the record brought into [lo, hi]; anything that is not a
// finite number reads as `fallback`.
int clamped_number(const SettingsRecord& r, const char* key, int fallback, int lo, int hi) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number() || it->is_boolean()) return fallback;
  if (it->is_number_unsigned()) {
    auto v = it->get<unsigned long long>();
    return v > static_cast<unsigned long long>(hi) ? hi : std::max(lo, static_cast<int>(v));
  }
  if (it->is_number_integer()) return static_cast<int>(std::clamp<long long>(it->get<long long>(), lo, hi));
  const double d = it->get<double>();
  if (!std::isfinite(d)) return fallback;
  return static_cast<int>(std::lround(std::clamp(d, double(lo), double(hi))));
}

wxString default_log_path() {
  return wxString::FromUTF8((app_data_dir() / DEFAULT_LOG_FILE_NAME).string());
}

}  // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, std::optional<SettingsRecord> record)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxSize(600, 700)),
      settings(std::move(record)) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);

  notebook = new wxNotebook(this, wxID_ANY);
  notebook->SetBackgroundColour(get_system_bg_color());
  notebook->AddPage(create_general_tab(notebook), "General");
  notebook->AddPage(create_conversion_tab(notebook), "Conversion");
  notebook->AddPage(create_advanced_tab(notebook), "Advanced");
  // wxNotebook has no per-tab text colour; the tabs keep the theme's colours.
  sizer->Add(notebook, 1, wxEXPAND | wxALL, 10);

  // The stock ids end the modal loop by themselves; Escape and the close box
  // act like Cancel.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);

  SetSizer(sizer);  // not fitted: the dialog keeps its size
  load_settings();
}

wxPanel* SettingsDialog::create_general_tab(wxWindow* parent) {
  wxPanel* page = new_page(parent);

  wxStaticBoxSizer* dup = add_group(page, "Duplicate Image Handling");
  remove_duplicates = new_check(page, "Remove duplicate images before conversion", false);
  remove_duplicates->SetToolTip("Scan and remove duplicate images based on file hash");
  dup->Add(remove_duplicates, 0, wxALL, 5);
  dup->Add(new_label(page, "Duplicate detection method:"), 0, wxLEFT | wxTOP, 5);
  // Major dimension 0 with wxRA_VERTICAL: one row per choice, so the choices
  // stand one below the other.
  dup_method = new wxRadioBox(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              WXSIZEOF(kDupMethodChoices), kDupMethodChoices, 0, wxRA_VERTICAL);
  dup_method->SetSelection(0);
  style_toggle(dup_method);
  dup->Add(dup_method, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* folders = add_group(page, "Folder Settings");
  scan_subfolders = new_check(page, "Scan subfolders recursively", true);
  include_hidden = new_check(page, "Include hidden files and folders", false);
  follow_symlinks = new_check(page, "Follow symbolic links", false);
  for (wxCheckBox* cb : {scan_subfolders, include_hidden, follow_symlinks}) folders->Add(cb, 0, wxALL, 5);

  wxStaticBoxSizer* filter = add_group(page, "File Filtering");
  filter->Add(new_label(page, "Minimum file size (KB):"), 0, wxLEFT | wxTOP, 5);
  min_file_size = new_spin(page, 0, 100000, 0);
  add_spin_row(page, filter, min_file_size, "(0 = no limit)");
  filter->Add(new_label(page, "Maximum file size (MB):"), 0, wxLEFT | wxTOP, 5);
  max_file_size = new_spin(page, 0, 10000, 0);
  add_spin_row(page, filter, max_file_size, "(0 = no limit)");

  return page;
}

wxPanel* SettingsDialog::create_conversion_tab(wxWindow* parent) {
  wxPanel* page = new_page(parent);

  wxStaticBoxSizer* dup = add_group(page, "Default Duplicate Handling");
  dup->Add(new_label(page, "Default action for duplicate files:"), 0, wxALL, 5);
  default_duplicate = new_combo(page, kDuplicateChoices, WXSIZEOF(kDuplicateChoices), 2);
  dup->Add(default_duplicate, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* output = add_group(page, "Output Settings");
  maintain_structure = new_check(page, "Maintain folder structure in output (default)", true);
  create_date_folders = new_check(page, "Create date-based subfolders (YYYY-MM-DD)", false);
  add_timestamp = new_check(page, "Add timestamp to output filenames", false);
  for (wxCheckBox* cb : {maintain_structure, create_date_folders, add_timestamp}) output->Add(cb, 0, wxALL, 5);

  wxStaticBoxSizer* quality = add_group(page, "Quality Settings");
  quality->Add(new_label(page, "Default JPEG/WebP Quality:"), 0, wxLEFT | wxTOP, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  default_quality = new wxSlider(page, wxID_ANY, 85, 1, 100, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
  default_quality->Bind(wxEVT_SLIDER, &SettingsDialog::on_quality_slider, this);
  row->Add(default_quality, 1, wxEXPAND | wxALL, 5);
  quality_value_label = new_label(page, "85");
  row->Add(quality_value_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  quality->Add(row, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* format = add_group(page, "Format Settings");
  format->Add(new_label(page, "Default target format:"), 0, wxALL, 5);
  default_format = new_combo(page, kFormatChoices, WXSIZEOF(kFormatChoices), 0);
  format->Add(default_format, 0, wxEXPAND | wxALL, 5);

  return page;
}

wxPanel* SettingsDialog::create_advanced_tab(wxWindow* parent) {
  wxPanel* page = new_page(parent);

  wxStaticBoxSizer* perf = add_group(page, "Performance Settings");
  perf->Add(new_label(page, "Maximum files per batch:"), 0, wxLEFT | wxTOP, 5);
  max_batch_files = new_spin(page, 1, 10000, 1000);
  add_spin_row(page, perf, max_batch_files, "(Higher = more memory usage)");
  enable_multithreading = new_check(page, "Enable multi-threading for faster conversion", false);
  perf->Add(enable_multithreading, 0, wxALL, 5);
  perf->Add(new_label(page, "Number of threads:"), 0, wxLEFT | wxTOP, 5);
  thread_count = new_spin(page, 1, 8, 2);
  add_spin_row(page, perf, thread_count, "(Recommended: 2-4)");

  wxStaticBoxSizer* logging = add_group(page, "Logging Settings");
  save_log_file = new_check(page, "Save conversion log to file", false);
  logging->Add(save_log_file, 0, wxALL, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new_label(page, "Log file location:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  log_path = new wxTextCtrl(page, wxID_ANY, default_log_path(), wxDefaultPosition, wxDefaultSize,
                            wxBORDER_SIMPLE);
  style_field(log_path);
  row->Add(log_path, 1, wxEXPAND | wxALL, 5);
  browse_button = new wxButton(page, wxID_ANY, "Browse");
  browse_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { browse_log_path(); });
  row->Add(browse_button, 0, wxALL, 5);
  logging->Add(row, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* cleanup = add_group(page, "Cleanup Settings");
  delete_originals = new_check(page, "Delete original files after successful conversion", false);
  cleanup_empty_folders = new_check(page, "Remove empty folders after conversion", false);
  for (wxCheckBox* cb : {delete_originals, cleanup_empty_folders}) cleanup->Add(cb, 0, wxALL, 5);

  return page;
}

void SettingsDialog::load_settings() {
  if (!settings) return;
  // A record that is not an object (only possible when built by hand) has no
  // keys: every control shows its default.
  static const SettingsRecord kEmpty = SettingsRecord::object();
  const SettingsRecord& r = settings->is_object() ? *settings : kEmpty;

  remove_duplicates->SetValue(setting_bool(r, "remove_duplicates", false));
  dup_method->SetSelection(setting_int(r, "dup_method", 0, 0, 2));
  scan_subfolders->SetValue(setting_bool(r, "scan_subfolders", true));
  include_hidden->SetValue(setting_bool(r, "include_hidden", false));
  follow_symlinks->SetValue(setting_bool(r, "follow_symlinks", false));
  min_file_size->SetValue(clamped_number(r, "min_file_size", 0, 0, 100000));
  max_file_size->SetValue(clamped_number(r, "max_file_size", 0, 0, 10000));
  default_duplicate->SetSelection(setting_int(r, "default_duplicate", 2, 0, 3));
  maintain_structure->SetValue(setting_bool(r, "maintain_structure", true));
  create_date_folders->SetValue(setting_bool(r, "create_date_folders", false));
  add_timestamp->SetValue(setting_bool(r, "add_timestamp", false));
  default_quality->SetValue(clamped_number(r, "default_quality", 85, 1, 100));
  quality_value_label->SetLabel(wxString::Format("%d", default_quality->GetValue()));
  default_format->SetSelection(setting_int(r, "default_format", 0, 0, 6));
  max_batch_files->SetValue(clamped_number(r, "max_batch_files", 1000, 1, 10000));
  enable_multithreading->SetValue(setting_bool(r, "enable_multithreading", false));
  thread_count->SetValue(clamped_number(r, "thread_count", 2, 1, 8));
  save_log_file->SetValue(setting_bool(r, "save_log_file", false));
  log_path->ChangeValue(wxString::FromUTF8(
      setting_string(r, "log_path", (app_data_dir() / DEFAULT_LOG_FILE_NAME).string())));
  delete_originals->SetValue(setting_bool(r, "delete_originals", false));
  cleanup_empty_folders->SetValue(setting_bool(r, "cleanup_empty_folders", false));
}

SettingsRecord SettingsDialog::get_settings() const {
  SettingsRecord r = SettingsRecord::object();
  r["remove_duplicates"] = remove_duplicates->GetValue();
  r["dup_method"] = dup_method->GetSelection();
  r["scan_subfolders"] = scan_subfolders->GetValue();
  r["include_hidden"] = include_hidden->GetValue();
  r["follow_symlinks"] = follow_symlinks->GetValue();
  r["min_file_size"] = min_file_size->GetValue();
  r["max_file_size"] = max_file_size->GetValue();
  r["default_duplicate"] = default_duplicate->GetSelection();
  r["maintain_structure"] = maintain_structure->GetValue();
  r["create_date_folders"] = create_date_folders->GetValue();
  r["add_timestamp"] = add_timestamp->GetValue();
  r["default_quality"] = default_quality->GetValue();
  r["default_format"] = default_format->GetSelection();
  r["max_batch_files"] = max_batch_files->GetValue();
  r["enable_multithreading"] = enable_multithreading->GetValue();
  r["thread_count"] = thread_count->GetValue();
  r["save_log_file"] = save_log_file->GetValue();
  r["log_path"] = std::string(log_path->GetValue().utf8_str());
  r["delete_originals"] = delete_originals->GetValue();
  r["cleanup_empty_folders"] = cleanup_empty_folders->GetValue();
  return r;
}

void SettingsDialog::browse_log_path() {
  auto* chooser = new wxFileDialog(this, "Choose log file location", wxEmptyString, wxEmptyString,
                                   "Text files (*.txt)|*.txt|All files (*.*)|*.*",
                                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (chooser->ShowModal() == wxID_OK) log_path->ChangeValue(chooser->GetPath());
  chooser->Destroy();
}

void SettingsDialog::on_quality_slider(wxCommandEvent&) {
  quality_value_label->SetLabel(wxString::Format("%d", default_quality->GetValue()));
}

}  // namespace velmora
