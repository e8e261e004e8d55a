// The tests' way to the controls of the "Output Shape" box, which it keeps
// to itself: a test reads and drives them as a user would.
#pragma once

#include "app/output_shape_panel.h"

namespace velmora::testing {

struct OutputShapeInternals {
  explicit OutputShapeInternals(OutputShapePanel& panel) : p(panel) {}
  wxChoice* presets() const { return p.preset_choice_; }
  wxButton* save() const { return p.save_button_; }
  wxButton* remove() const { return p.delete_button_; }
  wxChoice* mode() const { return p.mode_choice_; }
  wxStaticText* first_label() const { return p.first_label_; }
  wxSpinCtrl* first() const { return p.first_number_; }
  wxStaticText* second_label() const { return p.second_label_; }
  wxSpinCtrl* second() const { return p.second_number_; }
  wxCheckBox* no_enlarge() const { return p.no_enlarge_; }
  wxTextCtrl* pattern() const { return p.name_pattern_; }
  wxStaticText* example() const { return p.example_; }
  wxCheckBox* limit_size() const { return p.limit_size_; }
  wxSpinCtrl* max_kb() const { return p.max_kb_; }
  wxStaticText* size_note() const { return p.size_note_; }
  wxCheckBox* strip_metadata() const { return p.strip_metadata_; }
  wxCheckBox* keep_dates() const { return p.keep_dates_; }
  OutputShapePanel& p;
};

// Picks `selection` in a list as a click on it does.
inline void choose(wxChoice* choice, int selection) {
  choice->SetSelection(selection);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetInt(selection);
  event.SetEventObject(choice);
  choice->ProcessWindowEvent(event);
}

// Ticks or clears a check box as a click on it does.
inline void tick(wxCheckBox* box, bool value) {
  box->SetValue(value);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetInt(value ? 1 : 0);
  event.SetEventObject(box);
  box->ProcessWindowEvent(event);
}

// Sets a number field as typing into it does.
inline void set_number(wxSpinCtrl* spin, int value) {
  spin->SetValue(value);
  wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
  event.SetPosition(value);
  event.SetEventObject(spin);
  spin->ProcessWindowEvent(event);
}

}  // namespace velmora::testing
