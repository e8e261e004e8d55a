// velmora-convert's command line: help, version and the usage errors, none
// of which may touch a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::run_cli;
using velmora::testing::TempDir;  // NOLINT

namespace {

// Runs the converter through run_cli and checks its exit status, what it prints and, by comparing
// snapshots, that the test folder stays as it was. Each test takes its snapshot with tree before
// the first run and compares it afterwards; SetUp has built the inputs by then, since gtest calls
// it before the test body. An entry is a path relative to the root, followed by a slash for a
// folder or by a space and the size for a file: the fixture's picture becomes "in/a.png 16". The
// set sorts the entries, so the order in which the file system lists them does not matter.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string entry = e.path().lexically_relative(root).string();
    if (e.is_directory()) {
      entry += '/';
    } else {
      entry += ' ';
      entry += std::to_string(e.file_size());
    }
    entries.insert(std::move(entry));
  }
  return entries;
}

class CliUsage : public ::testing::Test {
 protected:
  // home lies inside dir, so anything a run wrote there would show in the snapshot as well. Each
  // ofstream is a temporary that closes at its semicolon, which makes the sizes final before a
  // test calls tree.
  void SetUp() override {
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "in" / "sub");
    std::ofstream(dir.path() / "in" / "a.png") << "not really a png";
    std::ofstream(dir.path() / "notes.txt") << "text";
    std::ofstream(dir.path() / "file") << "x";
  }
  TempDir dir;
};

}  // namespace

TEST_F(CliUsage, HelpAndVersion) {
  const auto before = tree(dir.path());
  const auto help = run_cli({"--help"}, dir.path() / "home", dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: velmora-convert [options] INPUT... --output DIR"),
            std::string::npos);
  for (const char* option : {"--format", "--quality", "--on-exists", "--flat", "--keep-structure",
                             "--dated-folders", "--timestamp", "--delete-originals",
                             "--cleanup-empty", "--dedupe", "--include-hidden", "--min-kb",
                             "--max-mb", "--no-recursive", "--follow-symlinks", "--max-files",
                             "--jobs", "--log", "--no-settings", "--quiet", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const auto version = run_cli({"--version"}, dir.path() / "home", dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmora-convert (Velmora Image Converter) 1.0\n");
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(CliUsage, UsageErrorsExitTwoAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The quality rows sit just outside the range on either side, 0 and 101, while 8x has a valid
  // number followed by a stray letter. missing.png follows a good input: one bad input must refuse
  // the whole command.
  const std::vector<Case> cases = {
      {{}, "no input given"},
      {{"in"}, "no output folder given"},
      {{"--output", "out"}, "no input given"},
      {{"in", "-o", "out", "--bogus"}, "unknown option --bogus"},
      {{"in", "-o", "out", "-z"}, "unknown option -z"},
      {{"in", "-o"}, "--output needs a value"},
      {{"in", "-o", "out", "-f", "jpg2"}, "unknown format 'jpg2'"},
      {{"in", "-o", "out", "-q", "0"}, "--quality takes a whole number from 1 to 100"},
      {{"in", "-o", "out", "--quality=101"}, "--quality takes a whole number from 1 to 100"},
      {{"in", "-o", "out", "-q", "8x"}, "--quality takes a whole number"},
      {{"in", "-o", "out", "--on-exists", "ask"}, "unknown --on-exists value 'ask'"},
      {{"in", "-o", "out", "--dedupe", "sha1"}, "unknown --dedupe value 'sha1'"},
      {{"in", "-o", "out", "--min-kb", "-1"}, "--min-kb takes a whole number"},
      {{"in", "-o", "out", "--max-mb", "10001"}, "--max-mb takes a whole number"},
      {{"in", "-o", "out", "--max-files", "0"}, "--max-files takes a whole number"},
      {{"in", "-o", "out", "-j", "0"}, "--jobs takes a whole number"},
      {{"missing", "-o", "out"}, "input not found: missing"},
      {{"notes.txt", "-o", "out"}, "not an image file or folder: notes.txt"},
      {{"in", "missing.png", "-o", "out"}, "input not found: missing.png"},
      {{"in", "-o", "file"}, "output is not a folder: file"},
      {{"in", "-o", "out", "--log", "nowhere/log.txt"}, "folder of the log file not found"},
      {{"in", "-o", "out", "--log", "in"}, "log file is a folder"},
  };
  // Taken once for all rows. out is not among the entries, so a row that created the output folder
  // would add "out/" and fail the comparison.
  const auto before = tree(dir.path());
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto run = run_cli(c.args, dir.path() / "home", dir.path());
    EXPECT_EQ(run.status, 2);
    // A substring search, so a row may give only the start of a message.
    EXPECT_NE(run.err.find("velmora-convert: " + c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(tree(dir.path()), before);
  }
}
