// The conversion run's loop: what it reports, with a stand-in for the
// per-file conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::conversion_worker;
using velmora::ConversionLog;
using velmora::ConvertOptions;
using velmora::FileConverter;
using velmora::JobControls;
using velmora::JobSnapshot;
using velmora::Outcome;
using velmora::RunResult;
using velmora::Settings;
using velmora::testing::RecordingSink;
using velmora::testing::TempDir;

namespace {

// Drives conversion_worker with a recording sink, a cancel flag, a log and a small lambda in place
// of the real converter, then compares the recorded calls, the returned counts and the log lines.
// The /in paths need not exist, since the lambdas look at nothing but the path text. The tests
// that touch the disk, for cancelling and for the log file, use a temporary directory. Two further
// tests go through build_job_snapshot to check how controls and settings turn into a job.
std::vector<fs::path> numbered_files(int n) {
  std::vector<fs::path> files;
  for (int i = 0; i < n; ++i) files.push_back("/in/f" + std::to_string(i) + ".png");
  return files;
}

// Sets the files and the two folders and leaves the rest at the defaults of JobSnapshot; tests
// that need threads, cleanup or a log file set those afterwards.
JobSnapshot job_of(std::vector<fs::path> files) {
  JobSnapshot job;
  job.files = std::move(files);
  job.output_folder = "/out";
  job.input_base = "/in";
  return job;
}

// The outcome is captured by value, so the returned converter stays usable after this function has
// ended.
FileConverter always(Outcome outcome) {
  return [outcome](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
    lines.push_back("line for " + f.filename().string());
    return outcome;
  };
}

// The clamp returns a short vector whole; without it, asking for more than v.size() elements would
// step in front of begin().
std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t n) {
  return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

}  // namespace

TEST(RunWorker, SingleFileReportsEveryStepInOrder) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  auto job = job_of({"/in/photo.jpg"});
  const RunResult r = conversion_worker(job, sink, cancelled, log, always(Outcome::Converted));
  // The three numbers in the "finished" line are the converted, skipped and failed counts, and
  // files are numbered from 0.
  const std::vector<std::string> expected = {
      "started 1",
      "file 0 photo.jpg",
      "done 0 converted",
      "finished 1 | 1,0,0 | completed",
  };
  EXPECT_EQ(sink.calls, expected);
  EXPECT_EQ(r.total, 1);
  EXPECT_EQ(r.converted, 1);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"line for photo.jpg"});
}

TEST(RunWorker, EmptyRunStillCompletesAndFinishes) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  // With no files there are no per-file reports, but the start and the finish still arrive, so a
  // reader waiting for the end gets it.
  conversion_worker(job_of({}), sink, cancelled, log, always(Outcome::Converted));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"started 0", "finished 0 | 0,0,0 | completed"}));
}

// Every file is reported as it starts and as it ends, whatever its outcome:
// how often a reader shows them is the reader's business.
TEST(RunWorker, ReportsEveryFileBeforeAndAfterIt) {
  for (const Outcome outcome : {Outcome::Converted, Outcome::Skipped, Outcome::Failed}) {
    RecordingSink sink;
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    const RunResult r =
        conversion_worker(job_of(numbered_files(120)), sink, cancelled, log, always(outcome));
    // The expected text is produced by calling a second sink by hand, in the order the worker
    // should use: one start, 120 pairs of file reports and one finish, 242 calls in all.
    RecordingSink expected;
    expected.run_started(120);
    for (std::size_t i = 0; i < 120; ++i) {
      const fs::path file = "/in/f" + std::to_string(i) + ".png";
      expected.file_started(i, file);
      expected.file_finished(i, file, outcome, {});
    }
    // This feeds back the worker's own result, so it shows just that the reported and the returned
    // results agree. The literal strings below pin the counts themselves.
    expected.run_finished(r);
    EXPECT_EQ(sink.calls, expected.calls);
    EXPECT_EQ(r.converted + r.skipped + r.failed, 120);
    EXPECT_EQ(sink.calls.back(), outcome == Outcome::Skipped ? "finished 120 | 0,120,0 | completed"
                                 : outcome == Outcome::Failed
                                     ? "finished 120 | 0,0,120 | completed"
                                     : "finished 120 | 120,0,0 | completed");
  }
}

TEST(RunWorker, CountsEachOutcomeAndAThrowingConverterFailsOneFile) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  auto convert = [](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
    const std::string n = f.stem().string();
    // Returns without adding a line, which is why the log below has three lines for four files.
    if (n == "f1") return Outcome::Skipped;
    // The worker has to catch this, count the file as failed, write the error line from the
    // exception's text and go on to f3.
    if (n == "f2") throw std::runtime_error("boom");
    lines.push_back("ok " + n);
    return Outcome::Converted;
  };
  const RunResult r = conversion_worker(job_of(numbered_files(4)), sink, cancelled, log, convert);
  EXPECT_EQ(r.converted, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ok f0", "Error: f2.png - boom", "ok f3"}));
  EXPECT_EQ(sink.matching("done "),
            (std::vector<std::string>{"done 0 converted", "done 1 skipped", "done 2 failed",
                                      "done 3 converted"}));
}

TEST(RunWorker, ConverterReceivesTheSnapshotOptions) {
  JobSnapshot job = job_of({"/in/a/b.png", "/other/c.gif"});
  job.recipe.format = velmora::imaging::OutputFormat::Webp;
  job.recipe.quality = 42;
  job.recipe.collision_policy = velmora::CollisionPolicy::Skip;
  job.recipe.mirror_folders = false;
  job.recipe.dated_folders = job.recipe.timestamped_names = job.recipe.delete_sources = true;
  // base_index picks an entry of input_bases for the file at the same position. The second file
  // has index 1, so its base is /other/c.gif and not the job's input_base.
  job.input_bases = {"/in", "/other/c.gif"};
  job.base_index = {0, 1};
  std::vector<std::string> seen;
  auto convert = [&](const fs::path& f, const ConvertOptions& o, std::vector<std::string>&) {
    // Flattens the options into one string per call so that a single comparison covers them all.
    // The last four digits are mirror, dated, timestamped and delete, hence 0111.
    seen.push_back(
        f.string() + " " + o.output_folder.string() + " " +
        std::string(velmora::imaging::format_info(o.recipe.format).name) + " " +
        std::to_string(o.recipe.quality) + " " + o.input_base.string() + " " +
        std::string(velmora::policy_info(o.recipe.collision_policy).name) + " " +
        std::to_string(o.recipe.mirror_folders) + std::to_string(o.recipe.dated_folders) +
        std::to_string(o.recipe.timestamped_names) + std::to_string(o.recipe.delete_sources));
    return Outcome::Converted;
  };
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job, sink, cancelled, log, convert);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/in/a/b.png /out WEBP 42 /in Skip existing 0111",
                      "/other/c.gif /out WEBP 42 /other/c.gif Skip existing 0111"}));
}

// Cancel pressed while file 137 of 500 converts: that file finishes, no other
// starts, and none of the end-of-run steps happen.
TEST(RunWorker, CancelFinishesTheFileInHandAndSkipsTheEnd) {
  TempDir dir;
  // An empty folder that the cleanup switched on below would remove. Finding it after the run
  // shows that the step was left out.
  fs::create_directories(dir.path() / "out" / "empty");
  JobSnapshot job = job_of(numbered_files(500));
  job.output_folder = (dir.path() / "out").string();
  job.cleanup_empty_folders = true;
  job.save_log_file = true;
  job.log_path = dir.path() / "log.txt";

  // Both passes use the same folder and log path. That works because a cancelled run must leave
  // them as they were.
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    job.thread_count = threads;
    RecordingSink sink;
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    std::mutex m;
    std::vector<int> started_after_cancel;
    std::set<int> started;
    auto convert = [&](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
      // Drops the leading "f" from the stem, so "f137" becomes 137.
      const int i = std::stoi(f.stem().string().substr(1));
      {
        // With three threads the converter runs on several workers at once, and the set and the
        // vector are shared between them.
        std::lock_guard lock(m);
        started.insert(i);
      }
      // Looks at the flag before file 137 sets it, so that file does not record itself as started
      // after the cancel.
      if (cancelled.load()) {
        std::lock_guard lock(m);
        started_after_cancel.push_back(i);
      }
      // Set in the middle of the conversion, before the result is returned. The file must still
      // count as converted, which makes 138 files, 0 to 137, with one worker.
      if (i == 137) cancelled.store(true);
      lines.push_back("done " + std::to_string(i));
      return Outcome::Converted;
    };
    const RunResult r = conversion_worker(job, sink, cancelled, log, convert);
    EXPECT_TRUE(r.cancelled);
    // With one worker exactly files 0..137 are done and nothing starts after
    // the cancel. With several, another worker may take a file between its
    // own look at the flag and the moment file 137 sets it, and a fast one
    // may take several while file 137 is starting: every file taken
    // finishes, and the run stops well before the end.
    if (threads == 1) {
      EXPECT_TRUE(started_after_cancel.empty());
      EXPECT_EQ(r.converted, 138);
    }
    EXPECT_LT(r.converted, 500);
    // Holds for any number of threads: a file that was started is neither dropped nor counted
    // twice.
    EXPECT_EQ(r.converted, static_cast<int>(started.size()));
    // Files are taken in list order, so by the time 137 has started, all those before it have been
    // taken as well.
    for (int i = 0; i <= 137; ++i) EXPECT_EQ(started.count(i), 1u) << i;
    const std::string n = std::to_string(r.converted);
    // A cancelled run is not completed.
    EXPECT_EQ(tail(sink.calls, 1),
              std::vector<std::string>{"finished 500 | " + n + ",0,0 | cancelled"});
    EXPECT_FALSE(r.completed);
    // Each file's line, then the line that says the run was cancelled.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(r.converted) + 1);
    EXPECT_EQ(log.lines().back(), "Conversion cancelled after " + n + " of 500 files");
    // The worker clears the flag at the end; left set, it would cancel the next run that uses it
    // before its first file.
    EXPECT_FALSE(cancelled.load());
    EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "empty"));
  }
}

TEST(RunWorker, CancelBeforeTheFirstFileConvertsNothing) {
  for (int threads : {1, 4}) {
    RecordingSink sink;
    // The flag is already set when the run begins, so the worker has to look at it before it takes
    // a first file.
    std::atomic<bool> cancelled{true};
    ConversionLog log;
    // Atomic because up to four workers could call the converter if the cancel were missed.
    std::atomic<int> calls{0};
    auto convert = [&](const fs::path&, const ConvertOptions&, std::vector<std::string>&) {
      ++calls;
      return Outcome::Converted;
    };
    JobSnapshot job = job_of(numbered_files(5));
    job.thread_count = threads;
    conversion_worker(job, sink, cancelled, log, convert);
    EXPECT_EQ(calls.load(), 0);
    // The start report still gives the full number of files, and the result is a cancelled run
    // with all counts at zero.
    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"started 5", "finished 5 | 0,0,0 | cancelled"}));
    EXPECT_FALSE(cancelled.load());
  }
}

TEST(RunWorker, BatchLimitTakesTheFirstFiles) {
  const auto listed = numbered_files(1500);
  JobControls controls;
  controls.output_folder = "/out";
  controls.overrides.recipe.format = velmora::imaging::OutputFormat::Jpeg;
  // The list of 1500 is longer than this limit, so the snapshot keeps files 0 to 999 in their
  // order and the worker never sees the rest.
  controls.max_files = 1000;
  controls.input_base = "/in";
  controls.overrides.recipe.collision_policy = velmora::CollisionPolicy::Rename;
  const JobSnapshot job = build_job_snapshot(listed, controls, Settings{});
  ASSERT_EQ(job.files.size(), 1000u);
  EXPECT_EQ(job.files.back(), listed[999]);

  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  const RunResult r = conversion_worker(job, sink, cancelled, log, always(Outcome::Converted));
  EXPECT_EQ(r.converted, 1000);
  // The total reported is that of the shortened list, not the 1500 files listed.
  EXPECT_EQ(sink.calls.front(), "started 1000");
  EXPECT_EQ(sink.calls.back(), "finished 1000 | 1000,0,0 | completed");
}

TEST(RunWorker, SnapshotTakesOptionsFromTheRecord) {
  JobControls controls;
  controls.max_files = 10;
  // Stands in when the settings do not say whether to mirror folders. It stays false throughout,
  // so the true value after maintain_structure is set must come from the settings.
  controls.overrides.recipe.mirror_folders_unset = false;
  Settings s;
  EXPECT_FALSE(build_job_snapshot({}, controls, s).recipe.mirror_folders);  // key absent: check box
  s.maintain_structure = true;
  s.create_date_folders = s.add_timestamp = s.delete_originals = true;
  s.cleanup_empty_folders = s.save_log_file = true;
  s.log_path = "/logs/l.txt";
  s.thread_count = 4;
  JobSnapshot job = build_job_snapshot({"/a.png"}, controls, s);
  EXPECT_TRUE(job.recipe.mirror_folders && job.recipe.dated_folders &&
              job.recipe.timestamped_names && job.recipe.delete_sources &&
              job.cleanup_empty_folders && job.save_log_file);
  EXPECT_EQ(job.log_path, "/logs/l.txt");
  // The settings ask for 4 threads, but that number takes effect only together with
  // enable_multithreading; until then the job gets one worker.
  EXPECT_EQ(job.thread_count, 1);  // multi-threading off
  s.enable_multithreading = true;
  EXPECT_EQ(build_job_snapshot({}, controls, s).thread_count, 4);
}

// Six hundred converted files: the earliest 500 lines stay in memory and in
// the file block, with nothing said about the rest.
TEST(RunWorker, LogCapHoldsInMemoryAndInTheFile) {
  TempDir dir;
  JobSnapshot job = job_of(numbered_files(600));
  job.save_log_file = true;
  job.log_path = dir.path() / "conversion_log.txt";
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  auto convert = [](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
    lines.push_back("Converted: " + f.filename().string() + " \u2192 x.png");
    return Outcome::Converted;
  };
  const RunResult r = conversion_worker(job, sink, cancelled, log, convert);
  // The count is independent of the log: files whose lines no longer fit are still converted and
  // counted.
  EXPECT_EQ(r.converted, 600);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "Converted: f0.png \u2192 x.png");
  // The lines kept are those of f0 to f499. From f500 on they are dropped, and no note about it
  // takes up a place.
  EXPECT_EQ(lines.back(), "Converted: f499.png \u2192 x.png");

  std::ifstream in(job.log_path);
  std::vector<std::string> file_lines;
  for (std::string l; std::getline(in, l);) file_lines.push_back(l);
  // Four header lines come before the 500 log lines: a blank one, a rule, the title with the time,
  // and a second rule.
  ASSERT_EQ(file_lines.size(), 504u);
  // Skips the header, whose title changes with the clock, and expects the rest of the file to
  // match the log in memory line by line.
  EXPECT_EQ(std::vector<std::string>(file_lines.begin() + 4, file_lines.end()), lines);
}
