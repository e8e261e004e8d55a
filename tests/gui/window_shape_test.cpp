// The Output Shape box in the window: a preset chosen there sets the format
// and quality, a resize and a name pattern shape a run's outputs, the
// example name and the preview's caption follow, a pattern that cannot be
// used stops Convert, and presets saved and deleted in the window reach the
// settings file and the next window.
#include "gui_support/window_driver.h"

#include <wx/textdlg.h>

#include <vips/vips8>

#include <fstream>

#include "app/output_shape_panel.h"
#include "browser/image_preview_panel.h"
#include "conversion/presets.h"
#include "gui_support/dialogs_modal.h"
#include "gui_support/output_shape_internals.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::SettingsRecord;

namespace {

OutputShapeInternals shape_of(ImageConverter* w) {
  return OutputShapeInternals(*controls_of(w).output_shape);
}

int index_of(wxChoice* choice, const wxString& text) { return choice->FindString(text); }

void choose_folder(ImageConverter* w, const fs::path& root) {
  choose_input_type(w, 0);
  w->use_input_path(root);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }, 30000));
}

bool run_idle(ImageConverter* w) { return controls_of(w).convert_btn->IsEnabled(); }

}  // namespace

TEST(WindowShape, APresetAResizeAndAPatternShapeTheRun) {
  MessageBoxRecorder boxes;
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  fs::create_directories(in);
  vips::VImage camera = block_picture(4, 2, 100).copy();  // 400 x 200
  camera.set("exif-ifd0-Make", "PhoneMaker");
  save_with_vips(camera, ".jpg[Q=95]", in / "a.jpg");
  save_with_vips(block_picture(2, 2, 100), ".png", in / "b.png");
  choose_folder(w, in);
  w->use_output_dir(f.dir.path() / "out");
  const OutputShapeInternals shape = shape_of(w);

  // "Web" sets WEBP at quality 80 and takes the camera data out.
  choose(shape.presets(), index_of(shape.presets(), "Web"));
  EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "WEBP");
  EXPECT_EQ(controls_of(w).quality_slider->GetValue(), 80);
  EXPECT_TRUE(shape.strip_metadata()->GetValue());
  EXPECT_EQ(shape.presets()->GetStringSelection(), "Web");
  // Then a smaller long edge and a pattern: the controls no longer make
  // "Web", and the list says "Custom".
  choose(shape.mode(), static_cast<int>(velmora::imaging::ResizeMode::LongEdge));
  EXPECT_EQ(shape.presets()->GetStringSelection(), "Web");  // still long edge 1920
  set_number(shape.first(), 100);
  EXPECT_EQ(shape.presets()->GetStringSelection(), "Custom");
  EXPECT_FALSE(shape.remove()->IsEnabled());
  shape.pattern()->SetValue("{n:2}_{name}_{width}");
  EXPECT_EQ(shape.example()->GetLabel(), "Example: 01_a_100.webp");
  // The preview says what the shown file becomes.
  w->on_file_select(in / "a.jpg");
  velmora::ImagePreviewPanel* preview = controls_of(w).preview_panel;
  ASSERT_TRUE(pump_until([&] { return !preview->waiting(); }));
  ASSERT_TRUE(pump_until([&] {
    return preview->label->GetLabel().Contains(wxString::FromUTF8("\u2192"));
  })) << preview->label->GetLabel();
  EXPECT_TRUE(preview->label->GetLabel().StartsWith(
      wxString::FromUTF8("400 \u00D7 200 \u2192 100 \u00D7 50")))
      << preview->label->GetLabel();

  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(files_under(f.dir.path() / "out"),
            (std::vector<std::string>{"01_a_100.webp", "02_b_100.webp"}));
  EXPECT_EQ(picture_size(f.dir.path() / "out" / "01_a_100.webp"),
            (velmora::imaging::ImageSize{100, 50}));
  EXPECT_EQ(read_bytes(f.dir.path() / "out" / "01_a_100.webp").find("PhoneMaker"),
            std::string::npos);

  // A pattern that cannot be used says why and starts nothing.
  boxes.calls.clear();
  shape.pattern()->SetValue("{nope}");
  EXPECT_TRUE(shape.example()->GetLabel().Contains("unknown token {nope}"))
      << shape.example()->GetLabel();
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(boxes.saw_title("Name Pattern"));
  EXPECT_NE(boxes.calls.back().text.Find("unknown token {nope}"), wxNOT_FOUND);
  EXPECT_TRUE(run_idle(w));
  EXPECT_EQ(files_under(f.dir.path() / "out").size(), 2u);
}

// The example names a file of the list as it is now: none once the list is
// emptied (another input type, a new scan).
TEST(WindowShape, TheExampleFollowsTheFileList) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  fs::create_directories(in);
  save_with_vips(block_picture(2, 2, 100), ".png", in / "b.png");
  save_with_vips(block_picture(2, 2, 100), ".png", in / "a.png");
  choose_folder(w, in);
  const OutputShapeInternals shape = shape_of(w);
  shape.pattern()->SetValue("{n}_{name}");
  EXPECT_EQ(shape.example()->GetLabel(), "Example: 1_a.png");
  choose_input_type(w, 1);
  EXPECT_EQ(shape.example()->GetLabel(), "");
}

// A preset saved in the window goes into the settings file with the
// window's format and quality and the box's values, shows in the next
// window's list, and is gone from both when deleted; the program's own
// cannot be replaced.
TEST(WindowShape, SavedPresetsReachTheSettingsFileAndTheNextWindow) {
  MessageBoxRecorder boxes;
  SettingsRecord saved;
  {
    WindowFixture f;
    ImageConverter* w = f.window;
    const OutputShapeInternals shape = shape_of(w);
    controls_of(w).target_format->SetStringSelection("AVIF");
    controls_of(w).quality_slider->SetValue(55);
    choose(shape.mode(), static_cast<int>(velmora::imaging::ResizeMode::Percent));
    set_number(shape.first(), 40);
    shape.pattern()->SetValue("small_{name}");
    shape.keep_dates()->SetValue(true);
    // Saved through "Save as…": the name typed, spaces around it dropped.
    ModalDriver name_it({[](wxDialog* dialog) {
      if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) entry->SetValue("  Halves ");
      dialog->EndModal(wxID_OK);
    }});
    ASSERT_TRUE(name_it.run([&] { click(shape.save()); }));
    std::ifstream file(f.settings_file());
    saved = SettingsRecord::parse(file);
    const std::vector<velmora::Preset> presets = velmora::presets_of(saved);
    const velmora::Preset* halves = velmora::find_preset(presets, "Halves");
    ASSERT_NE(halves, nullptr);
    EXPECT_EQ(halves->format, velmora::imaging::OutputFormat::Avif);
    EXPECT_EQ(halves->quality, 55);
    EXPECT_EQ(halves->resize.mode, velmora::imaging::ResizeMode::Percent);
    EXPECT_EQ(halves->resize.percent, 40);
    EXPECT_EQ(halves->name_pattern.text(), "small_{name}");
    EXPECT_TRUE(halves->keep_dates);
    // The saved preset is the one chosen, so Delete can take it back.
    EXPECT_EQ(shape.presets()->GetSelection(), index_of(shape.presets(), "Halves"));
    EXPECT_TRUE(shape.remove()->IsEnabled());
    // Moving the quality slider leaves it for "Custom".
    controls_of(w).quality_slider->SetValue(56);
    wxCommandEvent moved(wxEVT_SLIDER, controls_of(w).quality_slider->GetId());
    moved.SetEventObject(controls_of(w).quality_slider);
    controls_of(w).quality_slider->ProcessWindowEvent(moved);
    EXPECT_EQ(shape.presets()->GetStringSelection(), "Custom");
    // "Save as…" offers the name of the preset the controls were changed from.
    wxString offered;
    ModalDriver driver({[&](wxDialog* dialog) {
      if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) offered = entry->GetValue();
      dialog->EndModal(wxID_CANCEL);
    }});
    EXPECT_TRUE(driver.run([&] { click(shape.save()); }));
    EXPECT_EQ(offered, "Halves");

    shape.p.on_save_preset("Web");
    EXPECT_TRUE(boxes.saw_title("Save Preset"));
  }
  WindowFixture next(&saved);
  const OutputShapeInternals shape = shape_of(next.window);
  const int halves = index_of(shape.presets(), "Halves");
  ASSERT_NE(halves, wxNOT_FOUND);
  choose(shape.presets(), halves);
  EXPECT_EQ(controls_of(next.window).target_format->GetStringSelection(), "AVIF");
  EXPECT_EQ(shape.first()->GetValue(), 40);
  ASSERT_TRUE(shape.remove()->IsEnabled());
  click(shape.remove());
  EXPECT_EQ(index_of(shape.presets(), "Halves"), wxNOT_FOUND);
  std::ifstream file(next.settings_file());
  EXPECT_EQ(velmora::find_preset(velmora::presets_of(SettingsRecord::parse(file)), "Halves"),
            nullptr);
}

// The settings file gives the box its first values, and the format chosen
// beside it says whether "At most" applies.
TEST(WindowShape, TheSettingsFileStartsTheBoxAndTheFormatTellsTheNote) {
  WindowFixture f(std::string(R"({"default_format": 1, "resize_mode": 4, "resize_edge": 1200,
      "name_pattern": "{n}_{name}", "max_output_kb": 250, "keep_dates": true})"));
  ImageConverter* w = f.window;
  const OutputShapeInternals shape = shape_of(w);
  EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "JPEG");
  EXPECT_EQ(shape.mode()->GetSelection(), static_cast<int>(velmora::imaging::ResizeMode::LongEdge));
  EXPECT_EQ(shape.first()->GetValue(), 1200);
  EXPECT_EQ(shape.pattern()->GetValue(), "{n}_{name}");
  EXPECT_TRUE(shape.limit_size()->GetValue());
  EXPECT_EQ(shape.max_kb()->GetValue(), 250);
  EXPECT_TRUE(shape.keep_dates()->GetValue());
  EXPECT_EQ(shape.size_note()->GetLabel(), "JPEG, WEBP, AVIF only");

  wxComboBox* format = controls_of(w).target_format;
  format->SetStringSelection("PNG");
  wxCommandEvent chosen(wxEVT_COMBOBOX, format->GetId());
  chosen.SetEventObject(format);
  format->ProcessWindowEvent(chosen);
  EXPECT_EQ(shape.size_note()->GetLabel(), "not used for PNG");
}
