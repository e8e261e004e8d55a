// The folder scan: finds the image files of a folder tree, applies the
// filters of the settings (hidden names, size limits, duplicates) and tells a
// ScanSink what happens, as facts: the stage, the folder in hand and the
// counts, each batch of files found, and how it ended.
//
// The scan knows nothing of windows or controls and never waits for a
// reader. The main window runs scan_folder_worker on its scan thread and
// turns the events into its texts (app/job_reporter.h); tests record the
// events; the command-line converter uses collect_image_files, which walks
// the same way but reports nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/duplicate_methods.h"
#include "discovery/found_file.h"
#include "imaging/formats.h"
#include "settings/settings_store.h"

namespace velmora {

// Found files are handed to the sink in batches of SCAN_BATCH_SIZE, so that a
// cancel during the hand-over stops it soon.
inline constexpr int SCAN_BATCH_SIZE = 50;

// The values a scan works with, copied from the settings when it starts so
// that saving new settings during a scan does not affect it.
struct ScanOptions {
  bool include_hidden = false;     // when false, names beginning with "." are left out
  int min_file_size = 0;           // kilobytes (1024 bytes); above 0: smaller files left out
  int max_file_size = 0;           // megabytes (1048576 bytes); above 0: larger files left out
  bool remove_duplicates = false;  // run the duplicate filter on the result
  DuplicateMethod dup_method = DuplicateMethod::Content;
  bool scan_subfolders = true;   // false: only the chosen folder itself is scanned
  bool follow_symlinks = false;  // true: links to folders are entered, each real folder once
  // A folder below the scanned one that is passed over with everything under
  // it (a run's output folder, so that a run never takes its own outputs as
  // inputs). Compared by identity (device and inode), so a link to it or a
  // spelling with ".." is recognised too. Empty, missing, or the scanned
  // folder itself: nothing is passed over.
  std::filesystem::path excluded_folder;
};

ScanOptions scan_options_from(const Settings& settings);

// What a scan is doing when it reports.
enum class ScanStage {
  Counting,            // the counting pass has reached `folder`
  Collecting,          // the collecting pass has reached `folder`, the
                       // folders_done-th of folders_total
  RemovingDuplicates,  // the duplicate filter starts on `files` found files
  DuplicatesRemoved,   // it left out `files` files (reported only above 0)
  HandingOver,         // `files` files follow in batches
};

// Where a scan stands.
struct ScanProgress {
  ScanStage stage = ScanStage::Counting;
  // The folder in hand, relative to the chosen folder ("" for the chosen
  // folder itself), in the platform's spelling; Counting and Collecting.
  std::string folder;
  // Folders visited by the collecting pass, this one included, and folders
  // the counting pass found (a tree that grew meanwhile may give more done
  // than total).
  long long folders_done = 0;
  long long folders_total = 0;
  std::size_t files = 0;  // see ScanStage
};

enum class ScanOutcome { Completed, Cancelled, Failed };

// How a scan ended.
struct ScanResult {
  ScanOutcome outcome = ScanOutcome::Completed;
  // Files that passed the filters (Completed only).
  std::size_t found = 0;
  // Every found file was reported through files_found. False when the scan
  // was cancelled during the hand-over: the list holds only the batches
  // reported before.
  bool complete_list = false;
  // What went wrong (Failed only).
  std::string error;
};

// The result of a scan that failed with `error`.
ScanResult failed_scan(const std::string& error);

// Receives what happens in a scan, in order, on the scan's thread; the scan
// waits for each event to return. Names are UTF-8 (as the file system gives
// them). Every event does nothing unless overridden, so a receiver
// implements only what it uses.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  virtual void scan_progress(const ScanProgress& /*progress*/) {}
  // The next files of the result, in scan order, SCAN_BATCH_SIZE at most.
  virtual void files_found(std::span<const FoundFile> /*batch*/) {}
  // The last event of every scan.
  virtual void scan_finished(const ScanResult& /*result*/) {}
};

// The body of the scan thread.
//
// Counting pass: walks the tree and counts its folders, reporting Counting
// for each. Collecting pass: walks it again, reporting Collecting with the
// folders done and the total for each, collecting the image files that pass
// the filters. Then the optional duplicate filter (RemovingDuplicates, and
// DuplicatesRemoved when it left any out), then the hand-over: HandingOver,
// the files in batches, and scan_finished with the number found.
//
// Walk order: the chosen folder first, then each subfolder in the order the
// folder's listing gives them, depth-first. Within a folder files come by
// extension in INPUT_EXTENSIONS order, then in listing order. Hidden
// folders/files are skipped unless options.include_hidden; unlistable folders
// are passed over silently (neither visited nor counted); a link to a file
// counts as the file it points to (with its size); a link to a folder is
// entered only with options.follow_symlinks, and then every real folder is
// visited once, so link cycles terminate.
//
// `cancelled` is polled at every folder of both passes, during the duplicate
// filter and before every batch of the hand-over. Set during a pass or the
// filter: the scan ends Cancelled and nothing is handed over. Set during the
// hand-over: no more batches, and the scan ends Completed without a complete
// list. Any unexpected failure: the scan ends Failed. Whatever the outcome,
// the last event is scan_finished. Never throws.
void scan_folder_worker(const std::filesystem::path& folder, ScanOptions options, ScanSink& sink,
                        const std::atomic<bool>& cancelled);

// The same walk, filters and duplicate filter, without reports: the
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

}  // namespace velmora
