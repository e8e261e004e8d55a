// The Settings window: three tabs with one control per key of the settings
// record. It reads the record it is given and builds a new one on request;
// saving is up to the caller.
#pragma once

#include <optional>
#include <vector>

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "settings/settings_store.h"

namespace velmora {

namespace testing {
struct SettingsDialogInternals;
}  // namespace testing

// The names of a table's rows (imaging::OUTPUT_FORMATS, COLLISION_POLICIES),
// in order, as the entries of a list whose selection indexes the table.
template <class Table>
wxArrayString choice_names(const Table& table) {
  wxArrayString names;
  for (const auto& row : table) names.Add(wxString::FromUTF8(row.name.data(), row.name.size()));
  return names;
}

// The dialog's size: 600 x 700, or as much of it as `screen` (the part of
// the screen that windows may take) holds; its pages scroll in the rest.
inline const wxSize SETTINGS_DIALOG_SIZE(600, 700);
wxSize settings_dialog_size(const wxRect& screen);

// Opens centred over its parent; Enter presses OK, unless the focus is on
// another button.
class SettingsDialog : public wxDialog {
 public:
  // `settings` is the caller's current record, or nullopt when there is none;
  // the controls then keep their initial values, which are the defaults.
  SettingsDialog(wxWindow* parent, std::optional<SettingsRecord> settings);

  // Puts the record's values into the controls. Values of the wrong type read
  // as the key's default; numbers outside a spin control's or the slider's
  // range are clamped to it; an index outside a list's range reads as the
  // default index. Never fails.
  void load_settings();

  // A new record in the order of SETTINGS_SCHEMA: the SETTINGS_KEY_COUNT
  // written keys read from the controls, and each key that the dialog does
  // not show (memory_limit_mb) with the value the given record holds, when it
  // holds one. Keys outside the schema are dropped.
  SettingsRecord get_settings() const;

  // Which control shows which key of the schema; every written key has one.
  struct Binding {
    const SettingSpec* spec;
    wxWindow* control;
  };
  std::vector<Binding> bindings() const;

  // Lets the user pick the log file; a confirmed path replaces the field's text.
  void browse_log_path();

  std::optional<SettingsRecord> settings;

 private:
  // The controls are the dialog's own; tests reach them through
  // testing::SettingsDialogInternals.
  friend struct testing::SettingsDialogInternals;

  wxWindow* create_general_tab(wxWindow* parent);
  wxWindow* create_conversion_tab(wxWindow* parent);
  wxWindow* create_advanced_tab(wxWindow* parent);
  void on_quality_slider(wxCommandEvent& event);

  wxNotebook* notebook = nullptr;

  // General
  wxCheckBox* remove_duplicates = nullptr;
  wxRadioBox* dup_method = nullptr;
  wxCheckBox* scan_subfolders = nullptr;
  wxCheckBox* include_hidden = nullptr;
  wxCheckBox* follow_symlinks = nullptr;
  wxSpinCtrl* min_file_size = nullptr;
  wxSpinCtrl* max_file_size = nullptr;
  // Conversion
  wxComboBox* default_duplicate = nullptr;
  wxCheckBox* maintain_structure = nullptr;
  wxCheckBox* create_date_folders = nullptr;
  wxCheckBox* add_timestamp = nullptr;
  wxCheckBox* strip_metadata = nullptr;
  wxSlider* default_quality = nullptr;
  wxStaticText* quality_value_label = nullptr;
  wxComboBox* default_format = nullptr;
  // Advanced
  wxSpinCtrl* max_batch_files = nullptr;
  wxCheckBox* enable_multithreading = nullptr;
  wxSpinCtrl* thread_count = nullptr;
  wxCheckBox* save_log_file = nullptr;
  wxTextCtrl* log_path = nullptr;
  wxButton* browse_button = nullptr;
  wxCheckBox* delete_originals = nullptr;
  wxCheckBox* cleanup_empty_folders = nullptr;
};

}  // namespace velmora
