// The "Output Shape" box on its own: the numbers each resize mode needs, what
// the controls choose, the settings' defaults, presets chosen from the list
// and the note beside "At most N KB".
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "app/output_shape_panel.h"
#include "gui_support/gui_test.h"
#include "gui_support/output_shape_internals.h"

using namespace velmora::testing;
namespace imaging = velmora::imaging;

namespace {

// A frame holding the box; gone at the end of the test.
struct Fixture {
  // The box is a child of the frame and is deleted with it, so neither is deleted by itself. The
  // events pumped after Show let the window appear before a test uses its controls.
  Fixture() {
    frame = new wxFrame(nullptr, wxID_ANY, "box");
    panel = new velmora::OutputShapePanel(frame);
    frame->Show();
    pump_events(20);
  }
  ~Fixture() {
    // Destroy only marks a top-level window for deletion; the events pumped afterwards let it go
    // before the next test starts.
    frame->Destroy();
    pump_events(10);
  }
  OutputShapeInternals controls() const { return OutputShapeInternals(*panel); }
  wxFrame* frame = nullptr;
  velmora::OutputShapePanel* panel = nullptr;
};

}  // namespace

TEST(OutputShape, EachModeAsksForItsNumbers) {
  Fixture f;
  const OutputShapeInternals c = f.controls();
  ASSERT_EQ(c.mode()->GetCount(), imaging::RESIZE_MODES.size());
  EXPECT_EQ(c.mode()->GetString(0), "Keep original size");
  EXPECT_EQ(c.mode()->GetSelection(), 0);
  struct Case {
    imaging::ResizeMode mode;
    bool first, second;
    const char* first_label;
  };
  // One pair of number fields serves every mode. Fit and Fill use both, the other resizing modes
  // only the first, whose label tells what the number means, and Keep uses neither.
  const Case cases[] = {
      {imaging::ResizeMode::Keep, false, false, ""},
      {imaging::ResizeMode::Fit, true, true, "W:"},
      {imaging::ResizeMode::Width, true, false, "W:"},
      {imaging::ResizeMode::Height, true, false, "H:"},
      {imaging::ResizeMode::LongEdge, true, false, "L:"},
      {imaging::ResizeMode::ShortEdge, true, false, "S:"},
      {imaging::ResizeMode::Percent, true, false, "P:"},
      {imaging::ResizeMode::Fill, true, true, "W:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    // The enum value serves as the index in the list, so the list must keep the order of the enum.
    choose(c.mode(), static_cast<int>(k.mode));
    EXPECT_EQ(c.first()->IsEnabled(), k.first);
    EXPECT_EQ(c.second()->IsEnabled(), k.second);
    EXPECT_EQ(c.first_label()->GetLabel(), k.first_label);
    // Enlarging can only matter once a resize is chosen.
    EXPECT_EQ(c.no_enlarge()->IsEnabled(), k.mode != imaging::ResizeMode::Keep);
  }
  // Each mode keeps its own numbers: a percentage does not become a width.
  choose(c.mode(), static_cast<int>(imaging::ResizeMode::Percent));
  // The same field takes 25 as a percentage here and 800 as a width next; the panel has to store
  // the old mode's number before it shows the new one's.
  set_number(c.first(), 25);
  choose(c.mode(), static_cast<int>(imaging::ResizeMode::Fit));
  set_number(c.first(), 800);
  set_number(c.second(), 600);
  // The check box says the opposite of the recipe's field: unticked means that enlarge is true.
  c.no_enlarge()->SetValue(false);
  const velmora::RecipeOverrides fit = f.panel->chosen();
  ASSERT_TRUE(fit.resize.has_value());
  EXPECT_EQ(fit.resize->mode, imaging::ResizeMode::Fit);
  EXPECT_EQ(fit.resize->width, 800);
  EXPECT_EQ(fit.resize->height, 600);
  // The numbers of modes not chosen travel along too, so a reader of the result must go by its
  // mode.
  EXPECT_EQ(fit.resize->percent, 25);
  EXPECT_TRUE(fit.resize->enlarge);
  choose(c.mode(), static_cast<int>(imaging::ResizeMode::Percent));
  EXPECT_EQ(c.first()->GetValue(), 25);
}

TEST(OutputShape, WhatTheControlsChoose) {
  Fixture f;
  const OutputShapeInternals c = f.controls();
  // At first: no change to anything a run does.
  velmora::RecipeOverrides o = f.panel->chosen();
  // The optionals are filled even for untouched controls, so "no change" is stated outright; a
  // max_bytes of 0 stands for no limit.
  EXPECT_EQ(o.resize->mode, imaging::ResizeMode::Keep);
  EXPECT_TRUE(o.name_pattern->keeps_source_name());
  EXPECT_EQ(*o.max_bytes, 0u);
  EXPECT_FALSE(*o.strip_metadata || *o.keep_dates);
  EXPECT_FALSE(c.max_kb()->IsEnabled());

  c.pattern()->SetValue("{n:3}_{name}");
  // Ticking "At most" makes its field usable; KB become bytes.
  tick(c.limit_size(), true);
  EXPECT_TRUE(c.max_kb()->IsEnabled());
  // A KB is 1024 bytes here, so 300 becomes 307200.
  set_number(c.max_kb(), 300);
  std::string error;
  o = f.panel->chosen(&error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(o.name_pattern->text(), "{n:3}_{name}");
  EXPECT_EQ(*o.max_bytes, 300u * 1024);
  // The tick decides, not the number: once it is cleared the limit is 0 again.
  tick(c.limit_size(), false);
  EXPECT_FALSE(c.max_kb()->IsEnabled());
  EXPECT_EQ(*f.panel->chosen().max_bytes, 0u);

  // A bad pattern does not stop chosen(). It reports through the error text and falls back to
  // keeping the source name, so a caller that passes no string cannot tell the two apart.
  c.pattern()->SetValue("{bad}");
  o = f.panel->chosen(&error);
  EXPECT_NE(error.find("unknown token {bad}"), std::string::npos) << error;
  EXPECT_TRUE(o.name_pattern->keeps_source_name());

  // The note says where the limit applies.
  f.panel->set_target_format(imaging::OutputFormat::Png);
  EXPECT_EQ(c.size_note()->GetLabel(), "not used for PNG");
  f.panel->set_target_format(imaging::OutputFormat::Webp);
  EXPECT_EQ(c.size_note()->GetLabel(), "JPEG, WEBP, AVIF only");
}

TEST(OutputShape, SettingsAndPresetsSetTheControls) {
  Fixture f;
  const OutputShapeInternals c = f.controls();
  velmora::Settings s;
  // LongEdge takes its number from edge, not from width or height, and shows it in the first
  // field.
  s.resize.mode = imaging::ResizeMode::LongEdge;
  s.resize.edge = 1200;
  s.name_pattern = "{parent}-{n}";
  // There is no separate setting for the tick box; a limit above zero ticks it.
  s.max_output_kb = 250;
  s.strip_metadata = true;
  f.panel->show_settings(s);
  EXPECT_EQ(c.mode()->GetSelection(), static_cast<int>(imaging::ResizeMode::LongEdge));
  EXPECT_EQ(c.first()->GetValue(), 1200);
  EXPECT_EQ(c.pattern()->GetValue(), "{parent}-{n}");
  EXPECT_TRUE(c.limit_size()->GetValue());
  EXPECT_EQ(c.max_kb()->GetValue(), 250);
  EXPECT_TRUE(c.strip_metadata()->GetValue());

  // The list: "Custom", then the program's presets; Delete only for the
  // user's own.
  velmora::Preset mine;
  mine.name = "Mine";
  mine.resize.mode = imaging::ResizeMode::Percent;
  mine.resize.percent = 33;
  mine.keep_dates = true;
  std::vector<velmora::Preset> presets = velmora::built_in_presets();
  presets.push_back(mine);
  f.panel->show_presets(presets);
  // "Custom", three built-in presets and "Mine" make five, which puts "Mine" at index 4.
  ASSERT_EQ(c.presets()->GetCount(), 5u);
  EXPECT_EQ(c.presets()->GetString(0), "Custom");
  EXPECT_EQ(c.presets()->GetString(1), "Web");
  std::string picked;
  f.panel->on_preset_chosen = [&](const velmora::Preset& p) { picked = p.name; };
  // Choosing a preset sets the controls and also calls on_preset_chosen. It replaces every choice
  // checked here: the metadata box ticked by the settings above is cleared again.
  choose(c.presets(), 2);  // E-mail
  EXPECT_EQ(picked, "E-mail");
  EXPECT_FALSE(c.remove()->IsEnabled());
  EXPECT_EQ(c.mode()->GetSelection(), static_cast<int>(imaging::ResizeMode::Fit));
  EXPECT_EQ(c.first()->GetValue(), 1600);
  EXPECT_EQ(c.second()->GetValue(), 1600);
  EXPECT_TRUE(c.limit_size()->GetValue());
  EXPECT_EQ(c.max_kb()->GetValue(), 500);
  EXPECT_FALSE(c.strip_metadata()->GetValue());
  // "Mine" sets no size limit, so the tick left by "E-mail" has to go.
  choose(c.presets(), 4);  // Mine
  EXPECT_TRUE(c.remove()->IsEnabled());
  EXPECT_EQ(c.first()->GetValue(), 33);
  EXPECT_TRUE(c.keep_dates()->GetValue());
  EXPECT_FALSE(c.limit_size()->GetValue());
  std::string deleted;
  f.panel->on_delete_preset = [&](const std::string& name) { deleted = name; };
  // The press is sent straight to the button as an event, so the test needs no mouse; the panel
  // passes on the preset's name.
  wxCommandEvent press(wxEVT_BUTTON, c.remove()->GetId());
  press.SetEventObject(c.remove());
  c.remove()->ProcessWindowEvent(press);
  EXPECT_EQ(deleted, "Mine");
  // A new list keeps the chosen preset chosen while it is still there, and
  // says "Custom" once it is gone.
  velmora::Preset other = mine;
  // "Other" goes in front of "Mine", which moves from index 4 to 5. A panel that kept the index
  // would now show "Other", so the choice has to follow the name.
  other.name = "Other";
  struct Case {
    std::vector<velmora::Preset> list;
    const char* chosen;
  };
  std::vector<velmora::Preset> with_mine = velmora::built_in_presets();
  with_mine.push_back(other);
  with_mine.push_back(mine);
  // The order matters: the second list takes away the preset that the first one left chosen.
  const Case cases[] = {{with_mine, "Mine"}, {velmora::built_in_presets(), "Custom"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chosen);
    f.panel->show_presets(k.list);
    EXPECT_EQ(c.presets()->GetStringSelection(), k.chosen);
    EXPECT_EQ(f.panel->chosen_preset() != nullptr, std::string(k.chosen) != "Custom");
  }
}
