// The scan worker's reports: their sequence, texts, progress values, batches
// and pauses, and the closing reports of every outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "discovery/folder_scan.h"
#include "scan_test_support.h"

namespace {

namespace fs = std::filesystem;
using scan_test::TempTree;
using velmora::ScanOptions;

// Records every report as one line of text; the sleeper records into the
// same log so pauses show where they happen.
class RecordingSink : public velmora::ScanSink {
 public:
  std::vector<std::string> log;
  std::vector<velmora::FoundFile> added;
  // Called after every record; lets a test react (cancel, throw) at a point.
  std::function<void(const std::string&)> on_record;

  void set_status(const std::string& text) override { record("status:" + text); }
  void set_detail(const std::string& text) override { record("detail:" + text); }
  void set_gauge_range(int range) override { record("range:" + std::to_string(range)); }
  void set_gauge_value(int value) override { record("value:" + std::to_string(value)); }
  void pulse_gauge() override { record("pulse"); }
  void add_file(const fs::path& path, const std::string& relative_folder) override {
    added.push_back({path, relative_folder});
    record("add");
  }
  void render_files() override { record("render"); }
  void update_file_paths() override { record("update"); }
  void process_pending_events() override { record("events"); }

  // The returned function holds a pointer to this sink, so the sink must outlive it and must not
  // be moved meanwhile. It records the requested time and returns at once, which keeps the tests
  // fast.
  std::function<void(int)> sleeper() {
    return [this](int ms) { record("sleep:" + std::to_string(ms)); };
  }

  // Returns the matching lines in log order with the prefix cut off: "value:" turns "value:57"
  // into "57".
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // Compares whole lines, so "sleep:10" does not also count a line such as "sleep:100".
  long count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }

 private:
  void record(std::string line) {
    // The line is stored before the callback runs, so it stays in the log even if the callback
    // throws. Such an exception leaves through the report method into the worker, as a failing
    // sink's would.
    log.push_back(line);
    // Calling an empty std::function throws, so tests that set no callback depend on this check.
    if (on_record) on_record(log.back());
  }
};

void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink,
              const std::atomic<bool>& cancelled) {
  velmora::scan_folder_worker(folder, options, sink, cancelled, sink.sleeper());
}

// For tests that never cancel. The flag lives just for this call, which is enough because the
// worker has finished when it returns.
void run_scan(const fs::path& folder, const ScanOptions& options, RecordingSink& sink) {
  std::atomic<bool> cancelled{false};
  run_scan(folder, options, sink, cancelled);
}

// What follows the search when no file was found. There is no "add", "events" or "sleep" line,
// since without files no batch starts and so no batch pause happens.
const std::vector<std::string> kEmptyHandOver = {
    "status:Found 0 image files", "detail:Organizing file list...", "render", "value:100",
    "update", "status:Ready - 0 files found", "detail:", "value:0"};

TEST(ScanWorker, StartReports) {
  RecordingSink sink;
  // The opening reports come from a separate call. The worker does not repeat them, so the logs of
  // the tests below start with the search itself.
  velmora::post_scan_start(sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"status:Scanning folder...",
                                                "detail:Please wait, scanning files...",
                                                "range:100", "value:0", "pulse"}));
}

TEST(ScanWorker, EmptyFolderGivesBothPassesAndEmptyResult) {
  TempTree tree;
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  // One text from the counting pass, then the gauge and the text of the collecting pass. The gauge
  // moves before the text is set, and one folder out of one already gives 100.
  std::vector<std::string> expected = {"detail:Scanning: .", "value:100",
                                       "detail:Scanning: root (1/1 folders)"};
  expected.insert(expected.end(), kEmptyHandOver.begin(), kEmptyHandOver.end());
  EXPECT_EQ(sink.log, expected);
}

TEST(ScanWorker, MissingFolderVisitsNothingAndCompletes) {
  TempTree tree;
  RecordingSink sink;
  // No "Scanning:" line appears in either pass, and the missing folder is not reported as an
  // error.
  run_scan(tree.root() / "no-such-folder", {}, sink);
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
  ASSERT_EQ(values.size(), 50u + 2u);  // one per folder, then 100 and 0 at the end
  // The first of 50 folders: 1 / 50 of 100.
  EXPECT_EQ(values[0], "2");
  // 29 / 50 has no exact binary form, and times 100 it lands just below 58, so cutting gives 57.
  // Integer arithmetic, 29 * 100 / 50, would give 58 and change this value.
  EXPECT_EQ(values[28], "57");  // 29 of 50, cut rather than rounded
  EXPECT_EQ(values[49], "100");
  // The hand-over sets 100 again after the last folder has already reached it, then the closing
  // reports empty the gauge.
  EXPECT_EQ(values[50], "100");
  EXPECT_EQ(values[51], "0");

  const auto details = sink.with_prefix("detail:Scanning: ");
  // 50 texts from the counting pass followed by 50 from the collecting pass, so index 50 is the
  // first one with a counter. The prefix leaves out the "Organizing" text and the empty closing
  // one.
  ASSERT_EQ(details.size(), 100u);
  EXPECT_EQ(details[0], ".");
  EXPECT_EQ(details[50], "root (1/50 folders)");
  // The position of d7 depends on the listing order, so the whole second half is searched and its
  // number is left open.
  const bool d7_text = std::any_of(details.begin() + 50, details.end(), [](const std::string& d) {
    return d.starts_with("d7 (") && d.ends_with("/50 folders)");
  });
  EXPECT_TRUE(d7_text);

  // After every 10th folder: a request to process events, then 10 ms.
  EXPECT_EQ(sink.count("sleep:10"), 5);
  for (std::size_t i = 0; i < sink.log.size(); ++i) {
    if (sink.log[i] != "sleep:10") continue;
    // Keeps the two look-backs below inside the log.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(sink.log[i - 1], "events");
    // The shared ending "0/50 folders)" fits just the counters 10, 20, 30, 40 and 50, so a pause
    // after any other folder fails here.
    EXPECT_TRUE(sink.log[i - 2].ends_with("0/50 folders)")) << sink.log[i - 2];
  }
  ASSERT_EQ(sink.added.size(), 1u);
  EXPECT_EQ(sink.added[0].relative_folder, "d7");
  EXPECT_EQ(sink.added[0].path, tree.root() / "d7" / "deep.png");
}

// How many files the folder holds and how many 30 ms pauses their hand-over must contain.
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
  // Every pause comes after the batch that starts at 0, 150, 300 ...: after
  // 50, 200, 350 ... additions, and is preceded by an events request.
  int adds = 0;
  // The number of pauses met so far, which is also the index of the next one in the formula below.
  int pause = 0;
  for (std::size_t i = 0; i < sink.log.size(); ++i) {
    if (sink.log[i] == "add") ++adds;
    if (sink.log[i] == "sleep:30") {
      EXPECT_EQ(sink.log[i - 1], "events");
      // The limit by c.files covers a short batch. With 151 files the second pause is due at 1 *
      // 150 + 50 = 200, but its batch holds a single file, so it comes after 151.
      EXPECT_EQ(adds, std::min(c.files, pause * 150 + 50));
      ++pause;
    }
  }
  // The tree is rebuilt once after all additions, then the list is adopted.
  const auto render = std::find(sink.log.begin(), sink.log.end(), "render");
  ASSERT_NE(render, sink.log.end());
  // Counted from the render line to the end: an addition after it would not be in the rebuilt
  // tree.
  EXPECT_EQ(std::count(render, sink.log.end(), "add"), 0);
  const std::vector<std::string> tail(render, sink.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "render", "value:100", "update",
                      "status:Ready - " + std::to_string(c.files) + " files found", "detail:",
                      "value:0"}));
}

// The pauses are the multiples of 150, from 0 on, that lie below the file count. 51 files need a
// second batch but no second pause, 151 reach the batch starting at 150, and 2000 go up to 1950,
// which makes 14.
INSTANTIATE_TEST_SUITE_P(Counts, ScanBatches,
                         ::testing::Values(BatchCase{1, 1}, BatchCase{50, 1}, BatchCase{51, 1},
                                           BatchCase{151, 2}, BatchCase{2000, 14}));

TEST(ScanWorker, DuplicateTextsInOrder) {
  TempTree tree;
  // 10 files, 3 of them copies of earlier ones.
  for (int i = 0; i < 7; ++i) tree.file("u" + std::to_string(i) + ".png", "unique " + std::to_string(i));
  // The copies repeat the contents of u0, u1 and u2 under new names, so a comparison of contents
  // finds them and a comparison of names does not.
  tree.file("sub/c0.png", "unique 0");
  tree.file("sub/c1.png", "unique 1");
  tree.file("sub/c2.png", "unique 2");

  struct Case {
    int method;
    std::vector<std::string> statuses;
  };
  // The first text gives the count before filtering and the later ones the count after it: 10 - 3
  // = 7.
  const std::vector<Case> cases = {
      {0,
       {"Found 10 files, removing duplicates...", "Removed 3 duplicate files", "Found 7 image files",
        "Ready - 7 files found"}},
      // By name nothing is duplicated here: no "Removed" text.
      {1, {"Found 10 files, removing duplicates...", "Found 10 image files", "Ready - 10 files found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    ScanOptions options;
    options.remove_duplicates = true;
    options.dup_method = c.method;
    RecordingSink sink;
    run_scan(tree.root(), options, sink);
    EXPECT_EQ(sink.with_prefix("status:"), c.statuses);
    EXPECT_EQ(static_cast<int>(sink.added.size()), c.method == 0 ? 7 : 10);
  }

  // With no files the filter is still announced, and a result of zero removed files gives no
  // "Removed" text.
  TempTree empty;
  ScanOptions options;
  options.remove_duplicates = true;
  RecordingSink sink;
  run_scan(empty.root(), options, sink);
  EXPECT_EQ(sink.with_prefix("status:"),
            (std::vector<std::string>{"Found 0 files, removing duplicates...", "Found 0 image files",
                                      "Ready - 0 files found"}));
}

// Cancelling at different points: the trigger is the report after which the
// flag is set.
struct CancelCase {
  const char* name;
  std::function<bool(const std::string&)> trigger;
  bool hands_over;  // cancelled during the hand-over: closing reports follow
};

TEST(ScanWorker, CancelOutcomes) {
  TempTree tree;
  // The contents differ from file to file, so the duplicate filter keeps them all. With c.png that
  // makes 121 files, more than two batches, in 3 folders.
  for (int i = 0; i < 120; ++i) tree.file("f" + std::to_string(i) + ".jpg", std::to_string(i));
  tree.file("a/b/c.png");

  // The first trigger never fires because its flag is set in advance. The exact text
  // "detail:Scanning: a" occurs in the counting pass alone, as the collecting pass adds a counter
  // to the name.
  const std::vector<CancelCase> cases = {
      {"before the start", [](const std::string&) { return false; }, false},
      {"counting pass", [](const std::string& l) { return l == "detail:Scanning: a"; }, false},
      {"collecting pass", [](const std::string& l) { return l.ends_with("(1/3 folders)"); }, false},
      {"duplicate filter", [](const std::string& l) { return l.ends_with("removing duplicates..."); },
       false},
      {"hand-over", [](const std::string& l) { return l == "add"; }, true},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is compared here, so renaming the first case would leave its flag unset and let the
    // scan complete.
    std::atomic<bool> cancelled{std::string(c.name) == "before the start"};
    RecordingSink sink;
    sink.on_record = [&](const std::string& line) {
      if (c.trigger(line)) cancelled = true;
    };
    ScanOptions options;
    // Needed for the duplicate filter case: without this option its trigger text is not reported
    // and nothing would be cancelled.
    options.remove_duplicates = true;
    run_scan(tree.root(), options, sink, cancelled);

    ASSERT_FALSE(sink.log.empty());
    EXPECT_EQ(sink.log.back(), "value:0");
    // Holds for a cancel during the hand-over as well: the tree is not rebuilt for a partial list.
    EXPECT_EQ(sink.count("render"), 0);
    if (c.hands_over) {
      // The batch in hand is finished; no further batch starts.
      EXPECT_EQ(sink.added.size(), 50u);
      const std::vector<std::string> tail(sink.log.end() - 5, sink.log.end());
      // The closing text gives the number of files found, 121, and not the 50 that were handed
      // over.
      EXPECT_EQ(tail, (std::vector<std::string>{"value:100", "update",
                                                "status:Ready - 121 files found", "detail:",
                                                "value:0"}));
    } else {
      EXPECT_TRUE(sink.added.empty());
      EXPECT_EQ(sink.count("update"), 0);
      ASSERT_GE(sink.log.size(), 2u);
      // The cancelled text comes directly before the gauge is emptied, with no clearing of the
      // detail text in between.
      EXPECT_EQ(sink.log[sink.log.size() - 2], "status:Scanning cancelled");
    }
  }
}

TEST(ScanWorker, FailureReportsErrorAndEndsWithEmptyGauge) {
  TempTree tree;
  tree.file("a.png");
  RecordingSink sink;
  bool thrown = false;
  sink.on_record = [&](const std::string& line) {
    // This report comes after the search and before the tree is rebuilt, so the failure strikes
    // with files found but not yet shown. The flag limits the throw to one, leaving the error
    // reports free to pass through the same sink.
    if (!thrown && line == "detail:Organizing file list...") {
      thrown = true;
      throw std::runtime_error("disk on fire");
    }
  };
  run_scan(tree.root(), {}, sink);
  ASSERT_GE(sink.log.size(), 3u);
  const std::vector<std::string> tail(sink.log.end() - 3, sink.log.end());
  // The worker catches the exception and puts its message into the status. It does not reach the
  // caller, or the test would end at run_scan.
  EXPECT_EQ(tail, (std::vector<std::string>{"status:Error scanning: disk on fire", "detail:",
                                            "value:0"}));
  EXPECT_EQ(sink.count("render"), 0);
  EXPECT_EQ(sink.count("update"), 0);
}

TEST(ScanWorker, WorkerAndCollectorFindTheSameFilesInTheSameOrder) {
  TempTree tree;
  for (const char* name : {"z.png", "b.jpg", "a.ico", "m.jpeg", "k.webp", "c.tiff", "q.gif",
                           "r.bmp", "s/t.jpg", "s/u/v.png", "w/x.jpg"}) {
    tree.file(name);
  }
  RecordingSink sink;
  run_scan(tree.root(), {}, sink);
  // Compares paths, relative folders and order, as both walks must list an unchanged folder alike.
  // The count below rules out that both agree on an incomplete list.
  EXPECT_EQ(sink.added, velmora::collect_image_files(tree.root(), {}));
  EXPECT_EQ(sink.added.size(), 11u);
}

// The window's sink: reports are posted and dropped once a newer scan began.
TEST(DeferredScanSink, ForwardsOnlyWhileItsGenerationIsCurrent) {
  TempTree tree;
  tree.file("a.png");
  tree.file("sub/b.jpg");

  std::deque<std::function<void()>> queue;
  // Stands in for posting to the GUI thread: a call is only stored, and runs when the test empties
  // the queue.
  auto post = [&](std::function<void()> fn) { queue.push_back(std::move(fn)); };
  auto target = std::make_shared<RecordingSink>();
  auto generation = std::make_shared<velmora::ScanGeneration>();

  // The call is taken off the queue before it runs, so one that posts another call does not
  // disturb the loop.
  const auto run_queued = [&] {
    while (!queue.empty()) {
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  };

  // A current scan reaches the target with exactly the direct sequence.
  RecordingSink direct;
  std::atomic<bool> not_cancelled{false};
  // Both this run and the deferred ones use a sleeper that does nothing. The recording sleeper
  // would add "sleep" lines here that never pass through the deferred sink, and the logs would
  // differ.
  velmora::scan_folder_worker(tree.root(), {}, direct, not_cancelled, [](int) {});
  {
    // Advancing first makes the new number the current one, and the sink is tied to that number
    // for its whole life.
    velmora::DeferredScanSink sink(post, target, generation, generation->advance());
    std::atomic<bool> cancelled{false};
    velmora::scan_folder_worker(tree.root(), {}, sink, cancelled, [](int) {});
    EXPECT_TRUE(target->log.empty());  // nothing runs before the GUI thread runs it
    run_queued();
  }
  EXPECT_EQ(target->log, direct.log);

  // A superseded scan: its queued calls and any later ones are dropped.
  target->log.clear();
  target->added.clear();
  {
    velmora::DeferredScanSink sink(post, target, generation, generation->advance());
    std::atomic<bool> cancelled{false};
    velmora::scan_folder_worker(tree.root(), {}, sink, cancelled, [](int) {});
    // The scan's calls are already queued when the number moves on, so they are dropped only if
    // the check happens when a call runs, not just when it is posted.
    generation->advance();  // e.g. the input type changed
    sink.set_status("late");
    run_queued();
  }
  EXPECT_TRUE(target->log.empty());
}

}  // namespace
