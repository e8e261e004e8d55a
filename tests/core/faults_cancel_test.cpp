// Cancellation at many moments of a folder scan and of a conversion run,
// with the real scan, the real codec and real pauses. At every moment: the
// job ends, its reports end the way a window expects (gauge emptied after a
// scan, buttons restored after a run), nothing is reported after that, no
// partial output exists, and a source is gone only when its output is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "conversion/conversion_run.h"
#include "discovery/folder_scan.h"
#include "support/badinput_support.h"
#include "support/slowdown.h"

namespace fs = std::filesystem;
using namespace velmora::testing::badinput;
using velmora::Outcome;
using velmora::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimings = velmora::testing::moments(60);  // moments per job kind

// Calls recorded from a worker thread while the test thread reads them.
class LockedCalls {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  void add(std::string c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// "add" per file found; "finished completed {found}", "finished cancelled"
// or "finished failed {error}", with ", whole list" when it is.
class LockedScanRecorder : public velmora::ScanSink, public LockedCalls {
 public:
  void files_found(std::span<const velmora::FoundFile> batch) override {
    for (std::size_t i = 0; i < batch.size(); ++i) add("add");
  }
  void scan_finished(const velmora::ScanResult& r) override {
    add("finished " +
        (r.outcome == velmora::ScanOutcome::Completed   ? "completed " + std::to_string(r.found)
         : r.outcome == velmora::ScanOutcome::Cancelled ? std::string("cancelled")
                                                        : "failed " + r.error) +
        (r.complete_list ? ", whole list" : ""));
  }
};

class LockedRunRecorder : public velmora::ConversionSink, public LockedCalls {
 public:
  void run_finished(const velmora::RunResult& r) override {
    add(r.cancelled   ? "finished cancelled"
        : r.completed ? "finished complete"
                      : "finished stopped");
  }
};

long count_of(const std::vector<std::string>& calls, const std::string& what) {
  return std::count(calls.begin(), calls.end(), what);
}

// Runs `job` on a thread of its own, sets `flag` after `delay`, and waits.
template <typename Job>
void run_and_cancel(Job job, std::atomic<bool>& flag, Clock::duration delay) {
  std::thread worker(job);
  std::this_thread::sleep_for(delay);
  flag = true;
  worker.join();
}

}  // namespace

TEST(FaultsCancel, ScanCancelledAtManyMoments) {
  TempDir dir;
  // 40 folders, 200 files: long enough for pauses in both passes and the
  // hand-over.
  for (int d = 0; d < 40; ++d) {
    const fs::path folder = dir.path() / ("d" + std::to_string(d % 8)) / ("s" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 5; ++f) write_file(folder / ("f" + std::to_string(f) + ".png"), "x");
  }
  const velmora::ScanOptions options;
  // The whole scan once, to know how long it takes.
  std::atomic<bool> never{false};
  LockedScanRecorder full;
  const auto t0 = Clock::now();
  velmora::scan_folder_worker(dir.path(), options, full, never);
  const auto full_time = Clock::now() - t0;
  ASSERT_EQ(count_of(full.calls(), "add"), 200);
  ASSERT_EQ(full.calls().back(), "finished completed 200, whole list");

  int cancelled_in_pass = 0, cancelled_in_handover = 0, completed = 0;
  for (int k = 0; k < kTimings; ++k) {
    SCOPED_TRACE("moment " + std::to_string(k));
    std::atomic<bool> cancel{false};
    LockedScanRecorder rec;
    run_and_cancel([&] { velmora::scan_folder_worker(dir.path(), options, rec, cancel); }, cancel,
                   full_time * k / kTimings);
    const auto calls = rec.calls();
    ASSERT_FALSE(calls.empty());
    // The scan's end is its last event, whatever the moment.
    EXPECT_EQ(calls.back().rfind("finished ", 0), 0u) << calls.back();
    const long adds = count_of(calls, "add");
    if (calls.back() == "finished cancelled") {
      ++cancelled_in_pass;
      EXPECT_EQ(adds, 0);
    } else if (calls.back() == "finished completed 200, whole list") {
      ++completed;
      EXPECT_EQ(adds, 200);
    } else {
      // Cancelled during the hand-over (or just after its last batch): whole
      // batches only, and the list is not taken as complete (the tree is not
      // rebuilt).
      ASSERT_EQ(calls.back(), "finished completed 200");
      ++cancelled_in_handover;
      EXPECT_EQ(adds % velmora::SCAN_BATCH_SIZE, 0);
    }
  }
  std::cout << "[faults] scan cancelled at " << kTimings << " moments: " << cancelled_in_pass
            << " during the passes, " << cancelled_in_handover << " during the hand-over, "
            << completed << " too late; 0 crashes\n";
  // How many scans stop early depends on the machine's load; the cancel at
  // the very start always does.
  EXPECT_GT(cancelled_in_pass + cancelled_in_handover, 0);
}

TEST(FaultsCancel, RunCancelledAtManyMoments) {
  TempDir dir;
  const fs::path templ = dir.path() / "template";
  fs::create_directories(templ);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "img" + std::to_string(i) + ".png";
    velmora::testing::write_test_image(templ / name, velmora::imaging::InputFormat::Png,
                                       velmora::testing::FixtureMode::RGBA, 120 + i, 90);
    names.push_back(name);
  }
  auto make_job = [&](const fs::path& in, const fs::path& out, bool delete_sources) {
    fs::remove_all(in);
    fs::remove_all(out);
    fs::copy(templ, in);
    velmora::JobSnapshot job;
    for (const auto& n : names) job.files.push_back(in / n);
    job.output_folder = out.string();
    job.recipe.format = velmora::imaging::OutputFormat::Jpeg;
    job.input_base = in;
    job.recipe.delete_sources = delete_sources;
    job.cleanup_empty_folders = true;
    return job;
  };

  // The whole run once, to know how long it takes.
  const fs::path in = dir.path() / "in", out = dir.path() / "out";
  {
    velmora::JobSnapshot job = make_job(in, out, false);
    LockedRunRecorder rec;
    std::atomic<bool> never{false};
    velmora::ConversionLog log;
    const auto t0 = Clock::now();
    const auto r = velmora::conversion_worker(job, rec, never, log);
    ASSERT_EQ(r.converted, 12);
    const auto full_time = Clock::now() - t0;

    int cancelled = 0, lost = 0;
    for (int k = 0; k < kTimings; ++k) {
      SCOPED_TRACE("moment " + std::to_string(k));
      const bool delete_sources = k % 2 == 1;
      velmora::JobSnapshot j = make_job(in, out, delete_sources);
      LockedRunRecorder calls_rec;
      std::atomic<bool> cancel{false};
      velmora::ConversionLog run_log;
      velmora::RunResult result;
      run_and_cancel([&] { result = velmora::conversion_worker(j, calls_rec, cancel, run_log); },
                     cancel, full_time * k / kTimings);
      const auto calls = calls_rec.calls();
      // The finished event closes every run, once; only a run that went to
      // its end carries the completion message.
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().rfind("finished ", 0), 0u) << calls.back();
      EXPECT_EQ(count_of(calls, "finished cancelled") + count_of(calls, "finished complete"), 1);
      if (result.cancelled) {
        ++cancelled;
        EXPECT_FALSE(cancel.load()) << "flag not cleared";
        EXPECT_EQ(calls.back(), "finished cancelled");
      } else {
        EXPECT_EQ(result.converted, 12);
        EXPECT_EQ(calls.back(), "finished complete");
      }
      EXPECT_EQ(result.failed, 0);
      // Outputs: exactly one whole file per converted source.
      const std::set<fs::path> written = regular_files_below(out);
      EXPECT_EQ(written.size(), static_cast<std::size_t>(result.converted));
      for (const auto& w : written) EXPECT_TRUE(decode_fully(w).ok) << w;
      // Sources: gone only if converted (and only with delete on).
      int missing = 0;
      for (const auto& n : names) {
        if (!fs::exists(in / n)) {
          ++missing;
          const fs::path produced = out / (fs::path(n).stem().string() + ".jpeg");
          if (!fs::exists(produced)) {
            ++lost;
            ADD_FAILURE() << n << " deleted without its output";
          }
        } else {
          EXPECT_TRUE(read_bytes(in / n) == read_bytes(templ / n)) << n;
        }
      }
      EXPECT_EQ(missing, delete_sources ? result.converted : 0);
    }
    std::cout << "[faults] run cancelled at " << kTimings << " moments: " << cancelled
              << " stopped early; " << lost << " files lost; 0 crashes\n";
    EXPECT_EQ(lost, 0);
    // How many runs stop early depends on the machine's load; the cancel at
    // the very start always does.
    EXPECT_GT(cancelled, 0);
  }
}
