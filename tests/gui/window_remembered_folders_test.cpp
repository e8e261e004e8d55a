// The last input (with its mode) and output folder chosen are kept in the
// settings file and chosen again at the next start, unless they are gone or
// an input was named on the command line.
#include "gui_support/window_driver.h"

#include <sstream>

#include "settings/settings_dialog.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::InputMode;
using velmora::SettingsRecord;

namespace {

SettingsRecord settings_on_disk(const WindowFixture& f) {
  std::ifstream in(f.settings_file());
  std::stringstream text;
  text << in.rdbuf();
  return SettingsRecord::parse(text.str());
}

// A window started as the program starts on the fixture's data folder,
// with `start_input` named on the command line when not empty; its
// settings are applied and a folder's scan has ended.
ImageConverter* start_again(const fs::path& start_input = {}) {
  auto* w = new ImageConverter(start_input);
  w->Show();
  EXPECT_TRUE(pump_until([&] { return w->settings_record().has_value(); }));
  EXPECT_TRUE(pump_until([&] { return !w->job_state().scan_in_flight; }));
  return w;
}

void close_window(ImageConverter* w) {
  wxWeakRef<ImageConverter> ref(w);
  w->Close();
  pump_until([&] { return !ref; });
}

}  // namespace

// Each kind of input comes back in its mode, with the output folder; the
// Settings dialog keeps the keys it does not show.
TEST(RememberedFolders, TheNextStartChoosesThemAgain) {
  struct Case {
    const char* name;
    bool folder;
  };
  for (const Case c : {Case{"folder", true}, Case{"single file", false}}) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    const fs::path in = f.dir.path() / "in", out = f.dir.path() / "out";
    write_image(in / "a.png");
    write_image(in / "b.png");
    fs::create_directories(out);
    const fs::path input = c.folder ? in : in / "b.png";
    f.window->open_input_path(input);
    f.window->use_output_dir(out);

    const SettingsRecord kept = settings_on_disk(f);
    EXPECT_EQ(kept.value("last_input", ""), input.string());
    EXPECT_EQ(kept.value("last_input_mode", -1), c.folder ? 0 : 1);
    EXPECT_EQ(kept.value("last_output_folder", ""), out.string());
    // OK in the Settings dialog writes them back as they are.
    {
      velmora::SettingsDialog dialog(nullptr, f.window->settings_record());
      const SettingsRecord from_dialog = dialog.get_settings();
      for (const char* key : {"last_input", "last_input_mode", "last_output_folder"})
        EXPECT_EQ(from_dialog.at(key), kept.at(key)) << key;
    }
    f.close();

    ImageConverter* w = start_again();
    EXPECT_EQ(w->model().input_mode, c.folder ? InputMode::Folder : InputMode::SingleFile);
    EXPECT_EQ(w->model().input_path, input);
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), input.string());
    EXPECT_EQ(w->file_list()->size(), c.folder ? 2u : 1u);
    EXPECT_EQ(w->model().output_dir, out);
    EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), out.string());
    close_window(w);
  }
}

// A folder that no longer exists is not chosen again, nor an input that is
// gone or is no longer what its mode takes; the other one still is.
TEST(RememberedFolders, WhatIsGoneIsNotChosenAgain) {
  struct Case {
    const char* name;
    bool input_back, output_back;
  };
  for (const Case c :
       {Case{"output folder gone", true, false}, Case{"input folder gone", false, true},
        Case{"input folder now a file", false, true}}) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    const fs::path in = f.dir.path() / "in", out = f.dir.path() / "out";
    write_image(in / "a.png");
    fs::create_directories(out);
    choose_input_type(f.window, 0);
    f.window->use_input_path(in);
    f.window->use_output_dir(out);
    ASSERT_TRUE(pump_until([&] { return !f.window->job_state().scan_in_flight; }));
    f.close();
    if (!c.output_back) fs::remove_all(out);
    if (!c.input_back) fs::remove_all(in);
    if (std::string(c.name) == "input folder now a file") write_text(in, "a file now");

    ImageConverter* w = start_again();
    EXPECT_EQ(w->model().input_path, c.input_back ? in : fs::path());
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), c.input_back ? in.string() : "");
    EXPECT_EQ(w->model().output_dir, c.output_back ? out : fs::path());
    EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), c.output_back ? out.string() : "");
    close_window(w);
  }
}

// An input named on the command line is the one chosen (and kept from then
// on); the remembered output folder still comes back.
TEST(RememberedFolders, AnInputOnTheCommandLineWins) {
  WindowFixture f;
  const fs::path in = f.dir.path() / "in", out = f.dir.path() / "out";
  const fs::path named = f.dir.path() / "elsewhere" / "c.png";
  write_image(in / "a.png");
  write_image(named);
  fs::create_directories(out);
  f.window->open_input_path(in);
  f.window->use_output_dir(out);
  ASSERT_TRUE(pump_until([&] { return !f.window->job_state().scan_in_flight; }));
  f.close();

  ImageConverter* w = start_again(named);
  EXPECT_EQ(w->model().input_mode, InputMode::SingleFile);
  EXPECT_EQ(w->model().input_path, named);
  EXPECT_EQ(*w->file_list(), velmora::FileList{named});
  EXPECT_EQ(w->model().output_dir, out);
  EXPECT_EQ(w->settings_record()->value("last_input", ""), named.string());
  close_window(w);
}

// A name that is not UTF-8 cannot be written into the settings file: the
// input is forgotten instead, and the file is still saved whole.
TEST(RememberedFolders, ANameThatIsNotUtf8IsForgotten) {
  WindowFixture f;
  const fs::path latin1 = f.dir.path() / "caf\xE9";
  write_image(latin1 / "a.png");
  choose_input_type(f.window, 0);
  f.window->use_input_path(latin1);
  f.window->use_output_dir(f.dir.path());
  const SettingsRecord kept = settings_on_disk(f);
  EXPECT_EQ(kept.value("last_input", "unset"), "");
  EXPECT_EQ(kept.value("last_output_folder", ""), f.dir.path().string());
}

// Values of the wrong type or out of range in a hand-edited file choose
// nothing, and the window starts as it would without them.
TEST(RememberedFolders, HandEditedValuesChooseNothing) {
  TempDir folders;
  const fs::path in = folders.path() / "in";
  write_image(in / "a.png");
  for (const std::string& json :
       {std::string(R"({"last_input": 5, "last_output_folder": ["out"]})"),
        R"({"last_input": ")" + in.string() + R"(", "last_input_mode": 7})",
        R"({"last_input": ")" + in.string() + R"(", "last_input_mode": "Folder"})"}) {
    SCOPED_TRACE(json);
    WindowFixture f(json);
    ASSERT_TRUE(pump_until([&] { return !f.window->job_state().scan_in_flight; }));
    EXPECT_EQ(f.window->model().input_path, fs::path());
    EXPECT_EQ(f.window->model().output_dir, fs::path());
    EXPECT_TRUE(f.window->file_list()->empty());
  }
}
