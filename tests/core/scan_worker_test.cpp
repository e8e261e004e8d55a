// The scan worker's events: their sequence, texts, progress values, batches
// and pauses, and how every outcome ends.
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

// Records every event as lines of text: a progress report as one line per
// field it carries ("value:", "status:", "detail:", in that order), a batch as
// "batch:{size}", a pause as "pause", the end as "finished:{outcome}:{status}".
// The sleeper records into the same log so pauses show where they happen.
class RecordingSink : public velmora::ScanSink {
 public:
  std::vector<std::string> log;
  std::vector<velmora::FoundFile> added;
  // Empty until the scan reports its end, so a test has to know that the scan finished before
  // reading through it.
  std::optional<velmora::ScanResult> result;
  // Called after every record; lets a test react (cancel, throw) at a point.
  std::function<void(const std::string&)> on_record;

  void scan_started(const velmora::ScanProgress& p) override {
    // Written before the fields, so a start report stays distinguishable from an ordinary progress
    // report carrying the same texts.
    record("started");
    record_fields(p);
  }
  void scan_progress(const velmora::ScanProgress& p) override { record_fields(p); }
  void files_found(std::span<const velmora::FoundFile> batch) override {
    // The files are stored before the batch is recorded, so a callback that reacts to "batch:"
    // already sees them. The span is just a view, hence the copy.
    added.insert(added.end(), batch.begin(), batch.end());
    record("batch:" + std::to_string(batch.size()));
  }
  void scan_pausing() override { record("pause"); }
  void scan_finished(const velmora::ScanResult& r) override {
    // Kept whole besides the log line, which carries the outcome and status but neither the count
    // nor complete_list.
    result = r;
    const char* outcome = r.outcome == velmora::ScanOutcome::Completed   ? "completed"
                          : r.outcome == velmora::ScanOutcome::Cancelled ? "cancelled"
                                                                         : "failed";
    record(std::string("finished:") + outcome + ":" + r.status);
  }

  // The returned function points back to this sink, which must therefore stay alive and in place
  // while a scan uses it. No time passes, so even the case with 2000 files does not wait.
  std::function<void(int)> sleeper() {
    return [this](int ms) { record("sleep:" + std::to_string(ms)); };
  }

  // Picks one kind of line in log order and drops the prefix. The closing status is part of a
  // "finished:" line, so "status:" does not return it.
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  long count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }

 private:
  // A field without a value leaves no line, so one report gives up to three lines. The fixed order
  // makes logs comparable: a report with 100 percent and a text gives "value:100" and then
  // "detail:...".
  void record_fields(const velmora::ScanProgress& p) {
    if (p.percent) record("value:" + std::to_string(*p.percent));
    if (p.status) record("status:" + *p.status);
    if (p.detail) record("detail:" + *p.detail);
  }
  void record(std::string line) {
    // Recorded first, then passed to the callback: a line that makes the callback throw is still
    // in the log, and the exception travels on into the worker.
    log.push_back(line);
    if (on_record) on_record(log.back());
  }
};

void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink,
              const std::atomic<bool>& cancelled) {
  velmora::scan_folder_worker(folder, options, sink, cancelled, sink.sleeper());
}

// The flag is a local that nobody sets, which works because the worker is done with it when the
// call returns.
void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink) {
  std::atomic<bool> cancelled{false};
  run_scan(folder, options, sink, cancelled);
}

// The lines after the search when there are no files: no "batch:" line, and no pause, since pauses
// belong to batches.
const std::vector<std::string> kEmptyHandOver = {
    "status:Found 0 image files", "detail:Organizing file list...",
    "finished:completed:Ready - 0 files found"};

TEST(ScanWorker, StartReports) {
  RecordingSink sink;
  velmora::post_scan_start(sink);
  // No percent yet: how far the scan has to go is not known.
  EXPECT_EQ(sink.log, (std::vector<std::string>{"started", "status:Scanning folder...",
                                                "detail:Please wait, scanning files..."}));
}

TEST(ScanWorker, EmptyFolderGivesBothPassesAndEmptyResult) {
  TempTree tree;
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  // The counting pass knows no total yet and reports a text without percent. The collecting pass
  // then reports 1 of 1 folders, as 100 and a counter.
  std::vector<std::string> expected = {"detail:Scanning: .", "value:100",
                                       "detail:Scanning: root (1/1 folders)"};
  expected.insert(expected.end(), kEmptyHandOver.begin(), kEmptyHandOver.end());
  EXPECT_EQ(sink.log, expected);
  ASSERT_TRUE(sink.result.has_value());
  EXPECT_EQ(sink.result->found, 0u);
  // An empty list counts as complete, which keeps it apart from a cancelled or failed scan that
  // also handed over nothing.
  EXPECT_TRUE(sink.result->complete_list);
}

TEST(ScanWorker, MissingFolderVisitsNothingAndCompletes) {
  TempTree tree;
  RecordingSink sink;
  run_scan(tree.root() / "no-such-folder", {}, sink);
  // The log has no "Scanning:" line and ends as completed: a missing folder is treated like one
  // without images, not as a failure.
  EXPECT_EQ(sink.log, kEmptyHandOver);
}

TEST(ScanWorker, ProgressValuesDetailTextsAndFolderPauses) {
  // The chosen folder and 49 subfolders: 50 folders.
  TempTree tree;
  for (int i = 0; i < 49; ++i) tree.dir("d" + std::to_string(i));
  tree.file("d7/deep.png");
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);

  const auto values = sink.with_prefix("value:");
  // The percent values come from the collecting pass alone. Neither the counting pass nor the end
  // of the scan adds one.
  ASSERT_EQ(values.size(), 50u);  // one per folder
  EXPECT_EQ(values[0], "2");
  // In floating point 29 / 50 * 100 comes out slightly under 58, and dropping the fraction leaves
  // 57. Multiplying first in integers would give exactly 58, so the order of the arithmetic
  // matters to this value.
  EXPECT_EQ(values[28], "57");  // 29 of 50, cut rather than rounded
  EXPECT_EQ(values[49], "100");

  const auto details = sink.with_prefix("detail:Scanning: ");
  // Both passes visit 50 folders. The first half of the list has bare names, and the second half,
  // from index 50, has counters.
  ASSERT_EQ(details.size(), 100u);
  EXPECT_EQ(details[0], ".");
  EXPECT_EQ(details[50], "root (1/50 folders)");
  // Where d7 comes in the walk is up to the file system, so the test accepts any counter out of
  // 50.
  const bool d7_text = std::any_of(details.begin() + 50, details.end(), [](const std::string& d) {
    return d.starts_with("d7 (") && d.ends_with("/50 folders)");
  });
  EXPECT_TRUE(d7_text);

  // After every 10th folder: the pause is announced, then 10 ms.
  EXPECT_EQ(sink.count("sleep:10"), 5);
  for (std::size_t i = 0; i < sink.log.size(); ++i) {
    if (sink.log[i] != "sleep:10") continue;
    ASSERT_GE(i, 2u);
    EXPECT_EQ(sink.log[i - 1], "pause");
    // Of the counters up to 50 just the multiples of ten end in "0/50 folders)", so this ties the
    // pause to the tenth folder.
    EXPECT_TRUE(sink.log[i - 2].ends_with("0/50 folders)")) << sink.log[i - 2];
  }
  ASSERT_EQ(sink.added.size(), 1u);
  EXPECT_EQ(sink.added[0].relative_folder, "d7");
  EXPECT_EQ(sink.added[0].path, tree.root() / "d7" / "deep.png");
}

// A file count and the number of 30 ms pauses expected while those files are handed over.
struct BatchCase {
  int files;
  int pauses;
};

class ScanBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ScanBatches, FilesGoInBatchesOfFiftyWithPausesEveryThirdBatch) {
  const BatchCase c = GetParam();
  TempTree tree;
  for (int i = 0; i < c.files; ++i) tree.file("f" + std::to_string(i) + ".png");
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);

  ASSERT_EQ(static_cast<int>(sink.added.size()), c.files);
  EXPECT_EQ(sink.count("sleep:30"), c.pauses);
  // Batches of 50 (the last one shorter). Every pause comes after the batch
  // that starts at 0, 150, 300 ...: after 50, 200, 350 ... files, and is
  // announced first.
  int adds = 0;
  int pause = 0;
  for (std::size_t i = 0; i < sink.log.size(); ++i) {
    if (sink.log[i].starts_with("batch:")) {
      // "batch:" is 6 characters long, and the rest of the line is the size.
      const int size = std::stoi(sink.log[i].substr(6));
      // Whatever is left, up to 50: with 51 files the sizes must be 50 and then 1. An empty batch
      // at the end would fail, since stoi gives 0 while the smaller value is also 0 only when no
      // files remain.
      EXPECT_EQ(size, std::min(50, c.files - adds));
      adds += size;
    }
    if (sink.log[i] == "sleep:30") {
      EXPECT_EQ(sink.log[i - 1], "pause");
      // Pause 0 is due after 50 files and pause 1 after 200, capped by the file count. With 2000
      // files the last one, pause 13, falls at 13 * 150 + 50 = 2000, right at the end.
      EXPECT_EQ(adds, std::min(c.files, pause * 150 + 50));
      ++pause;
    }
  }
  // The scan ends after the last batch, with the whole list handed over.
  EXPECT_EQ(sink.log.back(), "finished:completed:Ready - " + std::to_string(c.files) + " files found");
  ASSERT_TRUE(sink.result.has_value());
  EXPECT_TRUE(sink.result->complete_list);
  EXPECT_EQ(sink.result->found, static_cast<std::size_t>(c.files));
}

// A pause belongs to the batches starting at 0, 150, 300 and so on, so the expected number is the
// file count divided by 150, rounded up: 151 gives 2 and 2000 gives 14.
INSTANTIATE_TEST_SUITE_P(Counts, ScanBatches,
                         ::testing::Values(BatchCase{1, 1}, BatchCase{50, 1}, BatchCase{51, 1},
                                           BatchCase{151, 2}, BatchCase{2000, 14}));

TEST(ScanWorker, DuplicateTextsInOrder) {
  TempTree tree;
  // 10 files, 3 of them copies of earlier ones.
  for (int i = 0; i < 7; ++i) tree.file("u" + std::to_string(i) + ".png", "unique " + std::to_string(i));
  // Same contents as u0 to u2 but different names, which is what separates the two methods below.
  tree.file("sub/c0.png", "unique 0");
  tree.file("sub/c1.png", "unique 1");
  tree.file("sub/c2.png", "unique 2");

  // The closing text is held apart from the statuses because it arrives with the end of the scan
  // and not as a progress report.
  struct Case {
    int method;
    std::vector<std::string> statuses;
    std::string closing;
  };
  const std::vector<Case> cases = {
      {0,
       {"Found 10 files, removing duplicates...", "Removed 3 duplicate files", "Found 7 image files"},
       "Ready - 7 files found"},
      // By name nothing is duplicated here: no "Removed" text.
      {1, {"Found 10 files, removing duplicates...", "Found 10 image files"}, "Ready - 10 files found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    ScanOptions options;
    options.remove_duplicates = true;
    options.dup_method = c.method;
    RecordingSink sink;
    run_scan(tree.root(), options, sink);
    EXPECT_EQ(sink.with_prefix("status:"), c.statuses);
    ASSERT_TRUE(sink.result.has_value());
    // The closing count is the one after filtering: 7 by content, 10 by name.
    EXPECT_EQ(sink.result->status, c.closing);
    EXPECT_EQ(static_cast<int>(sink.added.size()), c.method == 0 ? 7 : 10);
  }

  TempTree empty;
  ScanOptions options;
  options.remove_duplicates = true;
  RecordingSink sink;
  run_scan(empty.root(), options, sink);
  // The filter is announced even for zero files, and the "Removed" text stays away when nothing
  // was removed.
  EXPECT_EQ(sink.with_prefix("status:"),
            (std::vector<std::string>{"Found 0 files, removing duplicates...", "Found 0 image files"}));
  EXPECT_EQ(sink.log.back(), "finished:completed:Ready - 0 files found");
}

// Cancelling at different points: the trigger is the report after which the
// flag is set.
struct CancelCase {
  const char* name;
  std::function<bool(const std::string&)> trigger;
  bool hands_over;  // cancelled during the hand-over: the scan still completes
};

TEST(ScanWorker, CancelOutcomes) {
  TempTree tree;
  // Each file holds its own number, so no two of them are duplicates and the filter leaves the
  // total at 121. That is enough for three batches, so stopping after the first one is visible.
  for (int i = 0; i < 120; ++i) tree.file("f" + std::to_string(i) + ".jpg", std::to_string(i));
  tree.file("a/b/c.png");

  // The texts differ between the passes: "detail:Scanning: a" has no counter and so matches the
  // counting pass only, while "(1/3 folders)" marks the first folder of the collecting pass.
  const std::vector<CancelCase> cases = {
      {"before the start", [](const std::string&) { return false; }, false},
      {"counting pass", [](const std::string& l) { return l == "detail:Scanning: a"; }, false},
      {"collecting pass", [](const std::string& l) { return l.ends_with("(1/3 folders)"); }, false},
      {"duplicate filter", [](const std::string& l) { return l.ends_with("removing duplicates..."); },
       false},
      {"hand-over", [](const std::string& l) { return l.starts_with("batch:"); }, true},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This case is recognised by its name, since its trigger never fires. A new name has to be
    // changed in both places.
    std::atomic<bool> cancelled{std::string(c.name) == "before the start"};
    RecordingSink sink;
    sink.on_record = [&](const std::string& line) {
      if (c.trigger(line)) cancelled = true;
    };
    ScanOptions options;
    // Without the duplicate filter its announcement would be missing, and the case that waits for
    // it would run to completion.
    options.remove_duplicates = true;
    run_scan(tree.root(), options, sink, cancelled);

    ASSERT_FALSE(sink.log.empty());
    // The result is read through the optional in every case below, so a scan that ended without
    // reporting must stop the test here.
    ASSERT_TRUE(sink.result.has_value());
    EXPECT_TRUE(sink.log.back().starts_with("finished:")) << sink.log.back();
    EXPECT_FALSE(sink.result->complete_list);  // the tree is not rebuilt
    if (c.hands_over) {
      // The batch in hand is finished; no further batch starts, and the
      // closing reports still follow.
      EXPECT_EQ(sink.added.size(), 50u);
      // The outcome is completed although the flag was set and 71 files were not delivered. A
      // reader of the result has to look at complete_list to tell this from a full hand-over.
      EXPECT_EQ(sink.log.back(), "finished:completed:Ready - 121 files found");
      EXPECT_EQ(sink.result->found, 121u);
    } else {
      EXPECT_TRUE(sink.added.empty());
      EXPECT_EQ(sink.log.back(), "finished:cancelled:Scanning cancelled");
    }
  }
}

TEST(ScanWorker, FailureEndsTheScanWithTheError) {
  TempTree tree;
  tree.file("a.png");
  RecordingSink sink;
  bool thrown = false;
  sink.on_record = [&](const std::string& line) {
    // The text is reported before the first batch, so the exception arrives when a file has been
    // found but none delivered. It is thrown once, so the report of the failure itself gets
    // through.
    if (!thrown && line == "detail:Organizing file list...") {
      thrown = true;
      throw std::runtime_error("disk on fire");
    }
  };
  run_scan(tree.root(), {}, sink);
  ASSERT_FALSE(sink.log.empty());
  // The exception does not leave the worker. Its message becomes part of the closing status, and
  // the end is reported as it is for the other outcomes.
  EXPECT_EQ(sink.log.back(), "finished:failed:Error scanning: disk on fire");
  EXPECT_TRUE(sink.added.empty());
  EXPECT_FALSE(sink.result->complete_list);
}

TEST(ScanWorker, WorkerAndCollectorFindTheSameFilesInTheSameOrder) {
  TempTree tree;
  for (const char* name : {"z.png", "b.jpg", "a.ico", "m.jpeg", "k.webp", "c.tiff", "q.gif",
                           "r.bmp", "s/t.jpg", "s/u/v.png", "w/x.jpg"}) {
    tree.file(name);
  }
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  // Order counts in this comparison, and the file names are created unsorted, across two levels of
  // subfolders. The fixed count after it keeps two equally incomplete lists from passing.
  EXPECT_EQ(sink.added, velmora::collect_image_files(tree.root(), {}));
  EXPECT_EQ(sink.added.size(), 11u);
}

}  // namespace
