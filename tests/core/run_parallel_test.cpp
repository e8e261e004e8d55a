// Several workers: the run must look exactly as with one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/conversion_run.h"
#include "support/run_support.h"

namespace fs = std::filesystem;
using velmora::conversion_worker;
using velmora::ConversionLog;
using velmora::ConvertOptions;
using velmora::JobSnapshot;
using velmora::Outcome;
using velmora::RunResult;
using velmora::testing::RecordingSink;

namespace {

// A stand-in for the per-file conversion over an imaginary output folder:
// the output is the stem plus ".png" (under its sub-folder when mirroring);
// an existing output is skipped; some names fail. Random pauses shuffle the
// order in which workers finish.
class FakeFolder {
 public:
  // The seed fixes the sequence of pauses, but which file gets which pause still depends on how
  // the threads are scheduled.
  explicit FakeFolder(unsigned seed) : rng_(seed) {}

  // Workers may call this at the same time. The random generator and the set of outputs are shared
  // between calls, so both are touched under the mutex.
  Outcome convert(const fs::path& file, const ConvertOptions& o, std::vector<std::string>& lines) {
    int pause;
    {
      // The lock ends before the sleep. Held through it, the workers would pause one after another
      // and their finishing order would hardly be shuffled.
      std::lock_guard lock(mutex_);
      pause = std::uniform_int_distribution<int>(0, 300)(rng_);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
    // Works on the path text alone, so nothing needs to exist on disk. For /in/sub1/img1.png with
    // base /in this gives "sub1"; for a file directly in /in it is empty.
    const fs::path rel = file.lexically_relative(o.input_base).parent_path();
    const std::string out =
        (o.recipe.mirror_folders ? rel : fs::path()).string() + "/" + file.stem().string() + ".png";
    // Returns before the insert, so a failed file does not claim an output name.
    if (file.stem().string().find("bad") != std::string::npos) {
      lines.push_back("Error: " + file.filename().string() + " - cannot decode");
      return Outcome::Failed;
    }
    std::lock_guard lock(mutex_);
    // Checking and claiming the name are one step under the lock. The first of two files with the
    // same output converts and the other is skipped, so the outcome depends on the order in which
    // they arrive here.
    if (!outputs_.insert(out).second) {
      lines.push_back("Skipped: " + file.filename().string() + " (File already exists)");
      return Outcome::Skipped;
    }
    lines.push_back("Converted: " + file.filename().string() + " \u2192 " + out);
    lines.push_back("Deleted original: " + file.filename().string());
    return Outcome::Converted;
  }

  // Reads the set without the lock, so it belongs after the workers are done, as in run_with.
  std::set<std::string> outputs() const { return outputs_; }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
  std::set<std::string> outputs_;
};

// 300 files over a few folders, with stems shared across extensions and
// folders (and in different letter case), and some failures.
JobSnapshot mixed_job() {
  JobSnapshot job;
  job.input_base = "/in";
  job.output_folder = "/out";
  const char* const exts[] = {".jpg", ".png", ".gif"};
  for (int i = 0; i < 300; ++i) {
    const std::string folder = i % 4 == 0 ? "/in" : "/in/sub" + std::to_string(i % 3);
    // Stems repeat every 70 files. File 4 is /in/img4.png and file 144 is /in/img4.jpg, so they
    // want the same output even when folders are mirrored.
    std::string stem = "img" + std::to_string(i % 70);
    if (i % 13 == 0) stem = "bad" + std::to_string(i);
    // Comes after the "bad" line and overrides it: file 221 is a multiple of both 13 and 17 and
    // becomes IMG11, which does not fail.
    if (i % 17 == 0) stem = "IMG" + std::to_string(i % 70);
    job.files.push_back(folder + "/" + stem + exts[i % 3]);
  }
  return job;
}

struct Trace {
  std::vector<std::string> calls;
  std::vector<std::string> log;
  std::set<std::string> outputs;
  RunResult result;
};

// The job is taken by value, so the thread count set here does not reach the caller's copy. Each
// run gets a new FakeFolder and so starts with no outputs.
Trace run_with(JobSnapshot job, int threads, unsigned seed) {
  job.thread_count = threads;
  FakeFolder folder(seed);
  RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  Trace t;
  t.result = conversion_worker(
      job, sink, cancelled, log,
      [&](const fs::path& f, const ConvertOptions& o, std::vector<std::string>& lines) {
        return folder.convert(f, o, lines);
      });
  t.calls = sink.calls;
  t.log = log.lines();
  t.outputs = folder.outputs();
  return t;
}

}  // namespace

TEST(RunParallel, SameReportsLogAndOutputsAsOneWorker) {
  for (bool mirror : {true, false}) {
    JobSnapshot job = mixed_job();
    job.recipe.mirror_folders = mirror;
    const Trace one = run_with(job, 1, 1);
    // Makes sure the job really contains skips and failures; otherwise the comparisons below would
    // cover conversions alone.
    ASSERT_GT(one.result.skipped, 0);
    ASSERT_GT(one.result.failed, 0);
    for (int threads : {2, 4, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " workers, mirror " + std::to_string(mirror));
      // Seeds 9, 11 and 15 differ from the single worker's 1, so equal results cannot come from
      // equal pauses.
      const Trace many = run_with(job, threads, 7u + static_cast<unsigned>(threads));
      // The order counts as well: reports must come out as with one worker although files finish
      // in a different order.
      EXPECT_EQ(many.calls, one.calls);
      EXPECT_EQ(many.log, one.log);
      EXPECT_EQ(many.outputs, one.outputs);
    }
  }
}

TEST(RunParallel, MoreWorkersThanFiles) {
  JobSnapshot job;
  job.files = {"/in/a.png", "/in/b.png"};
  job.input_base = "/in";
  const Trace one = run_with(job, 1, 3);
  const Trace many = run_with(job, 16, 3);
  EXPECT_EQ(many.calls, one.calls);
  EXPECT_EQ(many.result.converted, 2);
}
