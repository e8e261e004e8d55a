// The main window's model: what Convert may start, which files a run takes,
// and how long a note holds the status line; without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/window_model.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velmora::ConvertCheck;
using velmora::InputMode;
using velmora::WindowModel;

TEST(WindowModel, ConvertChecksInTheOrderTheUserIsTold) {
  struct Case {
    bool running;
    velmora::FileList listed;
    fs::path output;
    ConvertCheck check;
  };
  // Rows with more than one obstacle fix the precedence: a run in progress outranks everything,
  // even an otherwise ready window, and with both files and output missing, NoFiles is reported
  // before NoOutputFolder.
  const Case cases[] = {
      {true, {}, "", ConvertCheck::RunInProgress},
      {true, {"/in/a.png"}, "/out", ConvertCheck::RunInProgress},
      {false, {}, "", ConvertCheck::NoFiles},
      {false, {}, "/out", ConvertCheck::NoFiles},
      {false, {"/in/a.png"}, "", ConvertCheck::NoOutputFolder},
      {false, {"/in/a.png"}, "/out", ConvertCheck::Ready},
  };
  for (const Case& c : cases) {
    WindowModel model;
    model.set_run_in_progress(c.running);
    model.output_dir = c.output;
    EXPECT_EQ(model.convert_check(c.listed), c.check)
        << c.running << " " << c.listed.size() << " " << c.output;
  }
}

TEST(WindowModel, AFolderRunLeavesOutTheOutputFolderASingleFileRunDoesNot) {
  velmora::testing::TempDir dir;
  const fs::path in = dir.path() / "in";
  // Only the folders are created; the two listed files never exist on disk, so the result rests on
  // their paths alone.
  fs::create_directories(in / "out");
  const velmora::FileList listed = {in / "a.png", in / "out" / "a.png"};
  WindowModel model;
  model.input_path = in;
  model.output_dir = in / "out";
  model.input_mode = InputMode::Folder;
  EXPECT_EQ(model.run_files(listed), velmora::FileList{in / "a.png"});
  // Nothing but the mode changes here, so the mode alone decides whether the file under the output
  // folder stays in the run.
  model.input_mode = InputMode::SingleFile;
  EXPECT_EQ(model.run_files(listed), listed);
}

TEST(WindowModel, AHeldStatusLineIsFreedAfterTheHoldOrWhenReleased) {
  WindowModel model;
  // The test passes in every time itself, so it checks the hold's edges without sleeping.
  const WindowModel::Clock::time_point t0{std::chrono::seconds(100)};
  EXPECT_FALSE(model.status_held(t0));
  model.hold_status(t0);
  EXPECT_TRUE(model.status_held(t0));
  EXPECT_TRUE(model.status_held(t0 + WindowModel::STATUS_HOLD - std::chrono::milliseconds(1)));
  // The end of the hold is exclusive: held 1 ms before t0 + STATUS_HOLD, free exactly at it.
  EXPECT_FALSE(model.status_held(t0 + WindowModel::STATUS_HOLD));
  // Held afresh from t0, where the hold was seen to be active above, so only release_status can
  // account for the line being free.
  model.hold_status(t0);
  model.release_status();
  EXPECT_FALSE(model.status_held(t0));
}

}  // namespace
