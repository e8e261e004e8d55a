// The window with its output folder inside its input folder (chosen before
// or after the scan), and with a log file that is a pipe.
#include "gui_support/window_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::SettingsRecord;

namespace {

void choose_folder(ImageConverter* w, const fs::path& root) {
  choose_input_type(w, 0);
  w->use_input_path(root);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }, 30000));
  pump_events(30);
}

bool run_idle(ImageConverter* w) {
  return controls_of(w).convert_btn->IsEnabled() && !controls_of(w).cancel_btn->IsShown() &&
         controls_of(w).log_button->IsShown();
}

std::vector<std::string> relative_list(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(f.lexically_relative(base).string());
  std::sort(names.begin(), names.end());
  return names;
}

// in/a.png, in/sub/b.png and an earlier run's in/out/a.png, in/out/sub/b.png.
struct Tree {
  explicit Tree(const fs::path& root) : in(root / "in"), out(in / "out") {
    for (const char* f : {"a.png", "sub/b.png", "out/a.png", "out/sub/b.png"}) write_image(in / f);
  }
  fs::path in, out;
};

}  // namespace

TEST(WindowOutputInsideInput, AScanWithTheOutputChosenPassesOverIt) {
  WindowFixture f;
  ImageConverter* w = f.window;
  Tree t(f.dir.path());
  // Spelled with "..", so that only its identity tells it is the output.
  w->use_output_dir(t.in / "sub" / ".." / "out");
  choose_folder(w, t.in);
  EXPECT_EQ(relative_list(*w->file_list(), t.in), (std::vector<std::string>{"a.png", "sub/b.png"}));
  EXPECT_EQ(tree_files(w).size(), 2u);
  EXPECT_EQ(status_of(w), "Ready - 2 files found");
}

// The output folder is chosen after the scan listed its files: the run leaves
// them out, converts the rest, and the list stays as shown.
TEST(WindowOutputInsideInput, ConvertLeavesOutFilesUnderALaterChosenOutput) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  Tree t(f.dir.path());
  choose_folder(w, t.in);
  ASSERT_EQ(w->file_list()->size(), 4u);
  w->use_output_dir(t.out);
  controls_of(w).duplicate_handling->SetStringSelection("Overwrite existing");
  click(controls_of(w).convert_btn);
  EXPECT_EQ(controls_of(w).progress->GetRange(), 2);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(boxes.calls.back().text,
            "Conversion completed!\n\nSuccessfully converted: 2\nSkipped: 0\nFailed: 0");
  EXPECT_EQ(files_under(t.in),
            (std::vector<std::string>{"a.png", "out/a.png", "out/sub/b.png", "sub/b.png"}));
  EXPECT_EQ(w->file_list()->size(), 4u);

  // Nothing but earlier outputs listed: there is nothing to convert.
  boxes.calls.clear();
  const fs::path only = f.dir.path() / "only";
  write_image(only / "previous" / "x.png");
  choose_folder(w, only);
  ASSERT_EQ(w->file_list()->size(), 1u);
  w->use_output_dir(only / "previous");
  click(controls_of(w).convert_btn);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "Please select files to convert.");
  EXPECT_TRUE(controls_of(w).convert_btn->IsEnabled());
  EXPECT_FALSE(controls_of(w).cancel_btn->IsShown());
}

// A log file that is a pipe nobody reads: the run still ends, and the log
// viewer's text names the failure.
TEST(WindowLogFile, APipeAsLogFileEndsTheRunWithAnErrorLine) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path pipe = f.dir.path() / "log-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  write_image(f.dir.path() / "in" / "a.png");
  choose_folder(w, f.dir.path() / "in");
  w->use_output_dir(f.dir.path() / "out");
  SettingsRecord record = *w->settings_record();
  record["save_log_file"] = true;
  record["log_path"] = pipe.string();
  ASSERT_TRUE(w->use_settings(record));

  click(controls_of(w).convert_btn);
  const bool ended = pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 30000);
  if (!ended) {
    // A run stuck opening the pipe is let go, so that the window can close.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    pump_until([&] { return run_idle(w); }, 30000);
    if (reader >= 0) ::close(reader);
  }
  ASSERT_TRUE(ended) << "the run waited on the pipe";
  EXPECT_EQ(boxes.calls.back().text,
            "Conversion completed!\n\nSuccessfully converted: 1\nSkipped: 0\nFailed: 0");
  const std::vector<std::string> lines = w->conversion_log().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error writing log file " + pipe.string() + ": not a regular file");
  EXPECT_TRUE(fs::is_fifo(pipe));
}
