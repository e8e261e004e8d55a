// The folder scan: finds the image files of a folder tree, applies the
// filters of the settings (hidden names, size limits, duplicates) and reports
// its progress and its result through a ScanSink.
//
// The scan knows nothing of windows or controls. The main window runs
// scan_folder_worker on its scan thread with a sink whose every call is
// posted to the GUI thread (see DeferredScanSink); tests run it with a sink
// that records the calls; the command-line converter uses
// collect_image_files, which walks the same way but reports nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace velmora {

// The extensions a scan looks for, in the order in which the files of one
// folder are listed. Matching is by exact letter case (A.JPG is no ".jpg").
inline constexpr std::array<std::string_view, 8> image_extensions = {
    ".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp", ".ico"};

// Index of the image extension that `name` ends with, or -1.
int image_extension_index(std::string_view name);

// Pacing of the scan: files are handed to the sink in batches of
// SCAN_BATCH_SIZE; after every batch whose first position is a multiple of
// 3 * SCAN_BATCH_SIZE the scan asks for pending events to be processed and
// sleeps SCAN_BATCH_PAUSE_MS; after every SCAN_FOLDER_PAUSE_EVERY-th folder of
// the collecting pass it does the same and sleeps SCAN_FOLDER_PAUSE_MS.
inline constexpr int SCAN_BATCH_SIZE = 50;
inline constexpr int SCAN_BATCH_PAUSE_MS = 30;
inline constexpr int SCAN_FOLDER_PAUSE_EVERY = 10;
inline constexpr int SCAN_FOLDER_PAUSE_MS = 10;

// The values a scan works with, copied from the settings when it starts so
// that saving new settings during a scan does not affect it.
struct ScanOptions {
  bool include_hidden = false;     // when false, names beginning with "." are left out
  int min_file_size = 0;           // kilobytes (1024 bytes); above 0: smaller files left out
  int max_file_size = 0;           // megabytes (1048576 bytes); above 0: larger files left out
  bool remove_duplicates = false;  // run the duplicate filter on the result
  int dup_method = 0;              // 0 MD5 of the content, 1 name, anything else name + size
  bool scan_subfolders = true;     // false: only the chosen folder itself is scanned
  bool follow_symlinks = false;    // true: links to folders are entered, each real folder once
  // A folder below the scanned one that is passed over with everything under
  // it (a run's output folder, so that a run never takes its own outputs as
  // inputs). Compared by identity (device and inode), so a link to it or a
  // spelling with ".." is recognised too. Empty, missing, or the scanned
  // folder itself: nothing is passed over.
  std::filesystem::path excluded_folder;
};

ScanOptions scan_options_from(const Settings& settings);

// One found image: its full path (chosen folder / relative folder / name) and
// its folder relative to the chosen folder ("" for the chosen folder itself,
// components joined by the platform separator).
struct FoundFile {
  std::filesystem::path path;
  std::string relative_folder;

  bool operator==(const FoundFile&) const = default;
};

// Receives everything a scan reports, one call per report, in report order.
// Texts are UTF-8 (file names as the file system gives them).
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  virtual void set_status(const std::string& text) = 0;  // the status line
  virtual void set_detail(const std::string& text) = 0;  // the detail line under the gauge
  virtual void set_gauge_range(int range) = 0;
  virtual void set_gauge_value(int value) = 0;
  virtual void pulse_gauge() = 0;  // indeterminate display until a value is set
  // Appends one file to the file list model (the tree is not touched).
  virtual void add_file(const std::filesystem::path& path, const std::string& relative_folder) = 0;
  virtual void render_files() = 0;       // rebuild the tree from the model, once, after all additions
  virtual void update_file_paths() = 0;  // the window adopts the panel's list
  virtual void process_pending_events() = 0;  // let the GUI thread catch up
};

// The reports a scan start makes before its thread runs, in order:
// "Scanning folder...", "Please wait, scanning files...", range 100, value 0,
// pulse. (The window clears its file list itself, directly, beforehand.)
void post_scan_start(ScanSink& sink);

// Sleeps the calling thread; the sleeper a real scan is given.
void sleep_milliseconds(int ms);

// The body of the scan thread.
//
// Counting pass: walks the tree and counts its folders, reporting
// "Scanning: {folder}" ("." for the chosen folder) for each. Collecting pass:
// walks it again, reporting the gauge value (whole percent of folders done,
// held at 100 if the tree grew) and "Scanning: {folder} ({n}/{total} folders)"
// ("root" for the chosen folder), collecting the image files that pass the
// filters. Then the optional duplicate filter ("Found {n} files, removing
// duplicates...", "Removed {r} duplicate files" when r > 0), then the
// hand-over: "Found {m} image files", "Organizing file list...", one add_file
// per file in batches, render_files, gauge 100, update_file_paths,
// "Ready - {m} files found", an empty detail line.
//
// Walk order: the chosen folder first, then each subfolder in the order the
// folder's listing gives them, depth-first. Within a folder files come by
// extension in image_extensions order, then in listing order. Hidden
// folders/files are skipped unless options.include_hidden; unlistable folders
// are passed over silently (neither visited nor counted); a link to a file
// counts as the file it points to (with its size); a link to a folder is
// entered only with options.follow_symlinks, and then every real folder is
// visited once, so link cycles terminate.
//
// `cancelled` is polled at every folder of both passes, during the duplicate
// filter and before every batch of the hand-over. Set during a pass or the
// filter: "Scanning cancelled" and nothing is handed over. Set during the
// hand-over: no more additions and no render_files, but the closing reports
// still follow. Any unexpected failure: "Error scanning: {error}" and an
// empty detail line. Whatever the outcome, the last report is gauge value 0.
//
// Every pause goes through `sleep(ms)` so that tests need not wait. Never
// throws.
void scan_folder_worker(const std::filesystem::path& folder, ScanOptions options, ScanSink& sink,
                        const std::atomic<bool>& cancelled,
                        const std::function<void(int ms)>& sleep = sleep_milliseconds);

// The same walk, filters and duplicate filter, without reports or pauses: the
// found files in scan order. If `cancelled` is given and becomes set, stops
// early and returns what was found up to then (the caller tells by its flag).
// Never throws for file-system trouble (unlistable folders are passed over);
// may throw std::bad_alloc.
std::vector<FoundFile> collect_image_files(const std::filesystem::path& folder,
                                           const ScanOptions& options,
                                           const std::atomic<bool>* cancelled = nullptr);

// The entries of `files` that do not lie in `excluded` or in a folder below
// it, in their order: what a run started on a listed folder converts when its
// output folder was chosen after the scan. For each file only the folders
// between it and `base` (the scanned folder, never itself excluded) are
// looked at, compared by identity as for ScanOptions::excluded_folder; each
// folder is examined once. An `excluded` that does not exist drops nothing.
std::vector<std::filesystem::path> without_files_under(
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& base,
    const std::filesystem::path& excluded);

// ---------------------------------------------------------------------------
// Superseded scans.
//
// A window may start a new scan while an older one still runs (a new folder,
// a change of input type), and calls posted by the older scan may still be
// queued. Each scan is therefore given the window's current generation
// number when it starts; every call a scan posts carries that number and is
// dropped on the GUI thread unless it is still the current generation.
//
// The window keeps one ScanGeneration. To start a scan on the GUI thread:
//   1. set the old scan's cancellation flag (so its thread stops working);
//   2. auto gen = generation.advance();   // older scans' calls are dropped
//   3. clear the file list, then post_scan_start(sink) with a sink for gen;
//   4. start the thread with a DeferredScanSink bound to gen.
// Clearing the list for another reason (a change of input type) also calls
// advance(), so that nothing of a running scan reaches the emptied list.
class ScanGeneration {
 public:
  // Makes a new generation current and returns its number (GUI thread).
  std::uint64_t advance() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  std::uint64_t current() const { return value_.load(std::memory_order_acquire); }
  bool is_current(std::uint64_t generation) const { return current() == generation; }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A sink for the scan thread that hands every report to `post` (for the
// window: GuiPoster::post, i.e. CallAfter) as a call that, when it runs,
// forwards the report to `target` if `generation` still is `number`, and
// drops it otherwise. `target` is the GUI-thread sink that acts on the
// controls; it is shared so that a queued call never outlives it.
class DeferredScanSink : public ScanSink {
 public:
  using PostFn = std::function<void(std::function<void()>)>;

  DeferredScanSink(PostFn post, std::shared_ptr<ScanSink> target,
                   std::shared_ptr<const ScanGeneration> generation, std::uint64_t number);

  void set_status(const std::string& text) override;
  void set_detail(const std::string& text) override;
  void set_gauge_range(int range) override;
  void set_gauge_value(int value) override;
  void pulse_gauge() override;
  void add_file(const std::filesystem::path& path, const std::string& relative_folder) override;
  void render_files() override;
  void update_file_paths() override;
  void process_pending_events() override;

 private:
  void forward(std::function<void(ScanSink&)> call);

  PostFn post_;
  std::shared_ptr<ScanSink> target_;
  std::shared_ptr<const ScanGeneration> generation_;
  std::uint64_t number_;
};

}  // namespace velmora
