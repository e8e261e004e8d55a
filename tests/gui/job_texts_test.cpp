// The texts the window makes from the facts its jobs report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/job_texts.h"

namespace {

using velmora::ScanLines;
using velmora::ScanProgress;
using velmora::ScanStage;

// The limit applies to the name without its folder and does not include the dots: a name of 31
// characters becomes its first 30 plus "...", 33 in all.
TEST(RunTexts, ShortNameCutsAfterThirtyCharacters) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz.png";
  // 26 letters and the four of ".png" put this name exactly on the limit, where it must stay
  // whole.
  ASSERT_EQ(thirty.size(), 30u);
  std::string e26;  // 26 two-byte characters
  // With ".png" added this makes 30 characters in 56 bytes, so a limit counted in bytes would cut
  // a name that has to stay whole.
  for (int i = 0; i < 26; ++i) e26 += "\u00e9";
  const std::vector<Case> cases = {
      {"a.png", "a.png"},
      {thirty, thirty},
      {"x" + thirty, "xabcdefghijklmnopqrstuvwxyz.pn..."},
      {std::string(60, 'z') + ".gif", std::string(30, 'z') + "..."},
      // 30 and 31 characters of which most take two bytes: counted by
      // character, never cut inside one.
      {e26 + ".png", e26 + ".png"},
      {e26 + "e.png", e26 + "e.pn..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmora::short_display_name("/in/" + c.name), c.shown) << c.name;
}

// One count above zero is enough to bring in all three, zeros included; with all of them at zero
// the text stands alone.
TEST(RunTexts, StatusLineShowsCountsOnlyWhenAnyFileIsDone) {
  EXPECT_EQ(velmora::status_line_text(velmora::converting_text(4, 10), 3, 0, 1),
            "Converting... (4/10) | Converted: 3, Skipped: 0, Failed: 1");
  EXPECT_EQ(velmora::status_line_text("Preparing conversion...", 0, 0, 0),
            "Preparing conversion...");
  EXPECT_EQ(velmora::status_line_text(velmora::RUN_CANCELLED_TEXT, 0, 2, 0),
            "Conversion cancelled | Converted: 0, Skipped: 2, Failed: 0");
}

TEST(RunTexts, MessageBoxes) {
  EXPECT_EQ(velmora::file_limit_message(1500, 1000),
            "Found 1500 files. Processing first 1000 files.\n"
            "Adjust 'Max files per batch' setting to process more.");
  // Leaving out the fourth argument, the number of files over the size limit, gives no closing
  // paragraph.
  EXPECT_EQ(velmora::completion_message(3, 0, 1),
            "Conversion completed!\n\nSuccessfully converted: 3\nSkipped: 0\nFailed: 1");
  EXPECT_EQ(velmora::completion_message(3, 0, 0, 1),
            "Conversion completed!\n\nSuccessfully converted: 3\nSkipped: 0\nFailed: 0\n\n"
            "1 file is larger than the largest size even at the lowest quality (see the log).");
  // From two files on the sentence turns plural; only its beginning is compared.
  EXPECT_NE(velmora::completion_message(3, 0, 0, 2).find("\n\n2 files are larger"),
            std::string::npos);
  // The existing file is named apart from its folder, and the source by its file name alone.
  EXPECT_EQ(velmora::clash_question_text({"/in/sub/photo.jpg", "/out/sub/photo.png"}),
            "\"photo.png\" already exists in /out/sub.\n\nConverting photo.jpg: overwrite that "
            "file, skip this one, or give the new file another name?");
}

// Builds a progress report in one expression for the table below; a stage's unused facts are
// passed as zero or an empty string.
ScanProgress report(ScanStage stage, std::string folder, long long done, long long total,
                    std::size_t files) {
  ScanProgress p;
  p.stage = stage;
  p.folder = std::move(folder);
  p.folders_done = done;
  p.folders_total = total;
  p.files = files;
  return p;
}

// A std::nullopt in the expected lines means that the stage has nothing to say for that line.
TEST(ScanTexts, EachStageChangesItsLines) {
  struct Case {
    ScanProgress progress;
    ScanLines lines;
  };
  // An empty folder name reads "." while counting but "root" while collecting. The 57 depends on
  // floating point: 29 / 50 is stored slightly below 0.58, so times 100 it falls just short of 58
  // and is cut to 57, where the whole-number sum 2900 / 50 would give 58. 7 of 5 would be 140 and
  // is held at 100.
  const Case cases[] = {
      {report(ScanStage::Counting, "", 0, 0, 0), {std::nullopt, "Scanning: .", std::nullopt}},
      {report(ScanStage::Counting, "a/b", 0, 0, 0), {std::nullopt, "Scanning: a/b", std::nullopt}},
      {report(ScanStage::Collecting, "", 1, 50, 0),
       {std::nullopt, "Scanning: root (1/50 folders)", 2}},
      // 29 of 50 is cut rather than rounded; a tree that grew is held at 100.
      {report(ScanStage::Collecting, "d7", 29, 50, 0),
       {std::nullopt, "Scanning: d7 (29/50 folders)", 57}},
      {report(ScanStage::Collecting, "x", 7, 5, 0),
       {std::nullopt, "Scanning: x (7/5 folders)", 100}},
      {report(ScanStage::RemovingDuplicates, "", 0, 0, 10),
       {"Found 10 files, removing duplicates...", std::nullopt, std::nullopt}},
      {report(ScanStage::DuplicatesRemoved, "", 0, 0, 3),
       {"Removed 3 duplicate files", std::nullopt, std::nullopt}},
      {report(ScanStage::HandingOver, "", 0, 0, 7),
       {"Found 7 image files", "Organizing file list...", std::nullopt}},
  };
  for (const Case& c : cases) {
    const ScanLines lines = velmora::scan_lines(c.progress);
    // Each row sets a detail or a status, so the trace always has a text to name the failing case.
    SCOPED_TRACE(lines.detail.value_or(lines.status.value_or("")));
    EXPECT_EQ(lines.status, c.lines.status);
    EXPECT_EQ(lines.detail, c.lines.detail);
    EXPECT_EQ(lines.percent, c.lines.percent);
  }
  // A total of zero must not be divided by; it counts as no progress.
  EXPECT_EQ(velmora::scan_percent(0, 0), 0);
}

TEST(ScanTexts, StartAndClosingLines) {
  const ScanLines start = velmora::scan_start_lines();
  EXPECT_EQ(start.status, "Scanning folder...");
  EXPECT_EQ(start.detail, "Please wait, scanning files...");
  EXPECT_EQ(start.percent, std::nullopt);  // how far the scan has to go is not known yet

  // A fresh result counts as a finished scan. Once the outcome is Cancelled, the 12 files found no
  // longer show in the text.
  velmora::ScanResult r;
  r.found = 12;
  EXPECT_EQ(velmora::scan_closing_text(r), "Ready - 12 files found");
  r.outcome = velmora::ScanOutcome::Cancelled;
  EXPECT_EQ(velmora::scan_closing_text(r), "Scanning cancelled");
  EXPECT_EQ(velmora::scan_closing_text(velmora::failed_scan("disk on fire")),
            "Error scanning: disk on fire");
}

}  // namespace
