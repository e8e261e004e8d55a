/*
 * Builds the panel where size, name, largest file and metadata of the output are chosen, and turns
 * its controls into a RecipeOverrides. resize_ holds the mode and all its numbers, including those
 * the current mode does not show; the two number fields edit it through fields_of. Values come in
 * from settings or a preset through show_values and go out through chosen. User edits end in
 * on_changed when it is set. The controls must be created before anything is shown in them.
 */
#include "app/output_shape_panel.h"

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textdlg.h>

#include "app/look.h"

namespace velmora {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
wxString from_utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

wxStaticText* label(wxWindow* parent, const wxString& text) {
  auto* made = new wxStaticText(parent, wxID_ANY, text);
  made->SetForegroundColour(get_system_text_color());
  return made;
}

// The box's check boxes and number fields keep the theme's own colours: a
// colour set on a control holds in every state, so a disabled one set to the
// text colour would not look disabled.
wxCheckBox* check(wxWindow* parent, const wxString& text) {
  return new wxCheckBox(parent, wxID_ANY, text);
}

wxSpinCtrl* number(wxWindow* parent) {
  // The range starts at 1, so a zero size cannot come from a field. The upper end suits pixels;
  // other uses set their own range afterwards.
  return new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                        wxSP_ARROW_KEYS | wxBORDER_SIMPLE, 1, imaging::MAX_RESIZE_SIDE, 1);
}

// The tooltip of the name pattern: every token and what it gives.
wxString pattern_tooltip() {
  wxString text = "The output's name; the format's extension is added.\nTokens:";
  for (const NameTokenInfo& row : NAME_TOKENS)
    text += "\n{" + from_utf8(row.token) + "}  " + from_utf8(row.meaning);
  return text;
}

// "JPEG, WEBP, AVIF": the formats whose quality a largest size lowers (the
// lossy ones, takes_max_bytes).
const wxString& sized_formats() {
  // Built at the first call and shared by later ones.
  static const wxString text =
      from_utf8(imaging::joined_names(imaging::output_format_names(true), ", ", ", "));
  return text;
}

// Which number of a Resize each of the two fields shows, and its label.
struct NumberFields {
  // The pointers lead into the Resize given to fields_of and are valid only while it lives. Null
  // means the mode does not use that field.
  int* first = nullptr;
  int* second = nullptr;
  const char* first_label = "";
  const char* second_label = "";
  int first_max = imaging::MAX_RESIZE_SIDE;
};

NumberFields fields_of(imaging::Resize& r) {
  // The choice goes by the kind of numbers, so modes that need the same fields share one case.
  switch (imaging::resize_mode_info(r.mode).numbers) {
    case imaging::ResizeNumbers::None:
      return {};
    case imaging::ResizeNumbers::WidthAndHeight:
      return {&r.width, &r.height, "W:", "H:"};
    case imaging::ResizeNumbers::Width:
      return {&r.width, nullptr, "W:", ""};
    case imaging::ResizeNumbers::Height:
      return {&r.height, nullptr, "H:", ""};
    case imaging::ResizeNumbers::Edge:
      // Long and short edge share one number, so switching between the two modes keeps it.
      return {&r.edge, nullptr, r.mode == imaging::ResizeMode::LongEdge ? "L:" : "S:", ""};
    case imaging::ResizeNumbers::Percent:
      // The second label serves here as the unit behind the first field, while the second field
      // has no number and is greyed.
      return {&r.percent, nullptr, "P:", "%", imaging::MAX_RESIZE_PERCENT};
  }
  return {};
}

}  // namespace

OutputShapePanel::OutputShapePanel(wxWindow* parent) : wxPanel(parent) {
  SetBackgroundColour(get_system_bg_color());
  create_controls();
  // Gives the list its rows before any stored presets arrive. No preset was chosen yet, so
  // "Custom" ends up selected.
  show_presets(built_in_presets());
  show_resize_numbers();
  update_size_note();
}

void OutputShapePanel::create_controls() {
  auto* box = new wxStaticBox(this, wxID_ANY, "Output Shape");
  if (!IS_MAC) box->SetForegroundColour(get_system_text_color());
  auto* box_sizer = new wxStaticBoxSizer(box, wxVERTICAL);
  auto* inner = new wxPanel(box);
  inner->SetBackgroundColour(get_system_bg_color());
  auto* grid = new wxFlexGridSizer(2, 5, 5);
  grid->AddGrowableCol(1);

  // The preset list and its buttons.
  grid->Add(label(inner, "Preset:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* preset_row = new wxBoxSizer(wxHORIZONTAL);
  preset_choice_ = new wxChoice(inner, wxID_ANY);
  // A small minimum lets the list shrink with the panel; otherwise its longest name would set the
  // width.
  preset_choice_->SetMinSize(wxSize(60, -1));
  preset_row->Add(preset_choice_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  save_button_ = new wxButton(inner, wxID_ANY, wxString::FromUTF8("Save as\u2026"));
  preset_row->Add(save_button_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  delete_button_ = new wxButton(inner, wxID_ANY, "Delete");
  preset_row->Add(delete_button_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(preset_row, 1, wxEXPAND);

  // The resize mode and its numbers.
  grid->Add(label(inner, "Resize:"), 0, wxALIGN_CENTER_VERTICAL);
  wxArrayString modes;
  // Rows are added in table order, and the row index is later cast to a ResizeMode and back. The
  // table must therefore keep the order of the enum.
  for (const imaging::ResizeModeInfo& row : imaging::RESIZE_MODES) modes.Add(from_utf8(row.name));
  auto* mode_row = new wxBoxSizer(wxHORIZONTAL);
  mode_choice_ = new wxChoice(inner, wxID_ANY, wxDefaultPosition, wxDefaultSize, modes);
  mode_choice_->SetMinSize(wxSize(60, -1));
  mode_choice_->SetSelection(0);
  mode_row->Add(mode_choice_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  no_enlarge_ = check(inner, "Do not enlarge");
  no_enlarge_->SetValue(true);
  mode_row->Add(no_enlarge_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(mode_row, 1, wxEXPAND);
  // Fills the label column, so that the number fields line up under the mode list in this
  // two-column grid.
  grid->AddSpacer(0);
  auto* numbers = new wxBoxSizer(wxHORIZONTAL);
  first_label_ = label(inner, "W:");
  numbers->Add(first_label_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  first_number_ = number(inner);
  numbers->Add(first_number_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  second_label_ = label(inner, "H:");
  numbers->Add(second_label_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  second_number_ = number(inner);
  numbers->Add(second_number_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(numbers, 0);

  // The name pattern and the name it gives the first file.
  grid->Add(label(inner, "Name:"), 0, wxALIGN_CENTER_VERTICAL);
  name_pattern_ = new wxTextCtrl(inner, wxID_ANY, from_utf8(DEFAULT_NAME_PATTERN),
                                 wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
  name_pattern_->SetBackgroundColour(get_system_bg_color());
  name_pattern_->SetForegroundColour(get_system_text_color());
  name_pattern_->SetMinSize(wxSize(60, -1));
  name_pattern_->SetToolTip(pattern_tooltip());
  grid->Add(name_pattern_, 1, wxEXPAND);
  grid->AddSpacer(0);
  // The label keeps the size the sizer gives it and ends long text in dots, so a long example name
  // does not widen the panel.
  example_ = new wxStaticText(inner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
  example_->SetForegroundColour(get_system_text_color());
  example_->SetMinSize(wxSize(20, -1));
  example_->SetFont(wxFont(wxFontInfo(9).Italic()));
  grid->Add(example_, 1, wxEXPAND);

  // The largest file.
  grid->AddSpacer(0);
  auto* size_row = new wxBoxSizer(wxHORIZONTAL);
  limit_size_ = check(inner, "At most");
  size_row->Add(limit_size_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  max_kb_ = number(inner);
  // Up to 10 GB: seven digits keep the field narrow.
  max_kb_->SetRange(1, 9999999);
  max_kb_->SetValue(500);
  size_row->Add(max_kb_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  size_row->Add(label(inner, "KB"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  size_note_ = label(inner, "");
  size_note_->SetFont(wxFont(wxFontInfo(9).Italic()));
  size_row->Add(size_note_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(size_row, 0);

  // Metadata and dates.
  grid->AddSpacer(0);
  auto* privacy_row = new wxBoxSizer(wxVERTICAL);
  strip_metadata_ = check(inner, "Remove location and camera data");
  strip_metadata_->SetToolTip(
      "Leave the EXIF and XMP data (camera, date, GPS position) out of every output; "
      "the colour profile stays");
  privacy_row->Add(strip_metadata_, 0, wxBOTTOM, 5);
  keep_dates_ = check(inner, "Keep the original's dates");
  keep_dates_->SetToolTip("Give every output the modification time of its source");
  privacy_row->Add(keep_dates_, 0);
  grid->Add(privacy_row, 1, wxEXPAND);

  inner->SetSizer(grid);
  box_sizer->Add(inner, 1, wxEXPAND | wxALL, 5);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(box_sizer, 1, wxEXPAND);
  SetSizer(outer);

  // Handlers are bound once the controls hold their starting values, so building the panel does
  // not report a change.
  preset_choice_->Bind(wxEVT_CHOICE, &OutputShapePanel::on_preset, this);
  save_button_->Bind(wxEVT_BUTTON, &OutputShapePanel::on_save, this);
  delete_button_->Bind(wxEVT_BUTTON, &OutputShapePanel::on_delete, this);
  mode_choice_->Bind(wxEVT_CHOICE, &OutputShapePanel::on_mode, this);
  first_number_->Bind(wxEVT_SPINCTRL, &OutputShapePanel::on_number, this);
  second_number_->Bind(wxEVT_SPINCTRL, &OutputShapePanel::on_number, this);
  const auto changed_event = [this](wxCommandEvent&) { changed(); };
  // These boxes need no copy of their state: chosen reads them directly.
  for (wxCheckBox* box_of : {no_enlarge_, limit_size_, strip_metadata_, keep_dates_})
    box_of->Bind(wxEVT_CHECKBOX, changed_event);
  // This fires on each keystroke, so on_changed can run while the pattern is half typed and not
  // valid.
  name_pattern_->Bind(wxEVT_TEXT, changed_event);
  max_kb_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { changed(); });
}

void OutputShapePanel::show_settings(const Settings& settings) {
  show_values(settings.resize, settings.name_pattern, settings.max_output_kb,
              settings.strip_metadata, settings.keep_dates);
}

void OutputShapePanel::show_presets(const std::vector<Preset>& presets, const std::string& choose) {
  const Preset* was = chosen_preset();
  // The name is copied before presets_ is replaced, because was points into the old list. A name
  // passed in choose wins over the earlier selection.
  const std::string was_name = !choose.empty() ? choose : was ? was->name : std::string();
  presets_ = presets;
  preset_choice_->Clear();
  preset_choice_->Append("Custom");
  int selection = 0;
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    preset_choice_->Append(wxString::FromUTF8(presets_[i].name));
    // Row 0 is "Custom", so preset i sits in row i + 1. If the name is no longer in the list, the
    // selection falls back to "Custom"; the values in the controls stay as they are.
    if (!was_name.empty() && presets_[i].name == was_name) selection = static_cast<int>(i) + 1;
  }
  preset_choice_->SetSelection(selection);
  delete_button_->Enable(chosen_preset() && !chosen_preset()->built_in);
}

void OutputShapePanel::apply(const Preset& preset) {
  // A preset counts in bytes and the field in KB, with any remainder dropped: 512000 bytes shows
  // as 500.
  show_values(preset.resize, preset.name_pattern.text(), static_cast<int>(preset.max_bytes / 1024),
              preset.strip_metadata, preset.keep_dates);
}

void OutputShapePanel::show_values(const imaging::Resize& resize, const std::string& pattern,
                                   int max_kb, bool strip_metadata, bool keep_dates) {
  resize_ = resize;
  mode_choice_->SetSelection(static_cast<int>(resize_.mode));
  // The check box says the opposite of the enlarge flag, here and in chosen.
  no_enlarge_->SetValue(!resize_.enlarge);
  show_resize_numbers();
  // ChangeValue sends no text event, unlike SetValue, so showing a preset does not count as an
  // edit by the user.
  name_pattern_->ChangeValue(wxString::FromUTF8(pattern));
  limit_size_->SetValue(max_kb > 0);
  // Without a limit the field keeps its last number, ready for when the box is ticked again.
  if (max_kb > 0) max_kb_->SetValue(max_kb);
  strip_metadata_->SetValue(strip_metadata);
  keep_dates_->SetValue(keep_dates);
  update_size_note();
}

RecipeOverrides OutputShapePanel::chosen(std::string* error) const {
  RecipeOverrides o;
  // Works on a copy because the check box is not written back to resize_ when it is clicked; its
  // state is read here instead.
  imaging::Resize resize = resize_;
  resize.enlarge = !no_enlarge_->GetValue();
  o.resize = resize;
  NamePattern::Parsed pattern = NamePattern::parse(name_pattern_->GetValue().utf8_string());
  if (error) *error = pattern.error;
  // A pattern that does not parse is replaced by a default NamePattern, so the result alone does
  // not show the mistake. Callers that care must pass error and look at it.
  o.name_pattern = pattern.pattern.value_or(NamePattern());
  // Widening comes before the multiplication: the largest entry, 9999999 KB, is 10239998976 bytes
  // and does not fit in 32 bits. 500 KB gives 512000, and 0 means no limit. The limit is passed on
  // even if the target format does not use it.
  o.max_bytes = limit_size_->GetValue() ? std::uint64_t(max_kb_->GetValue()) * 1024 : 0;
  o.strip_metadata = strip_metadata_->GetValue();
  o.keep_dates = keep_dates_->GetValue();
  return o;
}

void OutputShapePanel::set_target_format(imaging::OutputFormat format) {
  if (format == format_) return;
  format_ = format;
  update_size_note();
}

void OutputShapePanel::set_example(const wxString& text) {
  example_->SetLabel(text);
  // The tooltip holds the full text, which the label may cut short.
  example_->SetToolTip(text);
}

const Preset* OutputShapePanel::chosen_preset() const {
  const int selection = preset_choice_ ? preset_choice_->GetSelection() : 0;
  // Row 0 ("Custom") and no selection (-1) both give null; with three presets, rows 1 to 3 give
  // presets_[0] to presets_[2]. The pointer is valid until show_presets replaces the list.
  if (selection < 1 || static_cast<std::size_t>(selection) > presets_.size()) return nullptr;
  return &presets_[static_cast<std::size_t>(selection) - 1];
}

void OutputShapePanel::show_resize_numbers() {
  const NumberFields fields = fields_of(resize_);
  first_label_->SetLabel(fields.first_label);
  second_label_->SetLabel(fields.second_label);
  // The range is set before the value: a pixel size set while the percent limit was still in force
  // could be held down to that limit.
  first_number_->SetRange(1, fields.first_max);
  // A field the mode does not read shows, greyed, the box's size.
  first_number_->SetValue(fields.first ? *fields.first : resize_.width);
  second_number_->SetValue(fields.second ? *fields.second : resize_.height);
  first_number_->Enable(fields.first != nullptr);
  second_number_->Enable(fields.second != nullptr);
  // Keeping the size leaves nothing to enlarge. The tick itself is kept for the next mode.
  no_enlarge_->Enable(resize_.mode != imaging::ResizeMode::Keep);
  Layout();
}

void OutputShapePanel::on_mode(wxCommandEvent&) {
  // No selection (-1) is taken as the first mode. The numbers of the other modes stay in resize_,
  // so going back to a mode brings them back.
  resize_.mode = static_cast<imaging::ResizeMode>(std::max(0, mode_choice_->GetSelection()));
  show_resize_numbers();
  changed();
}

void OutputShapePanel::on_number(wxSpinEvent&) {
  const NumberFields fields = fields_of(resize_);
  // Both fields share this handler, and each is written only if the mode uses it. The size shown
  // in a greyed field never reaches resize_.
  if (fields.first) *fields.first = first_number_->GetValue();
  if (fields.second) *fields.second = second_number_->GetValue();
  changed();
}

void OutputShapePanel::on_preset(wxCommandEvent&) {
  // A choice from the list ends the link to the preset that was edited before.
  changed_from_.clear();
  const Preset* preset = chosen_preset();
  delete_button_->Enable(preset && !preset->built_in);
  // Picking "Custom" leaves all values as they are, so there is nothing to report.
  if (!preset) return;
  // The controls are filled before the callbacks run, so a callback that calls chosen gets the
  // preset's values.
  apply(*preset);
  if (on_preset_chosen) on_preset_chosen(*preset);
  if (on_changed) on_changed();
}

void OutputShapePanel::show_custom() {
  const Preset* chosen = chosen_preset();
  // Already on "Custom": returning here keeps the name remembered from the first edit, which
  // further edits would otherwise clear.
  if (!chosen) return;
  // Remembers the user's own preset, so that saving can offer its name again. Names of built-in
  // presets are not offered.
  changed_from_ = chosen->built_in ? std::string() : chosen->name;
  preset_choice_->SetSelection(0);
  delete_button_->Enable(false);
}

void OutputShapePanel::on_save(wxCommandEvent&) {
  const Preset* chosen = chosen_preset();
  const std::string offered = chosen ? (chosen->built_in ? std::string() : chosen->name)
                              : find_preset(presets_, changed_from_) ? changed_from_
                                                                     : std::string();
  wxTextEntryDialog dialog(this, "Name of the preset:", "Save Preset", wxString::FromUTF8(offered));
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string name = dialog.GetValue().Strip(wxString::both).utf8_string();
  // A name of nothing but spaces is empty after stripping and saves nothing. The preset is not
  // added to presets_ here; show_presets brings in a new list.
  if (!name.empty() && on_save_preset) on_save_preset(name);
}

void OutputShapePanel::on_delete(wxCommandEvent&) {
  const Preset* preset = chosen_preset();
  // The name is passed by reference into the current list, so a handler that calls show_presets
  // must copy it first if it needs it afterwards.
  if (preset && !preset->built_in && on_delete_preset) on_delete_preset(preset->name);
}

void OutputShapePanel::changed() {
  // The note and the KB field are brought up to date before the callback sees the panel.
  update_size_note();
  if (on_changed) on_changed();
}

void OutputShapePanel::update_size_note() {
  max_kb_->Enable(limit_size_->GetValue());
  // The note follows the target format even while the limit is off, so the user can tell
  // beforehand whether a limit would count.
  size_note_->SetLabel(takes_max_bytes(format_)
                           ? sized_formats() + " only"
                           : "not used for " + from_utf8(imaging::format_info(format_).name));
  // The new note may be longer or shorter than the last, so the row is laid out again.
  Layout();
}

}  // namespace velmora
