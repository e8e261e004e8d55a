// velmora-convert with a log file or settings file that is a pipe, and with
// its output folder inside its input folder. Every run is killed after a
// time limit, so a run that waits on a pipe fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "support/cli_runner.h"
#include "support/deep_tree.h"
#include "support/image_fixtures.h"
#include "support/slowdown.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::TempDir;

namespace {

struct GuardedRun {
  int status = -1;  // exit status, -1 when killed
  bool timed_out = false;
  std::string out, err;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs velmora-convert in `cwd` with HOME at `home`; the alarm set before
// the program starts (it survives exec) ends a run that takes longer than
// `seconds`.
GuardedRun run_guarded(const std::vector<std::string>& args, const fs::path& home,
                       const fs::path& cwd, unsigned seconds = 30) {
  seconds *= velmora::testing::SLOWDOWN;
  const fs::path out_file = cwd / ".run-out";
  const fs::path err_file = cwd / ".run-err";
  const std::string program = velmora::testing::cli_program().string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home_var = "HOME=" + home.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::putenv(const_cast<char*>(home_var.c_str()));
    ::alarm(seconds);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  GuardedRun run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.timed_out = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  run.out = read_all(out_file);
  run.err = read_all(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return run;
}

void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  velmora::testing::write_test_image(path, velmora::imaging::InputFormat::Png,
                                     velmora::testing::FixtureMode::RGB, 8, 6);
}

// Regular files under `root`, relative and sorted.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) names.push_back(e.path().lexically_relative(root).string());
  std::sort(names.begin(), names.end());
  return names;
}

class CliFolderSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    write_png(dir.path() / "in" / "a.png");
  }
  GuardedRun run(const std::vector<std::string>& args) {
    return run_guarded(args, home, dir.path());
  }

  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = home / ".velmora-image-converter";
};

}  // namespace

// The log file named on the command line or in the settings is a pipe: the
// run converts, says why the log was not written, and ends as usual.
TEST_F(CliFolderSafety, ALogFileThatIsAPipeEndsTheRunWithAnErrorLine) {
  ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown_path;
  };
  velmora::SettingsRecord record = velmora::default_settings(data);
  record["save_log_file"] = true;
  record["log_path"] = (dir.path() / "f").string();
  const Case cases[] = {
      {"--log", {"in", "-o", "out", "--log", "f", "--no-settings"}, "f"},
      {"settings", {"in", "-o", "out"}, (dir.path() / "f").string()},
  };
  std::string error;
  ASSERT_TRUE(velmora::save_settings_file(data, record, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "out");
    const GuardedRun r = run(c.args);
    ASSERT_FALSE(r.timed_out) << "the run waited on the pipe";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
    EXPECT_EQ(r.err,
              "velmora-convert: Error writing log file " + c.shown_path + ": not a regular file\n");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "a.png"));
    EXPECT_TRUE(fs::is_fifo(dir.path() / "f"));
  }
}

// A link whose target folder is missing: the file cannot be created.
TEST_F(CliFolderSafety, ALogFileThatCannotBeCreatedIsReportedToo) {
  fs::create_symlink("missing/run.log", dir.path() / "run.log");
  const GuardedRun r = run({"in", "-o", "out", "--log", "run.log", "--no-settings"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(r.err, "velmora-convert: Error writing log file run.log: No such file or directory\n");
}

// A settings file that is a pipe is reported like any unreadable one, and
// the run goes on with the defaults.
TEST_F(CliFolderSafety, ASettingsFileThatIsAPipeGivesTheDefaults) {
  fs::create_directories(data);
  ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0644), 0);
  const GuardedRun r = run({"in", "-o", "out"});
  ASSERT_FALSE(r.timed_out) << "the settings file was waited on";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Error loading settings: " + (data / "settings.json").string() +
                       " is not a regular file\n");
  EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(files_under(dir.path() / "out"), std::vector<std::string>{"a.png"});  // PNG by default
  EXPECT_TRUE(fs::is_fifo(data / "settings.json"));
}

// Runs into a folder inside the input convert the inputs only, never their
// own earlier outputs, however the output folder is spelled.
TEST_F(CliFolderSafety, AnOutputFolderInsideTheInputIsNotScanned) {
  write_png(dir.path() / "in" / "sub" / "b.png");
  for (const char* out : {"in/out", "in/sub/../out", "in/out/"}) {
    SCOPED_TRACE(out);
    const GuardedRun r =
        run({"in", "-o", out, "-f", "png", "--on-exists", "overwrite", "--no-settings"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted: 2, Skipped: 0, Failed: 0\n");
  }
  EXPECT_EQ(files_under(dir.path() / "in"),
            (std::vector<std::string>{"a.png", "out/a.png", "out/sub/b.png", "sub/b.png"}));
}

// With links followed, a link inside the input that leads to the output
// folder is not a way back into it.
TEST_F(CliFolderSafety, ALinkToTheOutputFolderIsNotScannedEither) {
  fs::create_directories(dir.path() / "out");
  write_png(dir.path() / "out" / "old.png");
  fs::create_directory_symlink(dir.path() / "out", dir.path() / "in" / "results");
  const GuardedRun r = run({"in", "-o", "out", "--follow-symlinks", "--flat", "--no-settings"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(files_under(dir.path() / "out"), (std::vector<std::string>{"a.png", "old.png"}));
}

// With links followed and sources deleted, a source reached through a link
// that leads out of the input folder stays; one whose link stays inside goes.
TEST_F(CliFolderSafety, DeletingSourcesSparesThoseReachedThroughALinkOutside) {
  write_png(dir.path() / "elsewhere" / "away.png");
  write_png(dir.path() / "in" / "real" / "inside.png");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "in" / "linked");
  fs::create_directory_symlink("real", dir.path() / "in" / "alias");
  const GuardedRun r = run({"in", "-o", "out", "--follow-symlinks", "--delete-originals", "--flat",
                            "-f", "bmp", "--no-settings"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Converted: 3, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(files_under(dir.path() / "out"),
            (std::vector<std::string>{"a.bmp", "away.bmp", "inside.bmp"}));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "away.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "a.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "real" / "inside.png"));
}

// The case from the field: in/dirlink -> ../elsewhere, whose link_to_a.png
// leads back to in/a.png. The picture is converted once, under its own name
// first found, and the link, which lies outside the input folder, stays.
TEST_F(CliFolderSafety, ALinkOutsideTheInputStaysAndAFileReachedTwiceConvertsOnce) {
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink("../elsewhere", dir.path() / "in" / "dirlink");
  fs::create_symlink("../in/a.png", dir.path() / "elsewhere" / "link_to_a.png");
  const GuardedRun r = run({"in", "-o", "out", "--follow-symlinks", "--keep-structure",
                            "--delete-originals", "-f", "bmp", "--no-settings"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(files_under(dir.path() / "out"), (std::vector<std::string>{"a.bmp"}));
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "a.png"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "elsewhere" / "link_to_a.png"));
}

// Folders nested deeper than the system's path limit (200 levels of
// 30-character names, about 6,200 bytes): their pictures are found,
// converted (into mirrored folders as deep), their sources deleted, and deep
// empty output folders cleaned up, as anywhere else.
TEST_F(CliFolderSafety, FoldersDeeperThanThePathLimitConvertLikeAnyOther) {
  namespace vt = velmora::testing;
  const std::string picture = read_all(dir.path() / "in" / "a.png");
  const fs::path deep_in = vt::deep_path(dir.path() / "in", 200, 30);
  ASSERT_GT(deep_in.native().size(), 4096u);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    fs::path output_folder;  // where the deep pictures' outputs go, below out
  };
  const Case cases[] = {
      {"mirrored", {}, vt::deep_path("", 200, 30)},
      {"flat", {"--flat"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_png(dir.path() / "in" / "a.png");
    vt::make_folders_at(deep_in);
    for (const char* name : {"deep0.png", "deep1.png", "deep2.png"})
      vt::write_file_at(deep_in / name, picture);
    // Empty folders as deep, left in the output by an earlier run.
    const fs::path old_empty = vt::deep_path(dir.path() / "out" / "old", 200, 30);
    vt::make_folders_at(old_empty);

    std::vector<std::string> args = {
        "in", "-o", "out", "-f", "bmp", "--delete-originals", "--cleanup-empty", "--no-settings"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const GuardedRun r = run(args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted: 4, Skipped: 0, Failed: 0\n");
    const fs::path out = dir.path() / "out";
    EXPECT_TRUE(fs::is_regular_file(out / "a.bmp"));
    for (const char* name : {"deep0", "deep1", "deep2"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(vt::read_file_at(out / c.output_folder / (std::string(name) + ".bmp")).substr(0, 2),
                "BM");
      EXPECT_FALSE(vt::entry_at(deep_in / (std::string(name) + ".png")));
    }
    EXPECT_FALSE(fs::exists(out / "old"));
    vt::remove_tree_at(out);
    vt::remove_tree_at(dir.path() / "in" / "d000xxxxxxxxxxxxxxxxxxxxxxxxxx");
  }
}
