// The conversion run: converts the files of a job snapshot in list order on a
// background thread (optionally with several workers) and tells a sink what
// happens, as facts: the run started with so many files, file i starts, file
// i finished with this outcome, the run finished with these counts. It knows
// nothing of windows and never waits for a reader: the window turns these
// events into its texts and shows the latest at its own pace
// (app/job_reporter.h), the command-line converter into its progress bar.
// Only a clash under "Ask each time" makes a worker wait, for the answer to
// its question (conversion/clash_question.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/clash_question.h"
#include "conversion/conversion_log.h"
#include "conversion/convert_file.h"
#include "conversion/output_names.h"
#include "conversion/recipe.h"
#include "settings/settings_store.h"

namespace velmora {

// Everything a run needs, copied when it starts; the run owns it from then on.
struct JobSnapshot {
  std::vector<std::filesystem::path> files;  // in conversion order
  std::filesystem::path output_folder;
  // Input base of every file: the chosen folder, or in single-file mode the
  // chosen file itself.
  std::filesystem::path input_base;
  // Runs that mix several inputs (the command-line converter): file i uses
  // input_bases[base_index[i]]. When base_index is empty every file uses
  // input_base.
  std::vector<std::filesystem::path> input_bases;
  std::vector<std::uint32_t> base_index;
  // What each file's output is to be.
  Recipe recipe;
  bool cleanup_empty_folders = false;
  bool save_log_file = false;
  std::filesystem::path log_path;
  // Number of conversion workers; 1 converts on the run's own thread.
  int thread_count = 1;
  // Bytes that the files in hand may hold at once (see MemoryBudget); 0 for
  // the default, half the physical memory and at most 4 GiB.
  std::uint64_t memory_limit = 0;
  // The plan of output names (conversion/output_names.h) and, per file, its
  // place in that plan (empty: file i is the plan's file i). A run given no
  // plan makes one over `files` when it starts; a process that converts a
  // share of a larger batch (a shard) is given the plan of the whole batch,
  // so that its outputs are named as one run over the whole batch would
  // name them.
  std::shared_ptr<const BatchNames> batch;
  std::vector<std::uint32_t> batch_index;
};

// What the program that starts a run says instead of the settings: each
// value given wins, each one left empty takes the settings' value.
struct JobOverrides {
  RecipeOverrides recipe;
  std::optional<bool> cleanup_empty_folders;
  // A log file that the run's log is appended to, whatever the settings say.
  std::optional<std::filesystem::path> log_file;
  // Workers; the settings give enable_multithreading ? thread_count : 1.
  std::optional<int> thread_count;
  std::optional<std::uint64_t> memory_limit;  // bytes; 0 for the default
};

// The snapshot of a run into `output_folder`, without its files and input
// bases: the one place where the settings and a program's choices meet, for
// the window and velmora-convert alike.
JobSnapshot make_job(const std::filesystem::path& output_folder, const Settings& settings,
                     const JobOverrides& overrides);

// Plans the output names of `files` as the job converts them (file i with
// the input base the job gives it, numbered by listed_positions): the same
// plan in every process given the same files, whatever their order. A name
// pattern that reads the pictures reads every file's header here.
BatchNames plan_batch_names(const JobSnapshot& job,
                            const std::vector<std::filesystem::path>& files);

// Each file's number in a name pattern's {n}, from 1: its place as the file
// list shows the files, not as a scan meets them (the file system's order):
// by input, then folder by folder below it, a folder's own files before its
// sub-folders', then by name. So a camera's IMG_0001.JPG is number 1.
std::vector<std::uint64_t> listed_positions(const JobSnapshot& job,
                                            const std::vector<std::filesystem::path>& files);

// The values the window reads from its controls when a run starts.
struct JobControls {
  std::filesystem::path output_folder;
  int max_files = setting::max_batch_files.fallback;
  std::filesystem::path input_base;
  // The target format, the quality and the policy of the controls, and the
  // "Maintain folder structure" check box (for a record without the key).
  JobOverrides overrides;
};

// Number of entries a run processes out of `listed` with a batch limit of
// `max_files` (all of them when there are not more; none for a limit below 1).
std::size_t files_to_process(std::size_t listed, int max_files);

// Builds the snapshot: the first max_files entries of `file_paths`, the
// controls' values and the record's options (typed view `settings`).
JobSnapshot build_job_snapshot(const std::vector<std::filesystem::path>& file_paths,
                               const JobControls& controls, const Settings& settings);

// Files finished, by outcome.
struct OutcomeCounts {
  int converted = 0;
  int skipped = 0;
  int failed = 0;
  void add(Outcome outcome) {
    ++(outcome == Outcome::Converted ? converted : outcome == Outcome::Skipped ? skipped : failed);
  }
  int done() const { return converted + skipped + failed; }
};

// What a run did.
struct RunResult : OutcomeCounts {
  int total = 0;  // files the run was given
  // Converted files larger than the largest size asked for even at the
  // lowest quality.
  int over_max_size = 0;
  bool cancelled = false;
  // The run went to its end: neither cancelled nor stopped by an error.
  bool completed = false;
  // The line "Error writing log file {path}: {reason}" when the log file
  // could not be appended to (the same line goes into the run's log), else "".
  std::string log_file_error;
};

// What the run's workers have finished (the counts) and hold, whatever the
// list order.
struct RunActivity : OutcomeCounts {
  // The files being converted now, in list order.
  struct InHand {
    std::size_t index = 0;
    std::filesystem::path file;
  };
  std::vector<InHand> in_hand;
};

// Receives what happens in a run, in order, on the run's thread. Every event
// does nothing unless overridden, so a receiver implements only what it uses.
// It is also who the run asks about clashes under "Ask each time"
// (ClashAsker::ask_clash, on a worker's thread); a sink that does not answer
// has them renamed.
class ConversionSink : public ClashAsker {
 public:
  virtual ~ConversionSink() = default;
  // The first event: the run has `total` files to convert.
  virtual void run_started(int /*total*/) {}
  // File `index` of the list is next: its file_finished follows before any
  // other file's events. A cancelled run stops before a file; files that
  // other workers had finished meanwhile are still reported as finished,
  // without their file_started.
  virtual void file_started(std::size_t /*index*/, const std::filesystem::path& /*file*/) {}
  // Once per finished file, in list order, with the lines that file produced
  // (also those the capped log dropped).
  virtual void file_finished(std::size_t /*index*/, const std::filesystem::path& /*file*/,
                             Outcome /*outcome*/, const std::vector<std::string>& /*lines*/) {}
  // The same event with where the file's output went and how long the file
  // took; the run calls this one. Unless overridden it passes the event on to
  // file_finished.
  virtual void file_finished_with_report(std::size_t index, const std::filesystem::path& file,
                                         Outcome outcome, const std::vector<std::string>& lines,
                                         const FileReport& /*report*/) {
    file_finished(index, file, outcome, lines);
  }
  // What the workers have finished and hold, whenever that changed: as a
  // file starts and ends with one worker; with several, as they go (files
  // finish in any order, while file_finished comes in list order), seen at
  // most REPORT_INTERVAL late.
  virtual void run_activity(const RunActivity& /*activity*/) {}
  // The last event of every run: finished, cancelled or stopped by an error.
  virtual void run_finished(const RunResult& /*result*/) {}
};

// Converts one file (convert_file, or a stand-in in tests).
using FileConverter = std::function<Outcome(const std::filesystem::path&, const ConvertOptions&,
                                            std::vector<std::string>&)>;

// The body of the conversion thread. Converts snapshot.files in order,
// appends to `log` (which the caller has emptied), reports through `sink`,
// stops before the next file once `cancelled` is set, and at the end of a
// run that was not cancelled removes empty output folders and appends the
// log file as the snapshot asks; a cancelled run ends its log with
// "Conversion cancelled after {done} of {total} files". Its last event is run_finished, also when
// an error stopped it. The sink's events are called on this thread and the run waits for each to
// return: a sink that shows them elsewhere keeps what it needs and returns at once. Clears
// `cancelled` as its very last step.
RunResult conversion_worker(const JobSnapshot& snapshot, ConversionSink& sink,
                            std::atomic<bool>& cancelled, ConversionLog& log,
                            const FileConverter& convert = convert_file);

}  // namespace velmora
