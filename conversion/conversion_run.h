// The conversion run: converts the files of a job snapshot in list order on a
// background thread (optionally with several workers) and tells a sink what
// happens: the run started, where it stands, each finished file, the run
// finished. It knows nothing of windows: the window turns these events into
// its steps (app/job_reporter.h), the command-line converter into its
// progress bar.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_log.h"
#include "conversion/convert_file.h"
#include "conversion/output_names.h"
#include "settings/settings_store.h"

namespace velmora {

// Everything a run needs, copied when it starts; the run owns it from then on.
struct JobSnapshot {
  std::vector<std::filesystem::path> files;  // in conversion order
  std::filesystem::path output_folder;
  std::string target_format{imaging::format_info(imaging::OutputFormat::Png).name};
  int quality = setting::default_quality.fallback;
  // Input base of every file: the chosen folder, or in single-file mode the
  // chosen file itself.
  std::filesystem::path input_base;
  // Runs that mix several inputs (the command-line converter): file i uses
  // input_bases[base_index[i]]. When base_index is empty every file uses
  // input_base.
  std::vector<std::filesystem::path> input_bases;
  std::vector<std::uint32_t> base_index;
  std::string collision_policy{policy_info(CollisionPolicy::Rename).name};
  bool mirror_folders = true;
  bool dated_folders = false;
  bool timestamped_names = false;
  bool delete_sources = false;
  bool strip_metadata = false;  // outputs without EXIF and XMP
  bool cleanup_empty_folders = false;
  bool save_log_file = false;
  std::filesystem::path log_path;
  // Number of conversion workers; 1 converts on the run's own thread.
  int thread_count = 1;
  // Bytes that the files in hand may hold at once (see MemoryBudget); 0 for
  // the default, half the physical memory and at most 4 GiB.
  std::uint64_t memory_limit = 0;
  // The plan of output names (conversion/output_names.h) and, per file, the
  // number its name carries there. A run given no plan makes one over
  // `files` when it starts; a process that converts a share of a larger
  // batch (a shard) is given the plan of the whole batch, so that its
  // outputs are named as one run over the whole batch would name them.
  std::shared_ptr<const BatchNames> batch;
  std::vector<std::uint32_t> copy_numbers;
};

// Plans the output names of `files` as the job converts them (file i with
// the input base the job gives it): the same plan in every process given the
// same files, whatever their order.
BatchNames plan_batch_names(const JobSnapshot& job, const std::vector<std::filesystem::path>& files,
                            const std::vector<std::uint32_t>& base_index);

// The values the window reads from its controls when a run starts.
struct JobControls {
  std::filesystem::path output_folder;
  std::string target_format;
  int quality = setting::default_quality.fallback;
  int max_files = setting::max_batch_files.fallback;
  std::filesystem::path input_base;
  std::string collision_policy;
  bool maintain_structure_checked = true;  // used when the record lacks the key
};

// Number of entries a run processes out of `listed` with a batch limit of
// `max_files` (all of them when there are not more; none for a limit below 1).
std::size_t files_to_process(std::size_t listed, int max_files);

// Builds the snapshot: the first max_files entries of `file_paths`, the
// controls' values and the record's options (typed view `settings`).
JobSnapshot build_job_snapshot(const std::vector<std::filesystem::path>& file_paths,
                               const JobControls& controls, const Settings& settings);

// "Found {n} files. Processing first {max} files.\n..." for the File Limit box.
std::string file_limit_message(std::size_t listed, int max_files);

// "Conversion completed!\n\nSuccessfully converted: ..." shown at the end.
std::string completion_message(int converted, int skipped, int failed);

// The file name shown in the detail line: whole when it has at most 30
// characters, else its first 30 characters and "...". Characters are counted
// as UTF-8 code points, so a name is never cut inside one.
std::string short_display_name(const std::filesystem::path& file);

// The status line as update_status shows it for these values.
std::string status_line_text(const std::string& status_text, int converted, int skipped,
                             int failed);

// Where a run stands, reported between files: `done` files are finished (the
// gauge's position). Before every 20th file and the last, after every 50th
// file and the last, and when the run is cancelled, the report also carries a
// status text, the file about to be converted and the counts so far; in
// between only the gauge moves, before every 5th file and after every 10th.
struct RunProgress {
  int done = 0;  // files finished so far: the gauge's position
  // "Converting... ({n}/{total})" or "Conversion cancelled"; absent when only
  // the gauge moves.
  std::optional<std::string> status;
  std::string current_file;  // short_display_name of the file about to be converted, or ""
  int converted = 0;
  int skipped = 0;
  int failed = 0;
};

// What a run did.
struct RunResult {
  int total = 0;  // files the run was given
  int converted = 0;
  int skipped = 0;
  int failed = 0;
  bool cancelled = false;
  // completion_message() of a run that went to its end; "" when it was
  // cancelled or an error stopped it.
  std::string completion_message;
  // The line "Error writing log file {path}: {reason}" when the log file
  // could not be appended to (the same line goes into the run's log), else "".
  std::string log_file_error;
};

// Receives what happens in a run, in order, on the run's thread. Every event
// does nothing unless overridden, so a receiver implements only what it uses.
class ConversionSink {
 public:
  virtual ~ConversionSink() = default;
  // The first event: the run has `total` files to convert.
  virtual void run_started(int /*total*/) {}
  virtual void run_progress(const RunProgress& /*progress*/) {}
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
  // The last event of every run: finished, cancelled or stopped by an error.
  virtual void run_finished(const RunResult& /*result*/) {}
};

// The run pauses now and then so that the window's event queue keeps up with
// its reports: in a run of more than RUN_PAUSE_MIN_FILES files, after every
// converted or failed file whose index (from 0) is a multiple of
// RUN_LONG_PAUSE_EVERY it sleeps RUN_LONG_PAUSE_MS, after the other multiples
// of RUN_SHORT_PAUSE_EVERY it sleeps RUN_SHORT_PAUSE_MS.
inline constexpr std::size_t RUN_PAUSE_MIN_FILES = 100;
inline constexpr std::size_t RUN_LONG_PAUSE_EVERY = 50;
inline constexpr int RUN_LONG_PAUSE_MS = 20;
inline constexpr std::size_t RUN_SHORT_PAUSE_EVERY = 10;
inline constexpr int RUN_SHORT_PAUSE_MS = 5;

// Pauses the run's thread; injectable so tests run without waiting.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds duration);

// Converts one file (convert_file, or a stand-in in tests).
using FileConverter = std::function<Outcome(const std::filesystem::path&, const ConvertOptions&,
                                            std::vector<std::string>&)>;

// The body of the conversion thread. Converts snapshot.files in order,
// appends to `log` (which the caller has emptied), reports through `sink`,
// stops before the next file once `cancelled` is set, and at the end of a
// run that was not cancelled removes empty output folders and appends the
// log file as the snapshot asks. Its last event is run_finished, also when an
// error stopped it. Clears `cancelled` as its very last step.
RunResult conversion_worker(const JobSnapshot& snapshot, ConversionSink& sink,
                            std::atomic<bool>& cancelled, ConversionLog& log,
                            const Sleeper& sleeper = real_sleep,
                            const FileConverter& convert = convert_file);

}  // namespace velmora
