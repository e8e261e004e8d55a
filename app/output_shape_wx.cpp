// The Output Shape box in the main window: the recipe its controls and the
// window's own choose, the presets kept in the settings file, and the name
// the first listed file will get.
#include <algorithm>
#include <iostream>

#include <wx/sizer.h>

#include "app/image_converter.h"
#include "app/message_box.h"
#include "app/output_shape_panel.h"
#include "app/path_text.h"
#include "browser/image_preview_panel.h"
#include "conversion/presets.h"

namespace velmora {

void ImageConverter::add_output_shape_box(wxWindow* panel, wxSizer* column) {
  ui_.output_shape = new OutputShapePanel(panel);
  column->Add(ui_.output_shape, 0, wxEXPAND | wxALL, 5);
  ui_.output_shape->on_preset_chosen = [this](const Preset& preset) { choose_preset(preset); };
  ui_.output_shape->on_save_preset = [this](const std::string& name) { save_preset_as(name); };
  ui_.output_shape->on_delete_preset = [this](const std::string& name) {
    delete_user_preset(name);
  };
  ui_.output_shape->on_changed = [this] { output_shape_changed(); };
}

// Starts from the box's overrides and adds the choices of the window's own controls. A list
// without a selection reports -1, which std::max turns into row 0 before the cast. The overrides
// come back filled even when the name pattern is unusable, so callers must test `error`.
RecipeOverrides ImageConverter::chosen_recipe(std::string* error) const {
  RecipeOverrides chosen = ui_.output_shape->chosen(error);
  // Both lists are read-only and hold their tables' rows in table order.
  chosen.format =
      static_cast<imaging::OutputFormat>(std::max(0, ui_.target_format->GetSelection()));
  chosen.quality = ui_.quality_slider->GetValue();
  chosen.collision_policy =
      static_cast<CollisionPolicy>(std::max(0, ui_.duplicate_handling->GetSelection()));
  chosen.mirror_folders_unset = ui_.maintain_structure->GetValue();
  return chosen;
}

// Unset settings are read as an empty object. The refreshes after a save or a delete pass false,
// which keeps problems in stored presets off std::cerr.
std::vector<Preset> ImageConverter::current_presets(bool report) const {
  std::vector<std::string> problems;
  std::vector<Preset> presets = presets_of(settings_.value_or(SettingsRecord::object()), &problems);
  if (report)
    for (const std::string& line : problems) std::cerr << line << std::endl;
  return presets;
}

// The box has already taken its own values, so only the window's controls are set here. Moving the
// slider from code sends no event, hence the separate label update.
void ImageConverter::choose_preset(const Preset& preset) {
  ui_.target_format->SetSelection(static_cast<int>(preset.format));
  ui_.quality_slider->SetValue(preset.quality);
  ui_.quality_label->SetLabel(wxString::Format("%d", preset.quality));
}

void ImageConverter::save_preset_as(const std::string& name) {
  std::string error;
  const RecipeOverrides chosen = chosen_recipe(&error);
  // With an unusable pattern the overrides carry the default name, so saving them would store a
  // pattern the user did not type.
  if (!error.empty()) {
    show_message_box(from_utf8(error), "Name Pattern", wxOK | wxICON_WARNING, this);
    return;
  }
  const Preset preset = preset_from(name, chosen);
  SettingsRecord record = settings_.value_or(default_settings(app_data_dir()));
  if (!save_preset(record, preset)) {
    show_message_box("\"" + wxString::FromUTF8(name) +
                         "\" is one of the program's own presets, which cannot be "
                         "changed. Choose another name.",
                     "Save Preset", wxOK | wxICON_WARNING, this);
    return;
  }
  if (!save_settings(record)) return;
  // The list is refilled from settings_, not from `record`, so this has to follow a successful
  // save.
  ui_.output_shape->show_presets(current_presets(false), name);
}

void ImageConverter::delete_user_preset(const std::string& name) {
  SettingsRecord record = settings_.value_or(SettingsRecord::object());
  // The short circuit matters: when nothing was deleted, nothing is written and the list stays as
  // it is.
  if (!delete_preset(record, name) || !save_settings(record)) return;
  ui_.output_shape->show_presets(current_presets(false));
}

void ImageConverter::check_chosen_preset() {
  std::string error;
  check_chosen_preset(chosen_recipe(&error), error);
}

// The recipe is compared under the preset's own name, so a name cannot make the two differ. An
// error alone also ends the match: if a preset uses the default pattern and the user types an
// unusable one, the overrides fall back to that same default and would compare as equal.
void ImageConverter::check_chosen_preset(const RecipeOverrides& chosen, const std::string& error) {
  const Preset* preset = ui_.output_shape->chosen_preset();
  if (preset && (!error.empty() || !makes_the_same(*preset, preset_from(preset->name, chosen))))
    ui_.output_shape->show_custom();
}

void ImageConverter::output_shape_changed() {
  std::string error;
  const RecipeOverrides chosen = chosen_recipe(&error);
  check_chosen_preset(chosen, error);
  // The controls give every value the example and the caption read.
  const Recipe recipe = make_recipe(Settings{}, chosen);
  // The example line shows one of three texts: the pattern's error, nothing when example_file_ is
  // past the end of the list (index 0 of an empty list, say), or the planned name. The dot is
  // added here, so stem "IMG_0001" and extension "webp" give "Example: IMG_0001.webp".
  ui_.output_shape->set_target_format(recipe.format);
  ui_.preview_panel->set_output_resize(recipe.resize);
  if (!error.empty()) {
    ui_.output_shape->set_example(from_utf8(error));
  } else if (example_file_ >= file_paths_->size()) {
    ui_.output_shape->set_example("");
  } else {
    const std::string stem = planned_stem((*file_paths_)[example_file_], 1, recipe);
    ui_.output_shape->set_example("Example: " +
                                  from_utf8(stem + "." + imaging::output_extension(recipe.format)));
  }
}

}  // namespace velmora
