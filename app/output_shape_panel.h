// The "Output Shape" box of the controls panel: the preset list with "Save
// as…" and "Delete", the resize mode with the numbers it needs and "Do not
// enlarge", the name pattern with an example name, "At most N KB", "Remove
// location and camera data" and "Keep the original's dates". It holds the
// state of its own controls and says what they choose as RecipeOverrides;
// the window owns the settings record, saves and deletes presets in it, and
// shows the example name that the chosen recipe gives the first file.
// GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "conversion/presets.h"
#include "conversion/recipe.h"

namespace velmora {

namespace testing {
struct OutputShapeInternals;
}  // namespace testing

class OutputShapePanel : public wxPanel {
 public:
  explicit OutputShapePanel(wxWindow* parent);

  // Presets the controls from the settings' defaults (the size, the name
  // pattern, the largest file, metadata removal and dates).
  void show_settings(const Settings& settings);
  // Fills the preset list: "Custom" first, then `presets` in order. The
  // preset named `choose` is chosen, else the chosen one stays chosen when it
  // is still among them. The controls stay as they are.
  void show_presets(const std::vector<Preset>& presets, const std::string& choose = {});
  // What the controls choose. `error` receives why the name pattern cannot
  // be used (empty when it can); the overrides then keep the default name.
  RecipeOverrides chosen(std::string* error = nullptr) const;
  // The format chosen beside the box: "At most N KB" says whether it
  // applies.
  void set_target_format(imaging::OutputFormat format);
  // The example line under the name pattern ("Example: IMG_0001.webp").
  void set_example(const wxString& text);
  // The preset chosen in the list; nullptr for "Custom".
  const Preset* chosen_preset() const;
  // Chooses "Custom": the controls no longer make the chosen preset. "Save
  // as…" still offers the name of the user's preset they were changed from.
  void show_custom();

  // Set by the window. Called when the user picks a preset (after this box
  // took its values), asks to save the controls as a preset under a name,
  // asks to delete the chosen preset, or changes anything of the recipe.
  std::function<void(const Preset&)> on_preset_chosen;
  std::function<void(const std::string& name)> on_save_preset;
  std::function<void(const std::string& name)> on_delete_preset;
  std::function<void()> on_changed;

 private:
  friend struct testing::OutputShapeInternals;

  void create_controls();
  // Sets the controls from `preset` (those of this box; the window sets the
  // format and quality).
  void apply(const Preset& preset);
  void show_values(const imaging::Resize& resize, const std::string& pattern, int max_kb,
                   bool strip_metadata, bool keep_dates);
  // The number fields and their labels as the mode needs them.
  void show_resize_numbers();
  void on_mode(wxCommandEvent& event);
  void on_number(wxSpinEvent& event);
  void on_preset(wxCommandEvent& event);
  void on_save(wxCommandEvent& event);
  void on_delete(wxCommandEvent& event);
  void changed();
  void update_size_note();

  std::vector<Preset> presets_;
  std::string changed_from_;  // the user's preset last left for "Custom"
  imaging::Resize resize_;
  imaging::OutputFormat format_ = imaging::OutputFormat::Png;

  wxChoice* preset_choice_ = nullptr;
  wxButton* save_button_ = nullptr;
  wxButton* delete_button_ = nullptr;
  wxChoice* mode_choice_ = nullptr;
  wxStaticText* first_label_ = nullptr;
  wxSpinCtrl* first_number_ = nullptr;
  wxStaticText* second_label_ = nullptr;
  wxSpinCtrl* second_number_ = nullptr;
  wxCheckBox* no_enlarge_ = nullptr;
  wxTextCtrl* name_pattern_ = nullptr;
  wxStaticText* example_ = nullptr;
  wxCheckBox* limit_size_ = nullptr;
  wxSpinCtrl* max_kb_ = nullptr;
  wxStaticText* size_note_ = nullptr;
  wxCheckBox* strip_metadata_ = nullptr;
  wxCheckBox* keep_dates_ = nullptr;
};

}  // namespace velmora
