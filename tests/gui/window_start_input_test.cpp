// The window program's command line: the parsing of its arguments, the built
// program's answers to --help, --version and bad arguments, and the input it
// names opened once the settings are applied.
#include "gui_support/window_driver.h"

#include <sys/wait.h>

#include <cstdio>

#include "app/path_text.h"
#include "app/start_command.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::SettingsRecord;
using velmora::StartCommand;

TEST(StartCommand, ReadsOnePathAndTheTwoInformationOptions) {
  using A = StartCommand::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    std::string input;
    std::vector<std::string> ignored;
    std::string error;
  };
  const Case cases[] = {
      {{}, A::Run, "", {}, ""},
      {{"/photos"}, A::Run, "/photos", {}, ""},
      {{"a.png", "b.png", "c"}, A::Run, "a.png", {"b.png", "c"}, ""},  // a file manager's %F
      {{"--help"}, A::Help, "", {}, ""},
      {{"-h"}, A::Help, "", {}, ""},
      {{"--version"}, A::Version, "", {}, ""},
      {{"--version", "--help"}, A::Version, "", {}, ""},
      {{"--", "--help"}, A::Run, "--help", {}, ""},  // a file really named --help
      {{"-"}, A::Run, "-", {}, ""},
      {{"--bogus"}, A::UsageError, "", {}, "unknown option: --bogus"},
      {{"/photos", "--display=:1"}, A::UsageError, "", {}, "unknown option: --display=:1"},
      {{"-x", "--help"}, A::UsageError, "", {}, "unknown option: -x"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += " [" + a + "]";
    SCOPED_TRACE(joined);
    const StartCommand got = velmora::parse_start_command(c.args);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.error, c.error);
    if (c.action == A::UsageError) continue;
    EXPECT_EQ(got.input, c.input);
    EXPECT_EQ(got.ignored, c.ignored);
  }
}

namespace {

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the built window program with no display, so that it can never open a
// window: whatever it must refuse it refuses before it looks for one.
ProgramRun run_window_program(const std::vector<std::string>& args, const fs::path& cwd) {
  std::string command;
  auto add_quoted = [&command](const std::string& s) {
    command.push_back('\'');
    for (char ch : s) {
      if (ch == '\'')
        command.append("'\\''");
      else
        command.push_back(ch);
    }
    command.append("' ");
  };
  command.append("cd ");
  add_quoted(cwd.string());
  command.append("&& env -u DISPLAY -u WAYLAND_DISPLAY ");
  add_quoted((fs::path(VELMORA_BINARY_DIR) / "velmora-image-converter").string());
  for (const auto& a : args) add_quoted(a);
  command.append("2>&1 </dev/null");
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace

TEST(StartCommand, BuiltProgramAnswersAndRefusesWithoutOpeningAWindow) {
  TempDir dir;
  write_image(dir.path() / "here.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start;
  };
  const Case cases[] = {
      {{"--version"}, 0, "velmora-image-converter (Velmora Image Converter) 1.0\n"},
      {{"--help"}, 0, "Usage: velmora-image-converter [PATH]\n"},
      {{"--bogus"}, 2, "velmora-image-converter: unknown option: --bogus\n"},
      {{"missing-folder"}, 2, "velmora-image-converter: no such file or folder: missing-folder\n"},
      // An existing relative path gets past the argument checks and stops
      // only at the missing display.
      {{"here.png"}, 1, "Error starting application:\nno display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun r = run_window_program(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output.rfind(c.output_start, 0), 0u) << r.output;
  }
}

namespace {

// A main window started as main() starts it with `input` on its command line,
// on a data folder holding `record` as its settings.
class StartedWindow {
 public:
  StartedWindow(const SettingsRecord& record, const fs::path& input) {
    velmora::set_app_data_dir(dir.path() / "data");
    fs::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "settings.json") << record.dump();
    window = new ImageConverter(input);
    window->Show();
    ref = window;
  }
  ~StartedWindow() {
    if (ref) {
      ref->Close();
      pump_until([&] { return !ref; }, 20000);
    }
  }
  TempDir dir;
  ImageConverter* window = nullptr;
  wxWeakRef<ImageConverter> ref;
};

}  // namespace

TEST(StartInput, FolderIsScannedInFolderModeWithTheSavedFilters) {
  TempDir tree;
  write_image(tree.path() / "a.png");
  write_image(tree.path() / "sub" / "b.jpg");
  write_image(tree.path() / ".hidden.png");
  write_text(tree.path() / "notes.txt", "not an image");
  // The saved settings let hidden files in: the scan can only list the
  // hidden one if it ran after the settings were applied.
  StartedWindow s(SettingsRecord{{"include_hidden", true}}, tree.path());
  ImageConverter* w = s.window;
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); })) << status_of(w);
  EXPECT_EQ(status_of(w), "Ready - 3 files found");
  EXPECT_EQ(w->file_list()->size(), 3u);
  EXPECT_EQ(controls_of(w).input_type->GetSelection(), 0);
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(tree.path()));
  std::vector<std::string> files = tree_files(w);
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].rfind(".hidden.png (", 0), 0u) << files[0];
  EXPECT_EQ(files[1].rfind("a.png (", 0), 0u) << files[1];
  EXPECT_EQ(files[2].rfind("b.jpg (", 0), 0u) << files[2];
}

TEST(StartInput, ImageFileIsChosenInSingleFileModeAndAnythingElseListsNothing) {
  TempDir tree;
  write_image(tree.path() / "photo.webp");
  write_text(tree.path() / "notes.txt", "not an image");
  struct Case {
    const char* name;
    std::size_t listed;
  };
  for (const Case& c : {Case{"photo.webp", 1}, Case{"notes.txt", 0}}) {
    SCOPED_TRACE(c.name);
    const fs::path input = tree.path() / c.name;
    StartedWindow s(SettingsRecord{{"default_format", 1}}, input);
    ImageConverter* w = s.window;
    ASSERT_TRUE(pump_until([&] { return w->settings_record().has_value(); }));
    pump_events(50);
    // The settings were applied too.
    EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "JPEG");
    EXPECT_EQ(controls_of(w).input_type->GetSelection(), 1);
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(input));
    ASSERT_EQ(w->file_list()->size(), c.listed);
    if (c.listed) {
      EXPECT_EQ(w->file_list()->front(), input);
      EXPECT_EQ(tree_files(w).size(), 1u);
    }
  }
}

TEST(StartInput, NoInputLeavesTheWindowAsItStarts) {
  StartedWindow s(SettingsRecord{{"default_format", 2}}, fs::path());
  ImageConverter* w = s.window;
  ASSERT_TRUE(pump_until([&] { return w->settings_record().has_value(); }));
  pump_events(50);
  EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "BMP");
  EXPECT_EQ(controls_of(w).input_type->GetSelection(), 1);
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), "");
  EXPECT_TRUE(w->file_list()->empty());
}
