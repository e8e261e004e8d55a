// The tests' way to the Settings dialog's controls, which the dialog keeps
// to itself.
#pragma once

#include "settings/settings_dialog.h"

namespace velmora::testing {

// Reads the dialog's members from inside a single struct, so tests depend on one place when a
// control is renamed or removed. It holds no state: `of` copies the pointers into a `Controls`,
// which owns nothing and must not be used after the dialog is destroyed.
struct SettingsDialogInternals {
  // The dialog's controls, as it built them.
  struct Controls {
    wxNotebook* notebook;
    wxCheckBox* remove_duplicates;
    wxRadioBox* dup_method;
    wxCheckBox* scan_subfolders;
    wxCheckBox* include_hidden;
    wxCheckBox* follow_symlinks;
    wxSpinCtrl* min_file_size;
    wxSpinCtrl* max_file_size;
    wxComboBox* default_duplicate;
    wxCheckBox* maintain_structure;
    wxCheckBox* create_date_folders;
    wxCheckBox* add_timestamp;
    wxCheckBox* strip_metadata;
    wxSlider* default_quality;
    wxStaticText* quality_value_label;
    wxComboBox* default_format;
    wxSpinCtrl* max_batch_files;
    wxCheckBox* enable_multithreading;
    wxSpinCtrl* thread_count;
    wxCheckBox* save_log_file;
    wxTextCtrl* log_path;
    wxButton* browse_button;
    wxCheckBox* delete_originals;
    wxCheckBox* cleanup_empty_folders;
  };
  static Controls of(const SettingsDialog& d) {
    // Filled by position, so this order must match the fields of `Controls`. Swapping neighbours
    // of one type, such as `min_file_size` and `max_file_size`, still compiles but hands tests the
    // wrong control, and a pointer left off the end becomes null.
    return {d.notebook,           d.remove_duplicates,   d.dup_method,
            d.scan_subfolders,    d.include_hidden,      d.follow_symlinks,
            d.min_file_size,      d.max_file_size,       d.default_duplicate,
            d.maintain_structure, d.create_date_folders, d.add_timestamp,
            d.strip_metadata,     d.default_quality,     d.quality_value_label,
            d.default_format,     d.max_batch_files,     d.enable_multithreading,
            d.thread_count,       d.save_log_file,       d.log_path,
            d.browse_button,      d.delete_originals,    d.cleanup_empty_folders};
  }
};

// Takes the dialog by reference, whereas window tests pass a main window pointer to their own
// `controls_of`.
inline SettingsDialogInternals::Controls controls_of(const SettingsDialog& dialog) {
  return SettingsDialogInternals::of(dialog);
}

}  // namespace velmora::testing
