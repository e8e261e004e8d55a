/*
 * Builds a tabbed dialog, copies a JSON settings record into its controls and reads the controls
 * back into a new record. The constructor runs the three tab methods first; they create the
 * controls at their schema defaults through the helper functions and store them in members.
 * load_settings then walks the table from bindings() and writes each value with show_value, while
 * get_settings walks the schema, finds the control in the same table and reads it with value_of.
 * Both helpers choose by the control's class, so a new kind of control needs a branch in each. The
 * record handed in stays as it was, because get_settings still takes the keys without a control
 * from it.
 */
#include "settings/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/dialog_support.h"
#include "app/look.h"
#include "app/path_text.h"

namespace velmora {

namespace {

// ---- colours ----

void style_toggle(wxWindow* w) {  // static boxes, check boxes, radio boxes
  // On the Mac nothing is set here, so these controls keep the platform's own text colour.
  if (!IS_MAC) w->SetForegroundColour(get_system_text_color());
}

void style_label(wxWindow* w) { w->SetForegroundColour(get_system_text_color()); }

void style_field(wxWindow* w) {  // spin controls, combo boxes, text fields
  w->SetBackgroundColour(get_system_bg_color());
  w->SetForegroundColour(get_system_text_color());
}

// ---- building blocks ----

// A tab page that scrolls up and down when the dialog is shorter than its
// groups (a small screen), never sideways.
wxScrolledWindow* new_page(wxWindow* notebook) {
  auto* page = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxVSCROLL | wxTAB_TRAVERSAL);
  // A horizontal rate of 0 turns sideways scrolling off; one vertical step is 10 pixels.
  page->SetScrollRate(0, 10);
  page->SetBackgroundColour(get_system_bg_color());
  // add_group reaches this sizer through page->GetSizer(), so it has to be set before the first
  // group is added.
  page->SetSizer(new wxBoxSizer(wxVERTICAL));
  return page;
}

// Adds a titled box at the bottom of the page and returns its sizer for the caller to fill. The
// page's sizer takes ownership of the returned one, so callers must not delete it. Groups stand in
// the order of the calls.
wxStaticBoxSizer* add_group(wxWindow* page, const wxString& label) {
  auto* box = new wxStaticBox(page, wxID_ANY, label);
  style_toggle(box);
  auto* group = new wxStaticBoxSizer(box, wxVERTICAL);
  page->GetSizer()->Add(group, 0, wxEXPAND | wxALL, 10);
  return group;
}

// A check box showing its key's default.
wxCheckBox* new_check(wxWindow* page, const wxString& label, const SettingSpec& spec) {
  auto* cb = new wxCheckBox(page, wxID_ANY, label);
  // The schema keeps a Bool default as an int, 0 or 1.
  cb->SetValue(spec.fallback != 0);
  style_toggle(cb);
  return cb;
}

wxStaticText* new_label(wxWindow* page, const wxString& text) {
  auto* st = new wxStaticText(page, wxID_ANY, text);
  style_label(st);
  return st;
}

// A spin control over its key's range, showing its default.
wxSpinCtrl* new_spin(wxWindow* page, const SettingSpec& spec) {
  // The default goes in both as text and as number, so the two agree from the start. The control
  // holds what the user enters to the schema's range, which is why value_of can read it back
  // without a check.
  auto* spin = new wxSpinCtrl(page, wxID_ANY, wxString::Format("%d", spec.fallback),
                              wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS | wxBORDER_SIMPLE,
                              spec.min, spec.max, spec.fallback);
  style_field(spin);
  return spin;
}

// A read-only list whose entries are the values of an index key, showing its
// default.
wxComboBox* new_combo(wxWindow* page, const wxArrayString& choices, const SettingSpec& spec) {
  // `choices` must hold more than spec.fallback entries, since the default indexes it directly.
  // For default_duplicate the fallback is 2 (Rename), so the list opens on "Auto-rename".
  auto* combo =
      new wxComboBox(page, wxID_ANY, choices[static_cast<std::size_t>(spec.fallback)],
                     wxDefaultPosition, wxDefaultSize, choices, wxCB_READONLY | wxBORDER_SIMPLE);
  // Selected by index as well as by text, because the index is what the record stores.
  combo->SetSelection(spec.fallback);
  style_field(combo);
  return combo;
}

// A spin control with a note to its right, in a row of its own.
void add_spin_row(wxWindow* page, wxSizer* group, wxSpinCtrl* spin, const wxString& note) {
  // `page` must be the spin control's parent too: a sizer lays out the children of a single
  // window, and the note is created on `page`.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(spin, 0, wxALL, 5);
  row->Add(new_label(page, note), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  group->Add(row, 0, wxALL, 5);
}

// ---- reading a possibly hand-edited record ----

// A number of the record brought into [lo, hi]; anything that is not a
// finite number reads as `fallback`.
int clamped_number(const SettingsRecord& r, const SettingSpec& spec) {
  const int fallback = spec.fallback, lo = spec.min, hi = spec.max;
  auto it = r.find(spec.key);
  // A missing key, a string, a list or a boolean ends here, so the conversions below see numbers
  // only.
  if (it == r.end() || !it->is_number() || it->is_boolean()) return fallback;
  // Tested before is_number_integer, which is true for unsigned values as well; a value above the
  // long long range would turn negative there and end at `lo` instead of `hi`.
  if (it->is_number_unsigned()) {
    auto v = it->get<unsigned long long>();
    // The upper bound is checked before narrowing. With thread_count (1 to 8), 4294967297 gives 8,
    // where a plain cast to a 32-bit int would give 1; 0 passes the test and is raised to 1. The
    // cast of `hi` relies on it not being negative.
    return v > static_cast<unsigned long long>(hi) ? hi : std::max(lo, static_cast<int>(v));
  }
  // Signed values can be negative: -5 for thread_count gives 1. The clamp works in long long, so
  // the cast to int cannot lose anything.
  if (it->is_number_integer())
    return static_cast<int>(std::clamp<long long>(it->get<long long>(), lo, hi));
  const double d = it->get<double>();
  // std::clamp would hand a NaN through unchanged, and lround has no defined result for it.
  if (!std::isfinite(d)) return fallback;
  // Clamped before rounding, so that lround gets a value it can represent. Halves round away from
  // zero: for default_quality (1 to 100), 84.5 gives 85 and 300.7 gives 100.
  return static_cast<int>(std::lround(std::clamp(d, double(lo), double(hi))));
}

// Puts the record's value of `spec` into the control that shows it.
void show_value(wxWindow* control, const SettingSpec& spec, const SettingsRecord& r) {
  // The class of the control picks the way of reading, not spec.type: an Int key is clamped when a
  // spin control or slider shows it, but taken as an index when a list or radio box does. A
  // control of another class is left as it is.
  if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
    check->SetValue(setting_bool(r, spec));
  } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(control)) {
    spin->SetValue(clamped_number(r, spec));
  } else if (auto* slider = dynamic_cast<wxSlider*>(control)) {
    slider->SetValue(clamped_number(r, spec));
  } else if (auto* combo = dynamic_cast<wxComboBox*>(control)) {
    // The bounds are the rows the control really has, 0 to count - 1, not the range in the spec:
    // dup_method's spec spans every int, and SetSelection needs an existing row.
    combo->SetSelection(
        setting_int(r, spec.key, spec.fallback, 0, static_cast<int>(combo->GetCount()) - 1));
  } else if (auto* radio = dynamic_cast<wxRadioBox*>(control)) {
    radio->SetSelection(
        setting_int(r, spec.key, spec.fallback, 0, static_cast<int>(radio->GetCount()) - 1));
  } else if (auto* text = dynamic_cast<wxTextCtrl*>(control)) {
    // ChangeValue, unlike SetValue, sends no text event, so loading does not look like typing.
    text->ChangeValue(wxString::FromUTF8(setting_text(r, spec, app_data_dir())));
  }
}

// The control's value as the record holds it.
SettingsRecord value_of(const wxWindow* control) {
  // The type of each GetValue or GetSelection decides the JSON type: a check box becomes a
  // boolean, a spin control, slider, list or radio box an integer, a text field a UTF-8 string.
  // These branches mirror those of show_value.
  if (auto* check = dynamic_cast<const wxCheckBox*>(control)) return check->GetValue();
  if (auto* spin = dynamic_cast<const wxSpinCtrl*>(control)) return spin->GetValue();
  if (auto* slider = dynamic_cast<const wxSlider*>(control)) return slider->GetValue();
  if (auto* combo = dynamic_cast<const wxComboBox*>(control)) return combo->GetSelection();
  if (auto* radio = dynamic_cast<const wxRadioBox*>(control)) return radio->GetSelection();
  if (auto* text = dynamic_cast<const wxTextCtrl*>(control))
    return std::string(text->GetValue().utf8_str());
  // JSON null stands for a control of any other class; the controls listed in bindings() all match
  // a branch above.
  return nullptr;
}

}  // namespace

// Each side is limited on its own: a usable area of 1024 x 600 gives 600 x 600.
wxSize settings_dialog_size(const wxRect& screen) {
  return wxSize(std::min(SETTINGS_DIALOG_SIZE.x, screen.width),
                std::min(SETTINGS_DIALOG_SIZE.y, screen.height));
}

// The tabs must be built before load_settings runs, because it goes through the control members
// and quality_value_label, which are null until then. Without a record load_settings returns at
// once, and the defaults set while building stay on show.
SettingsDialog::SettingsDialog(wxWindow* parent, std::optional<SettingsRecord> record)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition,
               settings_dialog_size(usable_screen(parent))),
      settings(std::move(record)) {
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  auto* sizer = new wxBoxSizer(wxVERTICAL);

  notebook = new wxNotebook(this, wxID_ANY);
  notebook->SetBackgroundColour(get_system_bg_color());
  // Each page is created as a child of the notebook, which AddPage requires.
  notebook->AddPage(create_general_tab(notebook), "General");
  notebook->AddPage(create_conversion_tab(notebook), "Conversion");
  notebook->AddPage(create_advanced_tab(notebook), "Advanced");
  // wxNotebook has no per-tab text colour; the tabs keep the theme's colours.
  sizer->Add(notebook, 1, wxEXPAND | wxALL, 10);

  // The stock ids end the modal loop by themselves; Escape and the close box
  // act like Cancel.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  buttons->Add(ok, 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);

  SetSizer(sizer);  // not fitted: the dialog keeps its size, the pages scroll
  ok->SetDefault();
  press_on_enter(*this, wxID_OK);
  load_settings();
  centre_over_parent(*this);
}

wxWindow* SettingsDialog::create_general_tab(wxWindow* parent) {
  wxScrolledWindow* page = new_page(parent);

  wxStaticBoxSizer* dup = add_group(page, "Duplicate Image Handling");
  remove_duplicates =
      new_check(page, "Remove duplicate images before conversion", setting::remove_duplicates);
  remove_duplicates->SetToolTip("Scan and remove duplicate images based on file hash");
  dup->Add(remove_duplicates, 0, wxALL, 5);
  dup->Add(new_label(page, "Duplicate detection method:"), 0, wxLEFT | wxTOP, 5);
  // Major dimension 0 with wxRA_VERTICAL: one row per choice, so the choices
  // stand one below the other.
  wxArrayString methods;
  // Rows are added in table order, so the selected row is the index that the dup_method key
  // stores.
  for (const DuplicateMethodInfo& row : DUPLICATE_METHODS)
    methods.Add(wxString::FromUTF8(row.name.data(), row.name.size()));
  dup_method = new wxRadioBox(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, methods, 0,
                              wxRA_VERTICAL);
  // A radio box starts on its first row and takes no initial choice when created, so the default
  // is selected here.
  dup_method->SetSelection(setting::dup_method.fallback);
  style_toggle(dup_method);
  dup->Add(dup_method, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* folders = add_group(page, "Folder Settings");
  scan_subfolders = new_check(page, "Scan subfolders recursively", setting::scan_subfolders);
  include_hidden = new_check(page, "Include hidden files and folders", setting::include_hidden);
  follow_symlinks = new_check(page, "Follow symbolic links", setting::follow_symlinks);
  for (wxCheckBox* cb : {scan_subfolders, include_hidden, follow_symlinks})
    folders->Add(cb, 0, wxALL, 5);

  wxStaticBoxSizer* filter = add_group(page, "File Filtering");
  filter->Add(new_label(page, "Minimum file size (KB):"), 0, wxLEFT | wxTOP, 5);
  min_file_size = new_spin(page, setting::min_file_size);
  add_spin_row(page, filter, min_file_size, "(0 = no limit)");
  filter->Add(new_label(page, "Maximum file size (MB):"), 0, wxLEFT | wxTOP, 5);
  max_file_size = new_spin(page, setting::max_file_size);
  add_spin_row(page, filter, max_file_size, "(0 = no limit)");

  return page;
}

wxWindow* SettingsDialog::create_conversion_tab(wxWindow* parent) {
  wxScrolledWindow* page = new_page(parent);

  wxStaticBoxSizer* dup = add_group(page, "Default Duplicate Handling");
  dup->Add(new_label(page, "Default action for duplicate files:"), 0, wxALL, 5);
  // The static_assert beside COLLISION_POLICIES keeps each row at its enum value, so a selection
  // can be stored as the policy's number.
  default_duplicate = new_combo(page, choice_names(COLLISION_POLICIES), setting::default_duplicate);
  dup->Add(default_duplicate, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* output = add_group(page, "Output Settings");
  maintain_structure =
      new_check(page, "Maintain folder structure in output (default)", setting::maintain_structure);
  create_date_folders =
      new_check(page, "Create date-based subfolders (YYYY-MM-DD)", setting::create_date_folders);
  add_timestamp = new_check(page, "Add timestamp to output filenames", setting::add_timestamp);
  strip_metadata = new_check(page, "Remove location and camera data", setting::strip_metadata);
  strip_metadata->SetToolTip(
      "Leave the EXIF and XMP data (camera, date, GPS position) out of every output; "
      "the colour profile stays");
  for (wxCheckBox* cb : {maintain_structure, create_date_folders, add_timestamp, strip_metadata})
    output->Add(cb, 0, wxALL, 5);

  wxStaticBoxSizer* quality = add_group(page, "Quality Settings");
  // "Default JPEG/WEBP/AVIF Quality:": the formats that the quality applies to.
  quality->Add(new_label(page, "Default " +
                                   from_utf8(imaging::joined_names(
                                       imaging::output_format_names(true), "/", "/")) +
                                   " Quality:"),
               0, wxLEFT | wxTOP, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const SettingSpec& quality_spec = setting::default_quality;
  default_quality =
      new wxSlider(page, wxID_ANY, quality_spec.fallback, quality_spec.min, quality_spec.max,
                   wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
  // The handler writes to quality_value_label, created just below; it exists before the user can
  // move the slider.
  default_quality->Bind(wxEVT_SLIDER, &SettingsDialog::on_quality_slider, this);
  row->Add(default_quality, 1, wxEXPAND | wxALL, 5);
  // Shows the default, since load_settings does not refresh this label when there is no record.
  quality_value_label = new_label(page, wxString::Format("%d", quality_spec.fallback));
  row->Add(quality_value_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  quality->Add(row, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* format = add_group(page, "Format Settings");
  format->Add(new_label(page, "Default target format:"), 0, wxALL, 5);
  // The list follows the rows of OUTPUT_FORMATS, and the stored value is the row's index, so
  // reordering that table would change what saved records mean.
  default_format = new_combo(page, choice_names(imaging::OUTPUT_FORMATS), setting::default_format);
  format->Add(default_format, 0, wxEXPAND | wxALL, 5);

  return page;
}

wxWindow* SettingsDialog::create_advanced_tab(wxWindow* parent) {
  wxScrolledWindow* page = new_page(parent);

  wxStaticBoxSizer* perf = add_group(page, "Performance Settings");
  perf->Add(new_label(page, "Maximum files per batch:"), 0, wxLEFT | wxTOP, 5);
  max_batch_files = new_spin(page, setting::max_batch_files);
  add_spin_row(page, perf, max_batch_files, "(Higher = more memory usage)");
  enable_multithreading = new_check(page, "Enable multi-threading for faster conversion",
                                    setting::enable_multithreading);
  perf->Add(enable_multithreading, 0, wxALL, 5);
  perf->Add(new_label(page, "Number of threads:"), 0, wxLEFT | wxTOP, 5);
  thread_count = new_spin(page, setting::thread_count);
  add_spin_row(page, perf, thread_count, "(Recommended: 2-4)");

  wxStaticBoxSizer* logging = add_group(page, "Logging Settings");
  save_log_file = new_check(page, "Save conversion log to file", setting::save_log_file);
  logging->Add(save_log_file, 0, wxALL, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new_label(page, "Log file location:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Starts with the default path for the case without a record; otherwise load_settings replaces
  // it.
  log_path = new wxTextCtrl(page, wxID_ANY,
                            wxString::FromUTF8(default_text(setting::log_path, app_data_dir())),
                            wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
  style_field(log_path);
  row->Add(log_path, 1, wxEXPAND | wxALL, 5);
  browse_button = new wxButton(page, wxID_ANY, "Browse");
  // The lambda holds a bare `this`; the button is a descendant of the dialog and is destroyed with
  // it.
  browse_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { browse_log_path(); });
  row->Add(browse_button, 0, wxALL, 5);
  logging->Add(row, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer* cleanup = add_group(page, "Cleanup Settings");
  delete_originals = new_check(page, "Delete original files after successful conversion",
                               setting::delete_originals);
  cleanup_empty_folders =
      new_check(page, "Remove empty folders after conversion", setting::cleanup_empty_folders);
  for (wxCheckBox* cb : {delete_originals, cleanup_empty_folders}) cleanup->Add(cb, 0, wxALL, 5);

  return page;
}

// The single link between keys and controls, used for loading and for reading back. The order of
// the rows does not matter, as get_settings searches by spec. A written key without a row here
// would be missing from the new record. The members are read at the time of the call, so the tabs
// must exist. quality_value_label and browse_button hold no setting and have no row.
std::vector<SettingsDialog::Binding> SettingsDialog::bindings() const {
  return {
      {&setting::remove_duplicates, remove_duplicates},
      {&setting::dup_method, dup_method},
      {&setting::scan_subfolders, scan_subfolders},
      {&setting::include_hidden, include_hidden},
      {&setting::follow_symlinks, follow_symlinks},
      {&setting::min_file_size, min_file_size},
      {&setting::max_file_size, max_file_size},
      {&setting::default_duplicate, default_duplicate},
      {&setting::maintain_structure, maintain_structure},
      {&setting::create_date_folders, create_date_folders},
      {&setting::add_timestamp, add_timestamp},
      {&setting::default_quality, default_quality},
      {&setting::default_format, default_format},
      {&setting::max_batch_files, max_batch_files},
      {&setting::enable_multithreading, enable_multithreading},
      {&setting::thread_count, thread_count},
      {&setting::save_log_file, save_log_file},
      {&setting::log_path, log_path},
      {&setting::delete_originals, delete_originals},
      {&setting::cleanup_empty_folders, cleanup_empty_folders},
      {&setting::strip_metadata, strip_metadata},
  };
}

void SettingsDialog::load_settings() {
  // Without a record the controls are left alone.
  if (!settings) return;
  // A record that is not an object (only possible when built by hand) has no
  // keys: every control shows its default.
  static const SettingsRecord kEmpty = SettingsRecord::object();
  // Both sides are lvalues, so `r` refers to one of them and no record is copied; kEmpty is static
  // and outlives the reference.
  const SettingsRecord& r = settings->is_object() ? *settings : kEmpty;
  for (const Binding& b : bindings()) show_value(b.control, *b.spec, r);
  // Setting a slider from code sends no wxEVT_SLIDER, so on_quality_slider does not run and the
  // number beside it has to be updated here.
  quality_value_label->SetLabel(wxString::Format("%d", default_quality->GetValue()));
}

// Reads the controls as they stand, so it must be called while the dialog still exists, for
// instance after the modal loop but before Destroy. Values come back as the controls hold them: a
// thread_count of 20 in the given record was clamped to 8 on loading and is returned as 8.
SettingsRecord SettingsDialog::get_settings() const {
  const std::vector<Binding> shown = bindings();
  SettingsRecord r = SettingsRecord::object();
  for (const SettingSpec* spec : SETTINGS_SCHEMA) {
    if (spec->written) {
      // Specs are compared by address. This works because they are inline constexpr variables, one
      // object each for the whole program, and both the schema and bindings() point to them.
      const auto b = std::find_if(shown.begin(), shown.end(),
                                  [&](const Binding& x) { return x.spec == spec; });
      if (b != shown.end()) r[spec->key] = value_of(b->control);
    } else if (settings && settings->is_object() && setting_present(*settings, spec->key)) {
      // Keys the dialog does not show keep the value they had.
      r[spec->key] = settings->at(spec->key);
    }
  }
  return r;
}

// Only the field's text changes here; no file is created or written, and the new path reaches the
// record through get_settings. Cancelling leaves the text as it was.
void SettingsDialog::browse_log_path() {
  auto* chooser = new wxFileDialog(this, "Choose log file location", wxEmptyString, wxEmptyString,
                                   "Text files (*.txt)|*.txt|All files (*.*)|*.*",
                                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (chooser->ShowModal() == wxID_OK) log_path->ChangeValue(chooser->GetPath());
  // The chooser is on the heap with this dialog as its parent; without Destroy each use would
  // leave a hidden window behind until the dialog itself goes.
  chooser->Destroy();
}

// Keeps the number beside the slider in step while the user moves it; the record is not touched
// until get_settings reads the slider.
void SettingsDialog::on_quality_slider(wxCommandEvent&) {
  quality_value_label->SetLabel(wxString::Format("%d", default_quality->GetValue()));
}

}  // namespace velmora
