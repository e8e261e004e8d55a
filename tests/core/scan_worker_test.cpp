// The scan worker's events: their sequence, the stages and counts they
// report, the batches, and how every outcome ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "discovery/folder_scan.h"
#include "support/scan_test_support.h"

namespace {

namespace fs = std::filesystem;
using scan_test::TempTree;
using velmora::ScanOptions;

// Records every event as a line of text: "counting:{folder}",
// "collecting:{folder} {done}/{total}", "duplicates:{files}",
// "removed:{files}", "handing over:{files}", a batch as "batch:{size}", the
// end as "finished:{outcome}:{found}" ("finished:failed:{error}").
class RecordingSink : public velmora::ScanSink {
 public:
  // One line per callback, in call order, so tests can check the sequence of events by index.
  std::vector<std::string> log;
  std::vector<velmora::FoundFile> added;
  // Stays empty until scan_finished runs, which lets a test tell "never finished" from a finished
  // scan.
  std::optional<velmora::ScanResult> result;
  // Called after every record; lets a test react (cancel, throw) at a point.
  std::function<void(const std::string&)> on_record;

  void scan_progress(const velmora::ScanProgress& p) override {
    using velmora::ScanStage;
    switch (p.stage) {
      case ScanStage::Counting:
        record("counting:" + p.folder);
        break;
      case ScanStage::Collecting:
        // The chosen folder has an empty relative name, so its line reads "collecting: 1/1", with
        // the space coming from the format.
        record("collecting:" + p.folder + " " + std::to_string(p.folders_done) + "/" +
               std::to_string(p.folders_total));
        break;
      case ScanStage::RemovingDuplicates:
        record("duplicates:" + std::to_string(p.files));
        break;
      case ScanStage::DuplicatesRemoved:
        record("removed:" + std::to_string(p.files));
        break;
      case ScanStage::HandingOver:
        record("handing over:" + std::to_string(p.files));
        break;
    }
  }
  // The files are copied into added before the line is recorded, so a hook reacting to "batch:50"
  // already finds those 50 files there.
  void files_found(std::span<const velmora::FoundFile> batch) override {
    added.insert(added.end(), batch.begin(), batch.end());
    record("batch:" + std::to_string(batch.size()));
  }
  void scan_finished(const velmora::ScanResult& r) override {
    // Stored before the line is recorded, so the result is in place even when on_record reacts to
    // the finishing report.
    result = r;
    switch (r.outcome) {
      case velmora::ScanOutcome::Completed:
        record("finished:completed:" + std::to_string(r.found));
        break;
      case velmora::ScanOutcome::Cancelled:
        record("finished:cancelled:");
        break;
      case velmora::ScanOutcome::Failed:
        record("finished:failed:" + r.error);
        break;
    }
  }

  // Returns the rest of each matching line in log order: with "collecting:", the line
  // "collecting:d7 8/50" gives "d7 8/50".
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }

 private:
  // The line goes into the log before the hook runs, so a hook that throws still leaves its
  // trigger line behind. The exception then passes out through the sink callback into the worker.
  void record(std::string line) {
    log.push_back(line);
    if (on_record) on_record(log.back());
  }
};

// The reports after the two passes, in order.
std::vector<std::string> stages_of(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const std::string& line : sink.log)
    if (line.starts_with("duplicates:") || line.starts_with("removed:") ||
        line.starts_with("handing over:"))
      out.push_back(line);
  return out;
}

void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink,
              const std::atomic<bool>& cancelled) {
  velmora::scan_folder_worker(folder, options, sink, cancelled);
}

// For scans that are not cancelled. The flag is a local, which is enough because the scan has
// ended when scan_folder_worker returns; the tests read the result straight afterwards.
void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink) {
  std::atomic<bool> cancelled{false};
  run_scan(folder, options, sink, cancelled);
}

// The tail of a scan that finds no file: the hand-over is reported with 0 and no "batch:" line
// follows.
const std::vector<std::string> kEmptyHandOver = {"handing over:0", "finished:completed:0"};

TEST(ScanWorker, EmptyFolderGivesBothPassesAndEmptyResult) {
  TempTree tree;
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  std::vector<std::string> expected = {"counting:", "collecting: 1/1"};
  expected.insert(expected.end(), kEmptyHandOver.begin(), kEmptyHandOver.end());
  EXPECT_EQ(sink.log, expected);
  ASSERT_TRUE(sink.result.has_value());
  EXPECT_EQ(sink.result->found, 0u);
  EXPECT_TRUE(sink.result->complete_list);
}

// A folder that does not exist is not a failure: neither pass reports anything, not even the
// chosen folder, and the outcome is Completed with 0 files.
TEST(ScanWorker, MissingFolderVisitsNothingAndCompletes) {
  TempTree tree;
  RecordingSink sink;
  run_scan(tree.root() / "no-such-folder", {}, sink);
  EXPECT_EQ(sink.log, kEmptyHandOver);
}

TEST(ScanWorker, BothPassesReportEveryFolderWithTheCounts) {
  // The chosen folder and 49 subfolders: 50 folders.
  TempTree tree;
  for (int i = 0; i < 49; ++i) tree.dir("d" + std::to_string(i));
  tree.file("d7/deep.png");
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);

  const auto counted = sink.with_prefix("counting:");
  ASSERT_EQ(counted.size(), 50u);  // one per folder
  EXPECT_EQ(counted[0], "");       // the chosen folder first
  const auto collected = sink.with_prefix("collecting:");
  ASSERT_EQ(collected.size(), 50u);
  EXPECT_EQ(collected[0], " 1/50");
  // The done count rises by one per report while the total stays at the 50 found by the counting
  // pass, so entry 0 ends in " 1/50" and entry 49 in " 50/50".
  for (std::size_t i = 0; i < collected.size(); ++i)
    EXPECT_TRUE(collected[i].ends_with(" " + std::to_string(i + 1) + "/50")) << collected[i];
  // Looks for d7 anywhere in the list because the order of the subfolders is not assumed. The
  // space after the name keeps longer names that begin with "d7" from matching.
  EXPECT_EQ(std::count_if(collected.begin(), collected.end(),
                          [](const std::string& d) { return d.starts_with("d7 "); }),
            1);
  // Every counting report comes before the first collecting one.
  EXPECT_EQ(sink.log[49], "counting:" + counted[49]);
  EXPECT_EQ(sink.log[50], "collecting: 1/50");
  ASSERT_EQ(sink.added.size(), 1u);
  EXPECT_EQ(sink.added[0].relative_folder, "d7");
  EXPECT_EQ(sink.added[0].path, tree.root() / "d7" / "deep.png");
}

struct BatchCase {
  int files;
};

class ScanBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ScanBatches, FilesGoInBatchesOfFifty) {
  const BatchCase c = GetParam();
  TempTree tree;
  for (int i = 0; i < c.files; ++i) tree.file("f" + std::to_string(i) + ".png");
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);

  ASSERT_EQ(static_cast<int>(sink.added.size()), c.files);
  // Batches of 50 (the last one shorter), right after the hand-over starts.
  int adds = 0;
  const auto handing_over =
      std::find(sink.log.begin(), sink.log.end(), "handing over:" + std::to_string(c.files));
  ASSERT_NE(handing_over, sink.log.end());
  // Stops one line early because the last line is the finishing report, checked separately below.
  // Anything other than a batch in between fails the test.
  for (auto it = handing_over + 1; it + 1 != sink.log.end(); ++it) {
    ASSERT_TRUE(it->starts_with("batch:")) << *it;
    const int size = std::stoi(it->substr(6));
    // The expected size follows from what is still to come: 151 files give 50, 50, 50 and then
    // min(50, 151 - 150) = 1.
    EXPECT_EQ(size, std::min(50, c.files - adds));
    adds += size;
  }
  EXPECT_EQ(adds, c.files);
  // The scan ends after the last batch, with the whole list handed over.
  EXPECT_EQ(sink.log.back(), "finished:completed:" + std::to_string(c.files));
  ASSERT_TRUE(sink.result.has_value());
  EXPECT_TRUE(sink.result->complete_list);
  EXPECT_EQ(sink.result->found, static_cast<std::size_t>(c.files));
}

// The counts sit around the batch limit: 50 must give one full batch with no empty one after it,
// 51 gives 50 and 1, and 2000 gives 40 full batches.
INSTANTIATE_TEST_SUITE_P(Counts, ScanBatches,
                         ::testing::Values(BatchCase{1}, BatchCase{50}, BatchCase{51},
                                           BatchCase{151}, BatchCase{2000}));

TEST(ScanWorker, DuplicateStagesInOrder) {
  TempTree tree;
  // 10 files, 3 of them copies of earlier ones.
  for (int i = 0; i < 7; ++i)
    tree.file("u" + std::to_string(i) + ".png", "unique " + std::to_string(i));
  // Same content as u0.png to u2.png but different names, so comparing by content drops three
  // files and comparing by name drops none.
  tree.file("sub/c0.png", "unique 0");
  tree.file("sub/c1.png", "unique 1");
  tree.file("sub/c2.png", "unique 2");

  struct Case {
    int method;
    std::vector<std::string> stages;
    std::size_t found;
  };
  const std::vector<Case> cases = {
      {0, {"duplicates:10", "removed:3", "handing over:7"}, 7},
      // By name nothing is duplicated here: no "removed" report.
      {1, {"duplicates:10", "handing over:10"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    ScanOptions options;
    options.remove_duplicates = true;
    // The case holds the number as the settings store it; the conversion under test elsewhere in
    // the program turns it into the scan's own method type.
    options.dup_method = velmora::duplicate_method_of_setting(c.method);
    RecordingSink sink;
    run_scan(tree.root(), options, sink);
    EXPECT_EQ(stages_of(sink), c.stages);
    ASSERT_TRUE(sink.result.has_value());
    EXPECT_EQ(sink.result->found, c.found);
    EXPECT_EQ(static_cast<int>(sink.added.size()), c.method == 0 ? 7 : 10);
  }

  // With the filter on and nothing to filter, "duplicates:0" is still reported, and "removed:" is
  // left out as it is whenever no file was dropped.
  TempTree empty;
  ScanOptions options;
  options.remove_duplicates = true;
  RecordingSink sink;
  run_scan(empty.root(), options, sink);
  EXPECT_EQ(stages_of(sink), (std::vector<std::string>{"duplicates:0", "handing over:0"}));
  EXPECT_EQ(sink.log.back(), "finished:completed:0");
}

// Cancelling at different points: the trigger is the report after which the
// flag is set.
struct CancelCase {
  // More than a label: the test compares it with "before the start" to decide whether the flag is
  // set up front, so changing that text changes the case.
  const char* name;
  std::function<bool(const std::string&)> trigger;
  bool hands_over;  // cancelled during the hand-over: the scan still completes
};

TEST(ScanWorker, CancelOutcomes) {
  TempTree tree;
  // Each file gets its own number as content so that the duplicate filter keeps them all: 120 here
  // plus a/b/c.png make the 121 expected below. The folders are the chosen one, a and a/b, hence
  // the " 1/3" trigger.
  for (int i = 0; i < 120; ++i) tree.file("f" + std::to_string(i) + ".jpg", std::to_string(i));
  tree.file("a/b/c.png");

  const std::vector<CancelCase> cases = {
      {"before the start", [](const std::string&) { return false; }, false},
      {"counting pass", [](const std::string& l) { return l == "counting:a"; }, false},
      {"collecting pass", [](const std::string& l) { return l.ends_with(" 1/3"); }, false},
      {"duplicate filter", [](const std::string& l) { return l.starts_with("duplicates:"); },
       false},
      {"hand-over", [](const std::string& l) { return l.starts_with("batch:"); }, true},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancelled{std::string(c.name) == "before the start"};
    RecordingSink sink;
    // Sets the flag from inside the worker's own callback, so the cancel lands at an exact point
    // of the scan and does not depend on thread timing. The flag is not cleared again.
    sink.on_record = [&](const std::string& line) {
      if (c.trigger(line)) cancelled = true;
    };
    ScanOptions options;
    // Needed for the "duplicate filter" case: without it no "duplicates:" line appears and that
    // trigger would not fire.
    options.remove_duplicates = true;
    run_scan(tree.root(), options, sink, cancelled);

    ASSERT_FALSE(sink.log.empty());
    ASSERT_TRUE(sink.result.has_value());
    EXPECT_TRUE(sink.log.back().starts_with("finished:")) << sink.log.back();
    // Holds for the hand-over case as well: its outcome is Completed, yet only part of the list
    // arrived.
    EXPECT_FALSE(sink.result->complete_list);  // the tree is not rebuilt
    if (c.hands_over) {
      // The batch in hand is finished; no further batch starts, and the
      // closing reports still follow.
      EXPECT_EQ(sink.added.size(), 50u);
      // The count is that of the whole list, 121, although only the first 50 files reached the
      // sink. A receiver must therefore check complete_list before relying on found.
      EXPECT_EQ(sink.log.back(), "finished:completed:121");
      EXPECT_EQ(sink.result->found, 121u);
    } else {
      EXPECT_TRUE(sink.added.empty());
      EXPECT_EQ(sink.log.back(), "finished:cancelled:");
    }
  }
}

TEST(ScanWorker, FailureEndsTheScanWithTheError) {
  TempTree tree;
  tree.file("a.png");
  RecordingSink sink;
  bool thrown = false;
  // Throws once, at the report just before the first batch, so the finishing report that follows
  // gets through. The worker must catch the exception and pass its text on as the error.
  sink.on_record = [&](const std::string& line) {
    if (!thrown && line == "handing over:1") {
      thrown = true;
      throw std::runtime_error("disk on fire");
    }
  };
  run_scan(tree.root(), {}, sink);
  ASSERT_FALSE(sink.log.empty());
  EXPECT_EQ(sink.log.back(), "finished:failed:disk on fire");
  EXPECT_TRUE(sink.added.empty());
  EXPECT_FALSE(sink.result->complete_list);
}

TEST(ScanWorker, WorkerAndCollectorFindTheSameFilesInTheSameOrder) {
  TempTree tree;
  // Names out of alphabetical order, eight extensions and nested folders, so a difference in
  // sorting, filtering or descent between the two functions would show.
  for (const char* name : {"z.png", "b.jpg", "a.ico", "m.jpeg", "k.webp", "c.tiff", "q.gif",
                           "r.bmp", "s/t.jpg", "s/u/v.png", "w/x.jpg"}) {
    tree.file(name);
  }
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  EXPECT_EQ(sink.added, velmora::collect_image_files(tree.root(), {}));
  // Eight files at the top and three below. Without this count, two lists that missed the same
  // files would still compare equal.
  EXPECT_EQ(sink.added.size(), 11u);
}

}  // namespace
