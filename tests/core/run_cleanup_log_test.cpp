// End-of-run steps: removing empty output folders and appending the log file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/cleanup.h"
#include "conversion/log_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::ConversionLog;
using velmora::testing::TempDir;

namespace {

// Runs the end-of-run steps on real folders and files in a temporary directory and compares what
// is left on disk with the lines in the log. The cleanup tests build a tree, pass it to
// cleanup_empty_folders with a fresh ConversionLog, and then check both. The log file tests append
// blocks and read the file back byte for byte, or look at the text from log_file_block directly.
// Failures are provoked with a missing folder, a folder in the file's place and a full device.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(Cleanup, RemovesChainsBottomUpAndKeepsTheRoot) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / "a" / "b");
  fs::create_directories(out / "kept" / "empty");
  // This file keeps "kept" from counting as empty once its empty sub-folder has gone, so the
  // folder must survive.
  touch(out / "kept" / "photo.png");
  fs::create_directories(out / "old");  // empty from an earlier day
  ConversionLog log;
  velmora::cleanup_empty_folders(out, log);

  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out / "a"));
  EXPECT_FALSE(fs::exists(out / "old"));
  EXPECT_FALSE(fs::exists(out / "kept" / "empty"));
  EXPECT_TRUE(fs::exists(out / "kept" / "photo.png"));
  const auto lines = log.lines();
  // Gives the index of a folder's line. A line that is absent gives lines.size(), which is 4 here,
  // so the "less than 4" checks below are presence checks.
  auto pos = [&](const fs::path& p) {
    return std::find(lines.begin(), lines.end(), "Removed empty folder: " + p.string()) -
           lines.begin();
  };
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_LT(pos(out / "a" / "b"), pos(out / "a"));  // b first, then a
  EXPECT_LT(pos(out / "kept" / "empty"), 4);
  EXPECT_LT(pos(out / "old"), 4);
}

TEST(Cleanup, LeavesLinksAndMissingRootsAlone) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  fs::create_directories(dir.path() / "elsewhere" / "empty");
  // The target holds an empty folder. A cleanup that followed the link would remove it and log a
  // line, so both the disk and the log size are checked.
  fs::create_directory_symlink(dir.path() / "elsewhere", out / "link");
  ConversionLog log;
  velmora::cleanup_empty_folders(out, log);
  EXPECT_TRUE(fs::exists(out / "link"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "empty"));
  EXPECT_EQ(log.size(), 0u);

  velmora::cleanup_empty_folders(dir.path() / "missing", log);
  velmora::cleanup_empty_folders("", log);
  EXPECT_EQ(log.size(), 0u);
}

TEST(Cleanup, AnUnreadableFolderIsPassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / "locked" / "inner");
  fs::create_directories(out / "empty");
  fs::permissions(out / "locked", fs::perms::owner_all, fs::perm_options::remove);
  ConversionLog log;
  velmora::cleanup_empty_folders(out, log);
  // The rights must come back before the checks, because looking up locked/inner needs search
  // permission on locked.
  fs::permissions(out / "locked", fs::perms::owner_all, fs::perm_options::add);
  EXPECT_TRUE(fs::exists(out / "locked" / "inner"));
  EXPECT_FALSE(fs::exists(out / "empty"));
  // The whole list is compared, so a line about the locked folder would fail the test too.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Removed empty folder: " + (out / "empty").string()});
}

TEST(Cleanup, StopsLoggingAtTheCap) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  for (int i = 0; i < 3; ++i) fs::create_directories(out / std::to_string(i));
  ConversionLog log;
  // Leaves room for one more line. Three folders are removed, so one removal is logged and the
  // other two go unrecorded.
  for (std::size_t i = 0; i < velmora::MAX_LOG_SIZE - 1; ++i) log.append("x");
  velmora::cleanup_empty_folders(out, log);
  EXPECT_EQ(log.size(), velmora::MAX_LOG_SIZE);
  EXPECT_TRUE(fs::is_empty(out));  // removed all the same
}

TEST(LogFile, TwoRunsAppendTwoBlocks) {
  TempDir dir;
  const fs::path file = dir.path() / "conversion_log.txt";
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields mean 15 January 2025.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 15;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 22;
  // With -1, mktime itself works out whether daylight saving applies to this local time.
  t.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
  ASSERT_TRUE(
      velmora::append_log_file(file, {"Converted: a.jpg \u2192 a.png", "Skipped: b.jpg"}, when));
  // A run without lines still writes its header, and the first block must still be there
  // afterwards.
  ASSERT_TRUE(velmora::append_log_file(file, {}, when));
  const std::string rule(60, '=');
  const std::string head = "\n" + rule + "\nConversion Log - 2025-01-15 14:30:22\n" + rule + "\n";
  EXPECT_EQ(read_all(file), head + "Converted: a.jpg \u2192 a.png\nSkipped: b.jpg\n" + head);
}

TEST(LogFile, BlockHoldsTheLastFiveHundredLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < 501; ++i) lines.push_back("line " + std::to_string(i));
  const std::string block = velmora::log_file_block(lines, std::chrono::system_clock::now());
  EXPECT_EQ(block.find("line 0\n"), std::string::npos);
  EXPECT_NE(block.find("\nline 1\n"), std::string::npos);
  EXPECT_TRUE(block.ends_with("line 500\n"));
  EXPECT_TRUE(std::regex_search(
      block, std::regex("^\n=+\nConversion Log - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")));
}

TEST(LogFile, FailuresAreReportedOnlyByTheResult) {
  TempDir dir;
  // Missing folder: not created.
  EXPECT_FALSE(velmora::append_log_file(dir.path() / "no" / "log.txt", {"a"}));
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
  // A folder where the file should be.
  fs::create_directories(dir.path() / "isdir");
  EXPECT_FALSE(velmora::append_log_file(dir.path() / "isdir", {"a"}));
  // A full disk.
  if (fs::exists("/dev/full")) {
    // On Linux this device can be opened but refuses writes for lack of space, so the failure
    // appears after a successful open.
    EXPECT_FALSE(velmora::append_log_file("/dev/full", {"a"}));
  }
}
