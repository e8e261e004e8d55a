// velmora-convert: the headless converter. Converts image files and folders
// with the same scan, per-file conversion and run as the window.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/program_info.h"
#include "cli/cli_options.h"
#include "conversion/conversion_log.h"
#include "conversion/conversion_run.h"
#include "discovery/duplicate_filter.h"
#include "discovery/folder_scan.h"
#include "imaging/diagnostics.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "settings/collision_policy.h"
#include "settings/settings_store.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

constexpr const char* kProgram = "velmora-convert";

// Set by the first Ctrl+C; the run lets the files in hand finish. A second
// Ctrl+C ends the program at once (the handler is reset after one use).
std::atomic<bool> g_cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { g_cancelled.store(true); }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Reports a run on the terminal: a progress bar on standard error when it is
// a terminal, and one line per failed file on standard error always.
class TerminalSink : public ConversionSink {
 public:
  TerminalSink(bool show_progress, std::size_t total)
      : show_progress_(show_progress), total_(total), start_(std::chrono::steady_clock::now()) {}

  void file_finished(std::size_t, const fs::path& file, Outcome outcome,
                     const std::vector<std::string>& lines) override {
    ++done_;
    switch (outcome) {
      case Outcome::Converted: ++converted_; break;
      case Outcome::Skipped: ++skipped_; break;
      case Outcome::Failed: {
        ++failed_;
        clear_bar();
        const std::string reason = lines.empty() ? "conversion failed" : lines.back();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), reason.c_str());
        break;
      }
    }
    // A converted file whose source was kept although deletion was asked
    // (its data was damaged, say) gets its line here too.
    if (outcome != Outcome::Failed) {
      for (const std::string& line : lines) {
        if (line.rfind("Kept original ", 0) != 0) continue;
        clear_bar();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), line.c_str());
      }
    }
    draw_bar(false);
  }

  void clear_bar() {
    if (bar_shown_) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
      bar_shown_ = false;
    }
  }

 private:
  void draw_bar(bool force) {
    if (!show_progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && bar_shown_ && now - last_draw_ < std::chrono::milliseconds(100) &&
        done_ != total_)
      return;
    last_draw_ = now;
    constexpr int kWidth = 30;
    const double fraction = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1;
    const int filled = static_cast<int>(fraction * kWidth);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %3d%%  converted %zu, skipped %zu, failed %zu  %.1f files/s",
                 bar.c_str(), done_, total_, static_cast<int>(fraction * 100), converted_,
                 skipped_, failed_, rate);
    std::fflush(stderr);
    bar_shown_ = true;
  }

  bool show_progress_;
  std::size_t total_;
  std::size_t done_ = 0, converted_ = 0, skipped_ = 0, failed_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool bar_shown_ = false;
};

// The run's options without its files: the command line's values where it
// gives them, the settings' otherwise.
JobSnapshot job_options(const cli::CliOptions& cli, const Settings& settings) {
  JobSnapshot job;
  job.output_folder = cli.output;
  job.target_format = cli.format.value_or(std::string(
      imaging::OUTPUT_FORMATS[static_cast<std::size_t>(settings.default_format)].name));
  job.quality = cli.quality.value_or(settings.default_quality);
  job.collision_policy = cli.collision_policy.value_or(std::string(
      COLLISION_POLICIES[static_cast<std::size_t>(settings.default_duplicate)].name));
  job.mirror_folders = cli.mirror_folders.value_or(
      settings.maintain_structure.value_or(setting::maintain_structure.fallback != 0));
  job.dated_folders = cli.dated_folders || settings.create_date_folders;
  job.timestamped_names = cli.timestamped_names || settings.add_timestamp;
  job.delete_sources = cli.delete_originals || settings.delete_originals;
  job.strip_metadata = cli.strip_metadata || settings.strip_metadata;
  job.cleanup_empty_folders = cli.cleanup_empty || settings.cleanup_empty_folders;
  if (cli.log_file) {
    job.save_log_file = true;
    job.log_path = *cli.log_file;
  } else {
    job.save_log_file = settings.save_log_file;
    job.log_path = settings.log_path;
  }
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  job.thread_count = cli.jobs.value_or(static_cast<int>(processors));
  job.memory_limit = cli.memory_limit.value_or(static_cast<std::uint64_t>(settings.memory_limit_mb) << 20);
  return job;
}

// The scan's filters: the settings' with the command line's changes. The
// scan itself drops no duplicates; that is done once over all inputs.
ScanOptions scan_options(const cli::CliOptions& cli, const Settings& settings) {
  ScanOptions scan = scan_options_from(settings);
  if (cli.include_hidden) scan.include_hidden = true;
  if (cli.min_kb) scan.min_file_size = *cli.min_kb;
  if (cli.max_mb) scan.max_file_size = *cli.max_mb;
  if (cli.no_recursive) scan.scan_subfolders = false;
  if (cli.follow_symlinks) scan.follow_symlinks = true;
  // An output folder inside an input folder holds this program's outputs:
  // scanning it would convert them again on every run.
  scan.excluded_folder = cli.output;
  scan.remove_duplicates = false;
  return scan;
}

// How duplicates are recognised (dup_method's values), or nullopt when they
// stay.
std::optional<int> duplicate_method(const cli::CliOptions& cli, const Settings& settings) {
  if (cli.dedupe_method) return cli.dedupe_method;
  if (settings.remove_duplicates) return settings.dup_method;
  return std::nullopt;
}

// The files of all inputs in order, each with the position of its input in
// the command line.
struct FoundInputs {
  std::vector<FoundFile> files;
  std::vector<std::uint32_t> input_of;
};

// Scans every input folder and takes every input file as it is. False when
// Ctrl+C interrupted it.
bool collect_inputs(const std::vector<fs::path>& inputs, const ScanOptions& scan, FoundInputs& found) {
  for (std::size_t b = 0; b < inputs.size(); ++b) {
    const fs::path& input = inputs[b];
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      for (FoundFile& f : collect_image_files(input, scan, &g_cancelled)) {
        found.files.push_back(std::move(f));
        found.input_of.push_back(static_cast<std::uint32_t>(b));
      }
    } else {
      found.files.push_back(FoundFile{input, ""});
      found.input_of.push_back(static_cast<std::uint32_t>(b));
    }
    if (g_cancelled.load()) return false;
  }
  return true;
}

// Drops the duplicates among all inputs' files together. False when Ctrl+C
// interrupted it.
bool drop_duplicates(FoundInputs& found, int method) {
  if (found.files.size() < 2) return true;
  std::vector<FoundFile> kept = remove_duplicate_files(found.files, method, &g_cancelled);
  if (g_cancelled.load()) return false;
  // The filter keeps entries unchanged and in order, so each survivor's
  // input is found again by walking both lists together.
  std::vector<std::uint32_t> kept_input;
  kept_input.reserve(kept.size());
  std::size_t j = 0;
  for (const FoundFile& k : kept) {
    while (j < found.files.size() && !(found.files[j] == k)) ++j;
    kept_input.push_back(j < found.files.size() ? found.input_of[j] : 0);
    if (j < found.files.size()) ++j;
  }
  found.files = std::move(kept);
  found.input_of = std::move(kept_input);
  return true;
}

// Hands the job the first files, as many as --max-files allows, with their
// inputs as bases.
void take_files(FoundInputs& found, const cli::CliOptions& cli, JobSnapshot& job) {
  std::size_t n = found.files.size();
  if (cli.max_files && *cli.max_files < n) n = *cli.max_files;
  job.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) job.files.push_back(std::move(found.files[i].path));
  if (cli.inputs.size() == 1) {
    job.input_base = cli.inputs.front();
  } else {
    job.input_bases = cli.inputs;
    job.base_index.assign(found.input_of.begin(), found.input_of.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

struct Plan {
  JobSnapshot job;
  bool interrupted = false;
};

// Turns the command line and the settings into the run's snapshot, scanning
// the input folders.
Plan plan_run(const cli::CliOptions& cli, const Settings& settings) {
  Plan plan;
  plan.job = job_options(cli, settings);
  const ScanOptions scan = scan_options(cli, settings);
  const std::optional<int> method = duplicate_method(cli, settings);
  FoundInputs found;
  if (!collect_inputs(cli.inputs, scan, found) || (method && !drop_duplicates(found, *method))) {
    plan.interrupted = true;
    return plan;
  }
  take_files(found, cli, plan.job);
  return plan;
}

int run(int argc, char** argv) {
  cli::CliOptions options;
  try {
    options = cli::parse_command_line(argc, argv);
    if (options.help) {
      std::fputs(cli::usage_text(kProgram).c_str(), stdout);
      return kExitOk;
    }
    if (options.version) {
      std::printf("%s (%s) %s\n", kProgram, SOFTWARE_NAME, VERSION);
      return kExitOk;
    }
    cli::check_paths(options);
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, e.what(),
                 kProgram);
    return kExitUsage;
  }

  // The settings file, unless told otherwise; its error line goes to
  // standard error so that standard output stays the run's result.
  const fs::path data_dir = app_data_dir();
  const SettingsRecord record =
      options.no_settings ? default_settings(data_dir) : load_settings_file(data_dir, std::cerr);
  const Settings settings = read_settings(record, data_dir);

  install_interrupt_handler();
  Plan plan = plan_run(options, settings);
  if (plan.interrupted) {
    std::fprintf(stderr, "%s: interrupted\n", kProgram);
    return kExitInterrupted;
  }
  const std::size_t total = plan.job.files.size();
  if (total == 0 && !options.quiet) std::fprintf(stderr, "%s: no image files found\n", kProgram);

  const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
  TerminalSink sink(show_progress, total);
  ConversionLog log;
  // Pauses exist for a window's event queue; here they would only cost time.
  const Sleeper no_pauses = [](std::chrono::milliseconds) {};
  const RunResult result = conversion_worker(plan.job, sink, g_cancelled, log, no_pauses);
  sink.clear_bar();
  if (!result.log_file_error.empty())
    std::fprintf(stderr, "%s: %s\n", kProgram, result.log_file_error.c_str());

  if (!options.quiet) {
    std::printf("Converted: %d, Skipped: %d, Failed: %d\n", result.converted, result.skipped,
                result.failed);
  }
  if (result.cancelled) {
    std::fprintf(stderr, "%s: interrupted\n", kProgram);
    return kExitInterrupted;
  }
  return result.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    imaging::initialize(argv[0]);
    // The codec library's own warnings about damaged files would bury the
    // one line per failed file that this program promises. Those given while
    // a file converts are gathered into that file's "Kept original" line;
    // any others are dropped.
    imaging::show_uncollected_warnings(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitFailed;
  }
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", kProgram);
  }
  return kExitFailed;
}
