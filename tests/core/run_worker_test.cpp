// The conversion run's loop: what it reports and when, with a stand-in for
// the per-file conversion.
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
using velmora::ConversionLog;
using velmora::ConvertOptions;
using velmora::FileConverter;
using velmora::JobControls;
using velmora::JobSnapshot;
using velmora::Outcome;
using velmora::RunResult;
using velmora::Settings;
using velmora::conversion_worker;
using velmora::testing::RecordingSink;
using velmora::testing::TempDir;

namespace {

// Paths /in/f0.png, /in/f1.png and so on, so that a file's index can be read back from its name.
std::vector<fs::path> numbered_files(int n) {
  std::vector<fs::path> files;
  for (int i = 0; i < n; ++i) files.push_back("/in/f" + std::to_string(i) + ".png");
  return files;
}

// Sets just the files and folders; the tests change other options on the result where they need
// to.
JobSnapshot job_of(std::vector<fs::path> files) {
  JobSnapshot job;
  job.files = std::move(files);
  job.output_folder = "/out";
  job.input_base = "/in";
  return job;
}

// Builds a converter that gives the same outcome for whatever file it gets and adds one log line
// per file, so log lines can be counted against files.
FileConverter always(Outcome outcome) {
  return [outcome](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
    lines.push_back("line for " + f.filename().string());
    return outcome;
  };
}

// Clamping to the vector's size returns the whole vector when it is shorter than n, instead of
// stepping before its start.
std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t n) {
  return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

// Drops the pacing pauses, for long runs where neither the waiting nor a record of it is wanted.
void no_sleep(std::chrono::milliseconds) {}

}  // namespace

// The recorded status reads: text, file name, files done, then converted, skipped and failed. A
// single file is both first and last, so it gets a status before it with its name and one after it
// with the name left empty.
TEST(RunWorker, SingleFileReportsEveryStepInOrder) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  auto job = job_of({"/in/photo.jpg"});
  const RunResult r = conversion_worker(job, sink, cancelled, log, sink.sleeper(),
                                        always(Outcome::Converted));
  const std::string done =
      "Conversion completed!\n\nSuccessfully converted: 1\nSkipped: 0\nFailed: 0";
  const std::vector<std::string> expected = {
      "started 1",
      "status Converting... (1/1) | photo.jpg | 0 | 0,0,0",
      "status Converting... (1/1) |  | 1 | 1,0,0",
      "finished 1 | 1,0,0 | " + done,
  };
  EXPECT_EQ(sink.calls, expected);
  EXPECT_EQ(r.total, 1);
  EXPECT_EQ(r.converted, 1);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.completion_message, done);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"line for photo.jpg"});
}

// With no files there is no status at all, but the start is still reported and the finish carries
// the usual message with zero counts.
TEST(RunWorker, EmptyRunStillCompletesAndFinishes) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job_of({}), sink, cancelled, log, sink.sleeper(), always(Outcome::Converted));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "started 0", "finished 0 | 0,0,0 | " + velmora::completion_message(0, 0, 0)}));
}

// The limit applies to the name including its extension. At 30 characters it is shown whole; at 31
// the first 30 are kept and three dots added, so the shown text is longer than the name was.
TEST(RunWorker, ShortNameCutsAfterThirtyCharacters) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz.png";
  ASSERT_EQ(thirty.size(), 30u);
  std::string e26;  // 26 two-byte characters
  // With .png this makes 30 characters in 56 bytes, so a limit counted in bytes would wrongly
  // shorten it.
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
  for (const Case& c : cases) {
    RecordingSink sink;
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    conversion_worker(job_of({"/in/" + c.name}), sink, cancelled, log, sink.sleeper(),
                      always(Outcome::Converted));
    // The first call is the start and the second the status before the file; the check keeps the
    // index below within range.
    ASSERT_GE(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1], "status Converting... (1/1) | " + c.shown + " | 0 | 0,0,0") << c.name;
  }
}

// At 120 files the run is long enough for pauses. A step before a file reports the count done so
// far and one after it the new count, so 10 appears twice: after the file at index 9 and before
// the one at index 10.
TEST(RunWorker, CadenceAndPacingOfALongRun) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job_of(numbered_files(120)), sink, cancelled, log, sink.sleeper(),
                    always(Outcome::Converted));
  // Files 0 to 50 call by call: a gauge step before every 5th index and after
  // every 10th file, the status before every 20th index and after every 50th
  // file, the pauses after the file.
  const std::vector<std::string> first = {
      "started 120",
      "status Converting... (1/120) | f0.png | 0 | 0,0,0",
      "sleep 20",
      "gauge 5",
      "gauge 10",
      "gauge 10",
      "sleep 5",
      "gauge 15",
      "gauge 20",
      "status Converting... (21/120) | f20.png | 20 | 20,0,0",
      "sleep 5",
      "gauge 25",
      "gauge 30",
      "gauge 30",
      "sleep 5",
      "gauge 35",
      "gauge 40",
      "status Converting... (41/120) | f40.png | 40 | 40,0,0",
      "sleep 5",
      "gauge 45",
      "status Converting... (50/120) |  | 50 | 50,0,0",
      "gauge 50",
      "sleep 20",
      "gauge 55",
  };
  // Stops here if fewer calls came, since the range built next would run past the end.
  ASSERT_GE(sink.calls.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(sink.calls.begin(), sink.calls.begin() + std::ssize(first)), first);
  // Two statuses meet at 100: one after the hundredth file and one before index 100, shown as 101.
  // The last file, index 119, gets a status before and after it although neither count fits the
  // regular steps.
  EXPECT_EQ(sink.matching("status Converting"),
            (std::vector<std::string>{
                "status Converting... (1/120) | f0.png | 0 | 0,0,0",
                "status Converting... (21/120) | f20.png | 20 | 20,0,0",
                "status Converting... (41/120) | f40.png | 40 | 40,0,0",
                "status Converting... (50/120) |  | 50 | 50,0,0",
                "status Converting... (61/120) | f60.png | 60 | 60,0,0",
                "status Converting... (81/120) | f80.png | 80 | 80,0,0",
                "status Converting... (100/120) |  | 100 | 100,0,0",
                "status Converting... (101/120) | f100.png | 100 | 100,0,0",
                "status Converting... (120/120) | f119.png | 119 | 119,0,0",
                "status Converting... (120/120) |  | 120 | 120,0,0",
            }));
  EXPECT_EQ(sink.matching("sleep 20").size(), 3u);  // at indexes 0, 50, 100
  // Indexes 0 to 110 hold twelve multiples of 10; less the three with the longer pause, nine
  // remain.
  EXPECT_EQ(sink.matching("sleep 5").size(), 9u);   // at the other multiples of 10
}

// Exactly 100 files is still unpaced, so the limit itself belongs to the short runs. The last
// gauge step is the one before index 95, because the hundredth file is followed by a status
// instead.
TEST(RunWorker, NoPacingUpToAHundredFiles) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job_of(numbered_files(100)), sink, cancelled, log, sink.sleeper(),
                    always(Outcome::Converted));
  EXPECT_TRUE(sink.matching("sleep").empty());
  EXPECT_EQ(sink.matching("gauge").back(), "gauge 95");
}

// A skipped file goes straight on to the next, so a run of nothing but skips has no status at 50
// or 100, no closing 120/120 with an empty name, and no pauses. The final count reaches the sink
// through the finish call.
TEST(RunWorker, EverySkippedFileBypassesAfterUpdatesAndPacing) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  const RunResult r = conversion_worker(job_of(numbered_files(120)), sink, cancelled, log,
                                        sink.sleeper(), always(Outcome::Skipped));
  EXPECT_EQ(r.skipped, 120);
  EXPECT_TRUE(sink.matching("sleep").empty());
  EXPECT_EQ(sink.matching("status Converting"),
            (std::vector<std::string>{
                "status Converting... (1/120) | f0.png | 0 | 0,0,0",
                "status Converting... (21/120) | f20.png | 20 | 0,20,0",
                "status Converting... (41/120) | f40.png | 40 | 0,40,0",
                "status Converting... (61/120) | f60.png | 60 | 0,60,0",
                "status Converting... (81/120) | f80.png | 80 | 0,80,0",
                "status Converting... (101/120) | f100.png | 100 | 0,100,0",
                "status Converting... (120/120) | f119.png | 119 | 0,119,0",
            }));
  // Only the before-file gauge steps: multiples of 5 that are not of 20.
  const auto gauges = sink.matching("gauge");
  // Below 120 there are 24 multiples of 5, counting 0, and 6 of them are multiples of 20, which
  // get a status instead: 24 - 6 = 18.
  EXPECT_EQ(gauges.size(), 18u);
  EXPECT_EQ(gauges.front(), "gauge 5");
  EXPECT_EQ(gauges.back(), "gauge 115");
  const std::string done =
      "Conversion completed!\n\nSuccessfully converted: 0\nSkipped: 120\nFailed: 0";
  EXPECT_EQ(sink.calls.back(), "finished 120 | 0,120,0 | " + done);
}

// An exception from the converter counts as one failure, and the run itself writes the error line
// from the file name and the exception's text. The next file is converted as usual, and the
// skipped f1 leaves no line because its converter adds none.
TEST(RunWorker, CountsEachOutcomeAndAThrowingConverterFailsOneFile) {
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  auto convert = [](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
    const std::string n = f.stem().string();
    if (n == "f1") return Outcome::Skipped;
    if (n == "f2") throw std::runtime_error("boom");
    lines.push_back("ok " + n);
    return Outcome::Converted;
  };
  const RunResult r =
      conversion_worker(job_of(numbered_files(4)), sink, cancelled, log, sink.sleeper(), convert);
  EXPECT_EQ(r.converted, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ok f0", "Error: f2.png - boom", "ok f3"}));
  EXPECT_EQ(sink.matching("status Converting... (4/4) |  |").back(),
            "status Converting... (4/4) |  | 4 | 2,1,1");
}

// Every option is joined into one string per file, so a value that is lost or swapped on its way
// from the job to the converter shows up in the comparison.
TEST(RunWorker, ConverterReceivesTheSnapshotOptions) {
  JobSnapshot job = job_of({"/in/a/b.png", "/other/c.gif"});
  job.target_format = "WEBP";
  job.quality = 42;
  job.collision_policy = "Skip existing";
  job.mirror_folders = false;
  job.dated_folders = job.timestamped_names = job.delete_sources = true;
  job.input_bases = {"/in", "/other/c.gif"};
  // Pairs each file with its entry in input_bases: the first gets /in, the second its own path.
  // That entry wins over job.input_base, which is /in for both.
  job.base_index = {0, 1};
  std::vector<std::string> seen;
  auto convert = [&](const fs::path& f, const ConvertOptions& o, std::vector<std::string>&) {
    seen.push_back(f.string() + " " + o.output_folder.string() + " " + o.target_format + " " +
                   std::to_string(o.quality) + " " + o.input_base.string() + " " +
                   o.collision_policy + " " + std::to_string(o.mirror_folders) +
                   std::to_string(o.dated_folders) + std::to_string(o.timestamped_names) +
                   std::to_string(o.delete_sources));
    return Outcome::Converted;
  };
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job, sink, cancelled, log, sink.sleeper(), convert);
  // The trailing 0111 is mirroring off, then dated folders, timestamped names and deleting sources
  // on.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/in/a/b.png /out WEBP 42 /in Skip existing 0111",
                      "/other/c.gif /out WEBP 42 /other/c.gif Skip existing 0111"}));
}

// Cancel pressed while file 137 of 500 converts: that file finishes, no other
// starts, and none of the end-of-run steps happen.
TEST(RunWorker, CancelFinishesTheFileInHandAndSkipsTheEnd) {
  TempDir dir;
  // An empty folder in the output gives the cleanup something to remove, so its survival shows
  // that the cleanup did not run.
  fs::create_directories(dir.path() / "out" / "empty");
  JobSnapshot job = job_of(numbered_files(500));
  job.output_folder = (dir.path() / "out").string();
  job.cleanup_empty_folders = true;
  job.save_log_file = true;
  job.log_path = dir.path() / "log.txt";

  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    job.thread_count = threads;
    RecordingSink sink;
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    // Guards the two containers below, which converters on different workers fill.
    std::mutex m;
    std::vector<int> started_after_cancel;
    std::set<int> started;
    auto convert = [&](const fs::path& f, const ConvertOptions&, std::vector<std::string>& lines) {
      const int i = std::stoi(f.stem().string().substr(1));
      {
        // This scope ends before the next lock is taken; a std::mutex locked twice by one thread
        // would not be released.
        std::lock_guard lock(m);
        started.insert(i);
      }
      // The flag is read before file 137 sets it, so that file does not count itself as started
      // after the cancel.
      if (cancelled.load()) {
        std::lock_guard lock(m);
        started_after_cancel.push_back(i);
      }
      if (i == 137) cancelled.store(true);
      lines.push_back("done " + std::to_string(i));
      return Outcome::Converted;
    };
    const RunResult r = conversion_worker(job, sink, cancelled, log, sink.sleeper(), convert);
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
    // Compares files started with files converted: one that was begun and then dropped would make
    // them differ.
    EXPECT_EQ(r.converted, static_cast<int>(started.size()));
    // Files are handed out in list order, so by the time 137 starts, all those before it have been
    // started too, whatever the number of workers.
    for (int i = 0; i <= 137; ++i) EXPECT_EQ(started.count(i), 1u) << i;
    const std::string n = std::to_string(r.converted);
    // No completion message after a cancel.
    const std::vector<std::string> expected_end = {
        "status Conversion cancelled |  | " + n + " | " + n + ",0,0",
        "finished 500 | " + n + ",0,0 | cancelled"};
    // The cancelled status must come right before the finish, and the finish still gives the full
    // total of 500 beside the smaller count done.
    EXPECT_EQ(tail(sink.calls, 2), expected_end);
    EXPECT_TRUE(r.completion_message.empty());
    // One line per converted file, which also shows that lines from workers still busy at the
    // cancel are kept. The count stays under 500, so the log's cap plays no part.
    EXPECT_EQ(log.size(), static_cast<std::size_t>(r.converted));
    // The run clears the flag before it returns, so a later run that shares it does not stop at
    // once.
    EXPECT_FALSE(cancelled.load());
    EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "empty"));
  }
}

// The flag is already set when the run begins. The start is still reported, then the cancelled
// status with zero counts, and no worker may call the converter.
TEST(RunWorker, CancelBeforeTheFirstFileConvertsNothing) {
  for (int threads : {1, 4}) {
    RecordingSink sink;
    std::atomic<bool> cancelled{true};
    ConversionLog log;
    // Atomic because up to four workers could increment it.
    std::atomic<int> calls{0};
    auto convert = [&](const fs::path&, const ConvertOptions&, std::vector<std::string>&) {
      ++calls;
      return Outcome::Converted;
    };
    JobSnapshot job = job_of(numbered_files(5));
    job.thread_count = threads;
    conversion_worker(job, sink, cancelled, log, sink.sleeper(), convert);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(sink.calls[1], "status Conversion cancelled |  | 0 | 0,0,0");
    EXPECT_FALSE(cancelled.load());
  }
}

// The limit cuts the list when the snapshot is built, so the run sees 1000 files and reports that
// as its total; the 1500 found appear just in the message to the user.
TEST(RunWorker, BatchLimitTakesTheFirstFiles) {
  const auto listed = numbered_files(1500);
  JobControls controls;
  controls.output_folder = "/out";
  controls.target_format = "JPEG";
  controls.max_files = 1000;
  controls.input_base = "/in";
  controls.collision_policy = "Auto-rename";
  const JobSnapshot job = build_job_snapshot(listed, controls, Settings{});
  ASSERT_EQ(job.files.size(), 1000u);
  // Index 999 is the thousandth file, which shows that the front of the list is kept, in order.
  EXPECT_EQ(job.files.back(), listed[999]);
  EXPECT_EQ(velmora::file_limit_message(listed.size(), controls.max_files),
            "Found 1500 files. Processing first 1000 files.\n"
            "Adjust 'Max files per batch' setting to process more.");

  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  const RunResult r =
      conversion_worker(job, sink, cancelled, log, no_sleep, always(Outcome::Converted));
  EXPECT_EQ(r.converted, 1000);
  EXPECT_EQ(sink.calls.front(), "started 1000");
  EXPECT_EQ(sink.matching("status Converting").back(),
            "status Converting... (1000/1000) |  | 1000 | 1000,0,0");
}

TEST(RunWorker, SnapshotTakesOptionsFromTheRecord) {
  JobControls controls;
  controls.max_files = 10;
  // The box is unchecked here and the stored setting is turned on later, so the two disagree and
  // the test can tell which one was used.
  controls.maintain_structure_checked = false;
  Settings s;
  EXPECT_FALSE(build_job_snapshot({}, controls, s).mirror_folders);  // key absent: check box
  s.maintain_structure = true;
  s.create_date_folders = s.add_timestamp = s.delete_originals = true;
  s.cleanup_empty_folders = s.save_log_file = true;
  s.log_path = "/logs/l.txt";
  s.thread_count = 4;
  JobSnapshot job = build_job_snapshot({"/a.png"}, controls, s);
  // A stored setting wins over the check box, which is still unchecked at this point.
  EXPECT_TRUE(job.mirror_folders && job.dated_folders && job.timestamped_names &&
              job.delete_sources && job.cleanup_empty_folders && job.save_log_file);
  EXPECT_EQ(job.log_path, "/logs/l.txt");
  // The stored count of 4 is ignored until multi-threading is enabled, and then it is taken as it
  // is.
  EXPECT_EQ(job.thread_count, 1);  // multi-threading off
  s.enable_multithreading = true;
  EXPECT_EQ(build_job_snapshot({}, controls, s).thread_count, 4);
}

// Any non-zero count brings in all three, zeros included; before the first file is done the text
// stands alone.
TEST(RunWorker, StatusLineShowsCountsOnlyWhenAnyFileIsDone) {
  EXPECT_EQ(velmora::status_line_text("Converting... (4/10)", 3, 0, 1),
            "Converting... (4/10) | Converted: 3, Skipped: 0, Failed: 1");
  EXPECT_EQ(velmora::status_line_text("Preparing conversion...", 0, 0, 0),
            "Preparing conversion...");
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
  const RunResult r = conversion_worker(job, sink, cancelled, log, no_sleep, convert);
  EXPECT_EQ(r.converted, 600);
  const auto lines = log.lines();
  // Ends the test before front and back are read from a log of the wrong size.
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "Converted: f0.png \u2192 x.png");
  EXPECT_EQ(lines.back(), "Converted: f499.png \u2192 x.png");

  std::ifstream in(job.log_path);
  std::vector<std::string> file_lines;
  for (std::string l; std::getline(in, l);) file_lines.push_back(l);
  // Four heading lines, namely a blank one, a rule, the title and another rule, and then the 500
  // log lines.
  ASSERT_EQ(file_lines.size(), 504u);
  // The file block keeps the last 500 of the lines it is given, but the log had already stopped at
  // its first 500, so the file ends at f499 and not at f599.
  EXPECT_EQ(std::vector<std::string>(file_lines.begin() + 4, file_lines.end()), lines);
}
