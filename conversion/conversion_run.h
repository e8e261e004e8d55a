// The conversion run: converts the files of a job snapshot in list order on a
// background thread (optionally with several workers) and reports progress
// through a sink, one sink call per update the window shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conversion/conversion_log.h"
#include "conversion/convert_file.h"
#include "settings/settings_store.h"

namespace velmora {

// Everything a run needs, copied when it starts; the run owns it from then on.
struct JobSnapshot {
  std::vector<std::filesystem::path> files;  // in conversion order
  std::string output_folder;
  std::string target_format = "PNG";
  int quality = 85;
  // Input base of every file: the chosen folder, or in single-file mode the
  // chosen file itself.
  std::filesystem::path input_base;
  // Runs that mix several inputs (the command-line converter): file i uses
  // input_bases[base_index[i]]. When base_index is empty every file uses
  // input_base.
  std::vector<std::filesystem::path> input_bases;
  std::vector<std::uint32_t> base_index;
  std::string collision_policy = "Auto-rename";
  bool mirror_folders = true;
  bool dated_folders = false;
  bool timestamped_names = false;
  bool delete_sources = false;
  bool cleanup_empty_folders = false;
  bool save_log_file = false;
  std::filesystem::path log_path;
  // Number of conversion workers; 1 converts on the run's own thread.
  int thread_count = 1;
  // Bytes that the files in hand may hold at once (see MemoryBudget); 0 for
  // the default, half the physical memory and at most 4 GiB.
  std::uint64_t memory_limit = 0;
};

// The values the window reads from its controls when a run starts.
struct JobControls {
  std::string output_folder;
  std::string target_format;
  int quality = 85;
  int max_files = 1000;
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

enum class MessageKind { Information, Warning, Error };

// Receives the run's updates in order. The window implements each call by
// posting it to the GUI thread; tests record them. Called from the run's
// thread only.
class ConversionSink {
 public:
  virtual ~ConversionSink() = default;
  virtual void set_gauge_range(int range) = 0;
  virtual void set_gauge_value(int value) = 0;
  virtual void update_status(const std::string& status_text, const std::string& current_file,
                             int progress_value, int converted, int skipped, int failed) = 0;
  virtual void message_box(const std::string& text, const std::string& title,
                           MessageKind kind) = 0;
  // The end of every run restores the window with these seven steps, in this
  // order.
  virtual void stop_timer() = 0;
  virtual void enable_convert() = 0;
  virtual void show_convert() = 0;
  virtual void hide_cancel() = 0;
  virtual void show_log_button() = 0;
  virtual void layout() = 0;
  virtual void process_pending_events() = 0;

  // Not shown by the window: called once per finished file, in list order,
  // with the lines that file produced (also those the capped log dropped).
  virtual void file_finished(std::size_t /*index*/, const std::filesystem::path& /*file*/,
                             Outcome /*outcome*/, const std::vector<std::string>& /*lines*/) {}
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

struct RunResult {
  int converted = 0;
  int skipped = 0;
  int failed = 0;
  bool cancelled = false;
  // The line "Error writing log file {path}: {reason}" when the log file
  // could not be appended to (the same line goes into the run's log), else "".
  std::string log_file_error;
};

// The body of the conversion thread. Converts snapshot.files in order,
// appends to `log` (which the caller has emptied), reports through `sink`,
// stops before the next file once `cancelled` is set, and at the end of a
// run that was not cancelled removes empty output folders and appends the
// log file as the snapshot asks. Clears `cancelled` as its very last step.
RunResult conversion_worker(const JobSnapshot& snapshot, ConversionSink& sink,
                            std::atomic<bool>& cancelled, ConversionLog& log,
                            const Sleeper& sleeper = real_sleep,
                            const FileConverter& convert = convert_file);

}  // namespace velmora
