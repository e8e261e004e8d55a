// Bad input through a whole folder: a scan over a tree that mixes good
// images with damaged ones, entries that are no files, odd names and a file
// deleted after the scan, then a run to every format with "delete originals"
// on. Each bad file gets its own failure line and keeps its source; every
// good file is converted, its output decodes, and only then is its source
// gone; nothing else is left in the output folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include "conversion/conversion_run.h"
#include "discovery/folder_scan.h"
#include "support/badinput_support.h"
#include "support/named_options.h"

namespace fs = std::filesystem;
using namespace velmora::testing::badinput;
using velmora::Outcome;
using velmora::imaging::InputFormat;
using velmora::testing::input_extension;
using velmora::testing::TempDir;

namespace {

// Records what a scan reports: the files found and how it ended ("finished
// completed {found}", "finished cancelled" or "finished failed {error}", with
// ", whole list" when it is).
class ScanRecorder : public velmora::ScanSink {
 public:
  std::vector<std::string> calls;
  std::vector<fs::path> added;
  void files_found(std::span<const velmora::FoundFile> batch) override {
    for (const velmora::FoundFile& f : batch) added.push_back(f.path);
  }
  void scan_finished(const velmora::ScanResult& r) override {
    calls.push_back("finished " +
                    (r.outcome == velmora::ScanOutcome::Completed
                         ? "completed " + std::to_string(r.found)
                     : r.outcome == velmora::ScanOutcome::Cancelled ? std::string("cancelled")
                                                                    : "failed " + r.error) +
                    (r.complete_list ? ", whole list" : ""));
  }
};

// Records a run: its start and end, and per file the outcome and lines.
class RunRecorder : public velmora::ConversionSink {
 public:
  struct Finished {
    fs::path file;
    Outcome outcome;
    std::vector<std::string> lines;
  };
  std::vector<std::string> calls;
  std::vector<Finished> finished;
  std::function<void(const Finished&)> on_finished;

  void run_started(int total) override { calls.push_back("started " + std::to_string(total)); }
  void run_finished(const velmora::RunResult& r) override {
    calls.push_back(std::string("finished: ") + (r.cancelled   ? "cancelled"
                                                 : r.completed ? "completed"
                                                               : "stopped"));
  }
  void file_finished(std::size_t, const fs::path& file, Outcome outcome,
                     const std::vector<std::string>& lines) override {
    finished.push_back({file, outcome, lines});
    if (on_finished) on_finished(finished.back());
  }
};

struct Tree {
  std::set<std::string> good;  // relative paths of files that must convert
  std::set<std::string> bad;   // relative paths of files that must fail
  // Damaged files that may still hold every pixel (cut inside a trailer,
  // flipped bits in pixel data): either outcome is fine, but a conversion
  // must give a whole image.
  std::set<std::string> maybe;
  std::map<std::string, std::string> bytes;  // relative path -> content before the run
};

// Builds the mixed input tree under `in`.
Tree build_tree(const fs::path& scratch, const fs::path& in) {
  Tree t;
  auto put_into = [&](std::set<std::string>& set, const std::string& rel,
                      const std::string& content) {
    fs::create_directories((in / rel).parent_path());
    write_file(in / rel, content);
    set.insert(rel);
    t.bytes[rel] = content;
  };
  auto put = [&](const std::string& rel, const std::string& content, bool good) {
    put_into(good ? t.good : t.bad, rel, content);
  };
  int n = 0;
  for (InputFormat f : input_formats()) {
    const std::string content = valid_image_bytes(scratch, f, 24 + n, 18 + n);
    const std::string ext = input_extension(f);
    put("good" + std::to_string(n) + "." + ext, content, true);
    put("sub/deeper/good" + std::to_string(n) + "." + ext, content, true);
    ++n;
  }
  const std::string png = valid_image_bytes(scratch, InputFormat::Png);
  put("odd names/with space.png", png, true);
  put("odd names/line\nbreak.png", png, true);
  put("odd names/\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC.png", png, true);
  put("x.jpg/inside.png", png, true);  // a folder named like an image
  put("gone.png", png, false);         // deleted between scan and run
  for (const auto& f : generated_bad_files(scratch))
    put_into(must_fail(f) ? t.bad : t.maybe, "bad/" + f.name, f.content);
  fs::create_symlink("loop_b.png", in / "loop_a.png");
  fs::create_symlink("loop_a.png", in / "loop_b.png");
  fs::create_symlink("nowhere.png", in / "dangling.png");
  fs::create_symlink(".", in / "self_link_folder");
  mkfifo((in / "pipe.png").c_str(), 0644);
  return t;
}

}  // namespace

TEST(BadInputRun, MixedTreeScannedAndConvertedToEveryFormat) {
  TempDir dir;
  int conversions = 0;
  int files_lost = 0;
  for (const auto& format : target_formats()) {
    SCOPED_TRACE(format);
    const fs::path in = dir.path() / ("in" + format);
    const fs::path out = dir.path() / ("out" + format);
    Tree tree = build_tree(dir.path(), in);

    // The scan: it completes (the pipe does not block it, the loops do not
    // trap it) and finds exactly the regular files.
    ScanRecorder scan;
    std::atomic<bool> cancelled{false};
    velmora::scan_folder_worker(in, velmora::ScanOptions{}, scan, cancelled);
    ASSERT_FALSE(scan.calls.empty());
    const std::size_t expected = tree.good.size() + tree.bad.size() + tree.maybe.size();
    EXPECT_EQ(scan.calls.back(), "finished completed " + std::to_string(expected) + ", whole list");
    std::set<std::string> found;
    for (const auto& p : scan.added) found.insert(p.lexically_relative(in).string());
    std::set<std::string> all = tree.good;
    all.insert(tree.bad.begin(), tree.bad.end());
    all.insert(tree.maybe.begin(), tree.maybe.end());
    EXPECT_EQ(found, all);

    // Between the scan and the run the user deletes a file.
    fs::remove(in / "gone.png");
    tree.bytes.erase("gone.png");

    velmora::JobSnapshot job;
    job.files = scan.added;
    job.output_folder = out.string();
    job.recipe.format = velmora::testing::format_named(format);
    job.input_base = in;
    job.recipe.mirror_folders = true;
    job.recipe.delete_sources = true;
    job.recipe.collision_policy = velmora::CollisionPolicy::Rename;

    // Each converted file: its output is whole (it decodes to the source's
    // size) by the time the source is gone.
    RunRecorder run;
    std::set<fs::path> outputs;
    run.on_finished = [&](const RunRecorder::Finished& f) {
      const std::string rel = f.file.lexically_relative(in).string();
      SCOPED_TRACE(rel);
      if (rel == "gone.png") {
        // Deleted since the scan: passed over, not failed.
        EXPECT_EQ(f.outcome, Outcome::Skipped) << joined(f.lines);
        EXPECT_EQ(joined(f.lines), "Skipped: gone.png (Source no longer exists)\n");
        return;
      }
      if (f.outcome != Outcome::Converted) {
        EXPECT_TRUE(has_own_failure_line(f.lines, f.file.filename().string())) << joined(f.lines);
        return;
      }
      std::string out_name;
      for (const auto& l : f.lines)
        if (starts_with(l, "Converted: ")) out_name = l.substr(l.rfind("\xE2\x86\x92 ") + 4);
      ASSERT_FALSE(out_name.empty()) << joined(f.lines);
      const fs::path produced = out / fs::path(rel).parent_path() / out_name;
      outputs.insert(produced);
      // A source that decoded only with a warning about damaged data stays,
      // with a line saying so; every other converted source is gone.
      const std::string kept_line =
          "Kept original " + f.file.filename().string() + ": damaged image data (";
      const bool kept = std::any_of(f.lines.begin(), f.lines.end(), [&](const std::string& l) {
        return starts_with(l, kept_line);
      });
      EXPECT_FALSE(kept && tree.good.count(rel)) << "whole source kept: " << joined(f.lines);
      EXPECT_EQ(fs::exists(fs::symlink_status(f.file)), kept)
          << (kept ? "damaged source deleted" : "source kept after success") << ": "
          << joined(f.lines);
      const Decoded d = decode_fully(produced);
      EXPECT_TRUE(d.ok) << produced << ": " << d.error;
    };
    std::atomic<bool> cancel{false};
    velmora::ConversionLog log;
    const velmora::RunResult result = velmora::conversion_worker(job, run, cancel, log);
    conversions += static_cast<int>(job.files.size());

    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.skipped, 1);  // gone.png
    ASSERT_EQ(run.finished.size(), job.files.size());
    int maybe_converted = 0;
    for (const auto& f : run.finished) {
      const std::string rel = f.file.lexically_relative(in).string();
      const bool converted = f.outcome == Outcome::Converted;
      if (tree.good.count(rel)) {
        EXPECT_TRUE(converted) << rel << "\n" << joined(f.lines);
      } else if (tree.bad.count(rel)) {
        EXPECT_FALSE(converted) << rel << "\n" << joined(f.lines);
      } else {
        maybe_converted += converted;
      }
      if (!converted && tree.bytes.count(rel)) {
        // A failed source is still there, byte for byte.
        if (!fs::exists(in / rel) || read_bytes(in / rel) != tree.bytes[rel]) {
          ++files_lost;
          ADD_FAILURE() << "failed source lost or changed: " << rel;
        }
      }
    }
    EXPECT_EQ(result.converted, static_cast<int>(tree.good.size()) + maybe_converted);
    EXPECT_EQ(result.failed + result.converted + result.skipped,
              static_cast<int>(job.files.size()));

    // Every good source is gone, and only because its output exists.
    for (const auto& rel : tree.good) {
      if (fs::exists(in / rel)) ADD_FAILURE() << "converted source not deleted: " << rel;
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(result.converted));
    // Nothing in the output folder but the outputs of converted files.
    EXPECT_EQ(regular_files_below(out), outputs);
    EXPECT_TRUE(fs::is_directory(in / "x.jpg"));
    EXPECT_TRUE(fs::is_symlink(in / "loop_a.png"));

    // The run ends completed, reported once.
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.back(), "finished: completed");
    EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(),
                            [](const std::string& c) { return starts_with(c, "finished"); }),
              1);
  }
  EXPECT_EQ(files_lost, 0);
  std::cout << "[badinput] run: " << conversions << " files through 7 runs, 0 crashes, "
            << files_lost << " files lost\n";
}
