// velmora-convert: the headless converter. Converts image files and folders
// with the same scan, per-file conversion and run as the window.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "settings/program_info.h"

#include "cli/batch.h"
#include "cli/cli_options.h"
#include "cli/terminal_text.h"
#include "conversion/conversion_log.h"
#include "conversion/conversion_run.h"
#include "conversion/presets.h"
#include "discovery/duplicate_filter.h"
#include "discovery/folder_scan.h"
#include "imaging/diagnostics.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "io/file_io.h"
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

// The first error met writing standard output (an errno), 0 while none was.
// Standard output carries the run's result, so losing any of it is a
// failure of the run; the error is told once on standard error.
int g_output_error = 0;

bool print_line(std::FILE* stream, std::string_view line);

void output_failed(int error) {
  if (g_output_error != 0) return;
  g_output_error = error;
  print_line(stderr, std::string(kProgram) + ": cannot write to standard output: " +
                         std::generic_category().message(error));
}

// Writes `text` to standard output at once. False when it, or anything
// before it, could not be written.
bool write_output(std::string_view text) {
  if (g_output_error != 0) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  output_failed(errno != 0 ? errno : EIO);
  return false;
}

// Every line this program prints for people passes through here, which
// escapes the control characters of the names in it (cli::terminal_text).
// Only the progress bar's own cursor movements and --json's objects, whose
// strings are escaped as JSON, are written otherwise. False when a line for
// standard output could not be written.
bool print_line(std::FILE* stream, std::string_view line) {
  const std::string text = cli::terminal_text(line) + "\n";
  if (stream == stdout) return write_output(text);
  std::fwrite(text.data(), 1, text.size(), stream);
  return true;
}

// A message on its own line of standard error, after the program's name.
void complain(std::string_view message) {
  print_line(stderr, std::string(kProgram) + ": " + std::string(message));
}

// Closes standard output, where the last write errors of some files show
// (a full disk on NFS, say). False when anything written there was lost.
bool close_output() {
  if (g_output_error != 0) return false;
  if (std::fclose(stdout) != 0) {
    output_failed(errno);
    return false;
  }
  return true;
}

// GLib's own messages, from the libraries beneath libvips, reach the
// terminal through complain() as well, after the name of their library;
// debug messages stay dropped unless G_MESSAGES_DEBUG asks for them.
GLogWriterOutput write_library_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer) {
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // not text
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str()))
    return G_LOG_WRITER_HANDLED;
  complain((domain.empty() ? "" : domain + ": ") + message);
  return G_LOG_WRITER_HANDLED;
}

// Whether the caller started this program with standard input or output
// closed.
bool g_input_was_closed = false;
bool g_output_was_closed = false;

// A standard stream that the caller left closed is opened on /dev/null the
// wrong way round (standard input for writing, the others for reading):
// otherwise the first file this program opens would take its number, and
// the report would be written into an output picture or the list read from
// the log. Reads and writes on it fail as on a closed one (EBADF).
void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are taken, so the lowest free one is `fd`.
    const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
    if (fd == STDIN_FILENO) g_input_was_closed = true;
    if (fd == STDOUT_FILENO) g_output_was_closed = true;
  }
}

extern "C" void on_interrupt(int) { g_cancelled.store(true); }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The word --json gives a finished file's outcome: the run's outcome, with a
// converted file's output placement told apart as the log tells it
// ("Renamed: ...", "Overwriting: ...").
const char* outcome_word(Outcome outcome, const FileReport& report) {
  switch (outcome) {
    case Outcome::Converted:
      if (report.renamed) return "renamed";
      if (report.replaced) return "overwritten";
      return "converted";
    case Outcome::Skipped:
      return "skipped";
    case Outcome::Failed:
      return "failed";
  }
  return "failed";
}

// One JSON object on one line, built up field by field. Strings may hold any
// bytes (see cli::json_string); everything else is written by the JSON
// library.
class JsonLine {
 public:
  JsonLine& text(const char* key, std::string_view bytes) {
    return raw(key, cli::json_string(bytes));
  }
  JsonLine& value(const char* key, const nlohmann::json& value) { return raw(key, value.dump()); }
  JsonLine& texts(const char* key, const std::vector<std::string>& items) {
    std::string list = "[";
    for (const std::string& item : items) {
      if (list.size() > 1) list += ',';
      list += cli::json_string(item);
    }
    list += ']';
    return raw(key, list);
  }
  // Writes the object and its line end to standard output at once; false
  // when it could not be written.
  bool print() {
    line_ += "}\n";
    return write_output(line_);
  }

 private:
  JsonLine& raw(const char* key, const std::string& json) {
    line_ += line_.size() > 1 ? "," : "";
    line_ += nlohmann::json(key).dump();
    line_ += ':';
    line_ += json;
    return *this;
  }
  std::string line_ = "{";
};

// Reports a run on the terminal: a progress bar on standard error when it is
// a terminal, and one line per failed file on standard error always; with
// --json one object per finished file on standard output.
class TerminalSink : public ConversionSink {
 public:
  TerminalSink(bool show_progress, bool json, std::size_t total)
      : show_progress_(show_progress),
        json_(json),
        total_(total),
        start_(std::chrono::steady_clock::now()) {}

  void file_finished_with_report(std::size_t index, const fs::path& file, Outcome outcome,
                                 const std::vector<std::string>& lines,
                                 const FileReport& report) override {
    if (json_) {
      JsonLine line;
      line.value("type", "file").text("source", file.native());
      if (report.output.empty())
        line.value("output", nullptr);
      else
        line.text("output", report.output.native());
      line.value("outcome", outcome_word(outcome, report));
      if (outcome == Outcome::Failed)
        line.text("error", lines.empty() ? "conversion failed" : lines.back());
      else
        line.value("error", nullptr);
      line.value("bytes", report.bytes)
          .value("milliseconds", static_cast<double>(report.elapsed.count()) / 1000.0)
          .value("over_max_size", report.over_max_bytes)
          .texts("log", lines);
      // Whoever reads the report is gone (a full disk, a closed pipe): the
      // run stops as after Ctrl+C, letting the files in hand finish.
      if (!line.print()) g_cancelled.store(true);
    }
    // A converted file that was not done as asked (its source kept, its
    // largest size missed) gets its lines here too.
    if (outcome != Outcome::Failed) {
      for (const std::size_t k : report.notices) {
        if (k >= lines.size()) continue;
        clear_bar();
        complain(file.native() + ": " + lines[k]);
      }
    }
    file_finished(index, file, outcome, lines);
  }

  void file_finished(std::size_t, const fs::path& file, Outcome outcome,
                     const std::vector<std::string>& lines) override {
    counts_.add(outcome);
    if (outcome == Outcome::Failed) {
      clear_bar();
      const std::string reason = lines.empty() ? "conversion failed" : lines.back();
      complain(file.native() + ": " + reason);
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
    const auto done = static_cast<std::size_t>(counts_.done());
    if (!force && bar_shown_ && now - last_draw_ < std::chrono::milliseconds(100) && done != total_)
      return;
    last_draw_ = now;
    constexpr int kWidth = 30;
    const double fraction = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1;
    const int filled = static_cast<int>(fraction * kWidth);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr,
                 "\r\033[K[%s] %zu/%zu %3d%%  converted %d, skipped %d, failed %d  %.1f files/s",
                 bar.c_str(), done, total_, static_cast<int>(fraction * 100), counts_.converted,
                 counts_.skipped, counts_.failed, rate);
    std::fflush(stderr);
    bar_shown_ = true;
  }

  bool show_progress_;
  bool json_;
  std::size_t total_;
  OutcomeCounts counts_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool bar_shown_ = false;
};

// The run's options without its files: the command line's values where it
// gives them, the settings' otherwise; the workers one per processor unless
// -j says.
// A preset's values stand in for the options not given.
JobSnapshot job_options(const cli::CliOptions& cli, const Settings& settings,
                        const Preset* preset) {
  JobOverrides overrides = cli.job;
  if (preset) overrides.recipe = given_or(overrides.recipe, overrides_of(*preset));
  if (!overrides.thread_count)
    overrides.thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  JobSnapshot job = make_job(cli.output, settings, overrides);
  if (cli.enlarge) job.recipe.resize.enlarge = true;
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

// How duplicates are recognised, or nullopt when they stay.
std::optional<DuplicateMethod> duplicate_method(const cli::CliOptions& cli,
                                                const Settings& settings) {
  if (cli.dedupe_method) return cli.dedupe_method;
  if (settings.remove_duplicates) return settings.dup_method;
  return std::nullopt;
}

// The files of all inputs in order, each with the position of its input in
// the command line.
struct FoundInputs {
  std::vector<FoundFile> files;
  std::vector<std::uint32_t> input_of;
  std::vector<std::uint32_t>
      planned;  // each file's place in the batch's plan of names (BatchNames)
  // For a list: the absolute base (empty without --base) below which a
  // file's path chooses its shard (listed_key).
  std::optional<fs::path> list_base;

  std::size_t size() const { return files.size(); }
  // Keeps the entries for which keep(i) holds, in order.
  template <typename Keep>
  void keep_if(Keep keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!keep(i)) continue;
      if (kept != i) {
        files[kept] = std::move(files[i]);
        input_of[kept] = input_of[i];
        if (!planned.empty()) planned[kept] = planned[i];
      }
      ++kept;
    }
    files.resize(kept);
    input_of.resize(kept);
    if (!planned.empty()) planned.resize(kept);
  }
};

// Scans every input folder and takes every input file as it is. False when
// Ctrl+C interrupted it.
bool collect_inputs(const std::vector<fs::path>& inputs, const ScanOptions& scan,
                    FoundInputs& found) {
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

// A folder's identity: the same for every spelling of it and every link to
// it.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// The folder that listed files' outputs mirror theirs from (--base), and
// where a listed file lies below it: by its spelling when the file's path
// begins with the base's, or else by finding, among the folders the file's
// path names, the base folder itself (so a link to the base, or the folder
// a linked base names, is below it too).
class BaseFolder {
 public:
  struct Place {
    fs::path relative;   // the file's path below the base
    bool spelled_below;  // whether the file's path begins with the base's
  };

  explicit BaseFolder(const fs::path& given)
      : given_(given),
        absolute_(fs::absolute(given).lexically_normal()),
        identity_(identity_of(given)) {}

  const fs::path& given() const { return given_; }

  // `absolute` is a listed file's absolute, lexically normal path; nullopt
  // when the file lies outside the base.
  std::optional<Place> place_of(const fs::path& absolute) {
    fs::path relative = absolute.lexically_relative(absolute_);
    if (!relative.empty() && *relative.begin() != "..") return Place{std::move(relative), true};
    // Listed files come folder by folder: the last folder's answer is kept.
    const fs::path folder = absolute.parent_path();
    if (folder != last_folder_ || !looked_up_) {
      last_folder_ = folder;
      last_folder_below_ = folder_below(folder);
      looked_up_ = true;
    }
    if (!last_folder_below_) return std::nullopt;
    if (last_folder_below_->empty()) return Place{absolute.filename(), false};
    return Place{*last_folder_below_ / absolute.filename(), false};
  }

 private:
  // The path of `folder` below the base ("" for the base itself), found by
  // identity, or nullopt.
  std::optional<fs::path> folder_below(fs::path folder) const {
    if (!identity_) return std::nullopt;
    fs::path below;
    for (;;) {
      if (identity_of(folder) == identity_) return below;
      if (!folder.has_relative_path()) return std::nullopt;
      below = below.empty() ? folder.filename() : folder.filename() / below;
      folder = folder.parent_path();
    }
  }

  fs::path given_;
  fs::path absolute_;
  std::optional<Identity> identity_;
  fs::path last_folder_;
  std::optional<fs::path> last_folder_below_;
  bool looked_up_ = false;
};

// The list file of --files-from, open for reading ("-": standard input).
// Throws PathListError when it cannot be opened.
// A pipe waits for its writer: Ctrl+C meanwhile leaves it unopened, with
// `interrupted` set.
struct OpenList {
  explicit OpenList(const fs::path& list) {
    if (list == "-") return;
    name = list.string();
    int fd = -1;
    do {
      fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
      interrupted = fd < 0 && errno == EINTR && g_cancelled.load();
    } while (fd < 0 && errno == EINTR && !interrupted);
    file.reset(fd);
    if (!file && !interrupted)
      throw cli::PathListError("cannot read the input list " + name + ": " +
                               std::generic_category().message(errno));
    // /dev/stdin, when standard input was closed, opens what holds its
    // place: a closed stream, not an empty list.
    struct stat opened {
    }, held{};
    if (file && g_input_was_closed && ::fstat(file.get(), &opened) == 0 &&
        ::fstat(STDIN_FILENO, &held) == 0 && opened.st_dev == held.st_dev &&
        opened.st_ino == held.st_ino)
      throw cli::PathListError("cannot read the input list " + name + ": " +
                               std::generic_category().message(EBADF));
  }
  int fd() const { return file ? file.get() : STDIN_FILENO; }
  std::string name = "(standard input)";
  UniqueFd file;
  bool interrupted = false;
};

// The path that chooses a listed file's shard: its path below the list's
// absolute base, or without one (an empty `base`) its path as listed.
fs::path listed_key(const fs::path& path, const fs::path& base) {
  if (base.empty()) return path.lexically_normal();
  return fs::absolute(path).lexically_normal().lexically_relative(base);
}

// The entries of a list (--files-from) whose names the scan's filters let
// through, in list order: image names, not hidden (nor in a hidden folder
// below --base), and not under the output folder. The list is read as a
// stream, and only these entries are kept. Nothing else on disk is looked
// at here but the base's folders and names ending in CR: every shard given
// the list finds the same entries. A file found below --base through another
// spelling of it (a link) is taken as the base's path to it. False when Ctrl+C
// interrupted it. Throws PathListError for a list that cannot be read,
// UsageError for a file outside --base; every entry is read first, so either
// stops every shard alike, before any file is converted.
bool collect_listed(const cli::CliOptions& cli, const ScanOptions& scan, FoundInputs& found) {
  const OpenList opened(*cli.files_from);
  if (opened.interrupted) return false;
  cli::PathListReader list(opened.fd(), cli.null_separated, opened.name, &g_cancelled);
  std::optional<BaseFolder> base;
  if (cli.base) base.emplace(*cli.base);
  const fs::path cwd = cli.base ? fs::current_path() : fs::path();
  const fs::path base_path = cli.base ? fs::absolute(*cli.base).lexically_normal() : fs::path();
  found.list_base = base_path;
  // Entries are kept in batches, each passed through the output folder's
  // filter, so that no more than a batch is ever held twice.
  constexpr std::size_t kBatch = 1 << 16;
  std::vector<fs::path> named;
  auto keep_named = [&] {
    for (fs::path& path : without_files_under(named, base_path, scan.excluded_folder)) {
      found.files.push_back(FoundFile{std::move(path), ""});
      found.input_of.push_back(0);
    }
    named.clear();
  };
  while (std::optional<std::string> entry = list.next()) {
    if (g_cancelled.load()) return false;
    fs::path path = std::move(*entry);
    // A CR LF list names the file whose name ends in CR, when there is one,
    // rather than another file that was not listed.
    struct stat st {};
    if (list.lost_cr() && ::lstat((path.native() + '\r').c_str(), &st) == 0) path += "\r";
    fs::path relative;
    if (base) {
      std::optional<BaseFolder::Place> place =
          base->place_of((path.is_absolute() ? path : cwd / path).lexically_normal());
      if (!place)
        throw cli::UsageError("listed file outside the base folder " + cli.base->string() + ": " +
                              path.string());
      relative = std::move(place->relative);
      // Below the base's own spelling, the file's path gives the same
      // relative path (listed_key) wherever it is asked.
      if (!place->spelled_below) path = base->given() / relative;
    } else {
      relative = path.lexically_normal();
    }
    if (imaging::input_extension_index(path.filename().string()) < 0) continue;
    if (!scan.include_hidden) {
      // Without --base only the file's own name counts.
      const fs::path& parts = cli.base ? relative : path.filename();
      bool hidden = false;
      for (const fs::path& part : parts) {
        const std::string& name = part.native();
        if (name.size() > 1 && name.front() == '.' && name != "..") hidden = true;
      }
      if (hidden) continue;
    }
    named.push_back(std::move(path));
    if (named.size() == kBatch) keep_named();
  }
  if (g_cancelled.load()) return false;
  keep_named();
  return true;
}

// Passes over the listed files that are not there, not regular files, or
// outside the size limits: a missing one with a line on standard error, the
// others silently, as a scan passes them over.
void keep_listed_files(FoundInputs& found, const ScanOptions& scan) {
  const std::uint64_t min_bytes =
      scan.min_file_size > 0 ? std::uint64_t(scan.min_file_size) << 10 : 0;
  const std::uint64_t max_bytes =
      scan.max_file_size > 0 ? std::uint64_t(scan.max_file_size) << 20 : 0;
  found.keep_if([&](std::size_t i) {
    const fs::path& path = found.files[i].path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
      complain("listed file not found: " + path.native());
      return false;
    }
    if (!fs::is_regular_file(st)) return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    return !ec && !(min_bytes > 0 && size < min_bytes) && !(max_bytes > 0 && size > max_bytes);
  });
}

// Keeps one entry of each file named more than once (d/t.jpg, ./d/t.jpg and
// its absolute path; a folder given twice): the first. Only the names are
// compared.
void drop_repeated_names(FoundInputs& found) {
  auto spelled = [&](std::size_t i) {
    std::error_code ec;
    return fs::absolute(found.files[i].path, ec).lexically_normal();
  };
  std::vector<std::pair<std::size_t, std::size_t>> by_name(found.size());  // (hash, index)
  for (std::size_t i = 0; i < found.size(); ++i)
    by_name[i] = {std::hash<std::string>{}(spelled(i).native()), i};
  std::sort(by_name.begin(), by_name.end());
  std::vector<char> repeated(found.size(), 0);
  for (std::size_t a = 0; a < by_name.size(); ++a) {
    for (std::size_t b = a + 1; b < by_name.size() && by_name[b].first == by_name[a].first; ++b)
      if (!repeated[by_name[b].second] && spelled(by_name[a].second) == spelled(by_name[b].second))
        repeated[by_name[b].second] = 1;
  }
  found.keep_if([&](std::size_t i) { return !repeated[i]; });
}

// Keeps one entry of each file reached under several names (links, hard
// links): files are told apart by device and inode. An entry that cannot be
// looked at stays, for its conversion to report.
void drop_repeated_files(FoundInputs& found) {
  std::set<std::pair<dev_t, ino_t>> seen;
  found.keep_if([&](std::size_t i) {
    struct stat st {};
    if (::stat(found.files[i].path.c_str(), &st) != 0) return true;
    return seen.emplace(st.st_dev, st.st_ino).second;
  });
}

// Keeps the files of this process's shard: those whose path below their
// input (their name, for a file given as an input; the path below --base, or
// as listed, for a list) falls in it.
void keep_shard(FoundInputs& found, const cli::Shard& shard) {
  found.keep_if([&](std::size_t i) {
    const FoundFile& f = found.files[i];
    const fs::path key = found.list_base ? listed_key(f.path, *found.list_base)
                                         : fs::path(f.relative_folder) / f.path.filename();
    return cli::shard_of(key, shard.count) == shard.number;
  });
}

// Drops the duplicates among all inputs' files together. False when Ctrl+C
// interrupted it.
bool drop_duplicates(FoundInputs& found, DuplicateMethod method) {
  if (found.files.size() < 2) return true;
  std::vector<FoundFile> kept = remove_duplicate_files(found.files, method, &g_cancelled);
  if (g_cancelled.load()) return false;
  // The filter keeps entries unchanged and in order, so each survivor is
  // found again by walking both lists together.
  std::size_t j = 0;
  std::vector<char> survives(found.size(), 0);
  for (const FoundFile& k : kept) {
    while (j < found.files.size() && !(found.files[j] == k)) ++j;
    if (j < found.files.size()) survives[j++] = 1;
  }
  found.keep_if([&](std::size_t i) { return survives[i] != 0; });
  return true;
}

// The job's input bases: for a list, --base (or, without one, the root and
// no mirrored folders); for one input, that input; else each file's own.
void set_bases(const cli::CliOptions& cli, const FoundInputs& found, JobSnapshot& job) {
  if (cli.files_from) {
    if (cli.base) {
      job.input_base = *cli.base;
    } else {
      // Without a base there are no folders to mirror: every output goes
      // directly into the output folder, and a file's own folder is its
      // input folder (the root stands for all of them).
      job.input_base = fs::path("/");
      job.recipe.mirror_folders = false;
    }
  } else if (cli.inputs.size() == 1) {
    job.input_base = cli.inputs.front();
  } else {
    job.input_bases = cli.inputs;
    job.base_index = found.input_of;
  }
}

// Plans the output names over every file found (conversion/output_names.h):
// all shards plan alike, so each names its outputs as one run would.
void plan_names(FoundInputs& found, JobSnapshot& job) {
  // The paths are lent to the plan and taken back, not copied: a list of
  // millions of files would hold them twice.
  std::vector<fs::path> files;
  files.reserve(found.size());
  for (FoundFile& f : found.files) files.push_back(std::move(f.path));
  auto batch = std::make_shared<BatchNames>(plan_batch_names(job, files));
  for (std::size_t i = 0; i < found.size(); ++i) found.files[i].path = std::move(files[i]);
  found.planned.resize(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) found.planned[i] = static_cast<std::uint32_t>(i);
  job.batch = std::move(batch);
}

// Hands the job the first files, as many as --max-files allows.
void take_files(FoundInputs& found, const cli::CliOptions& cli, JobSnapshot& job) {
  std::size_t n = found.files.size();
  if (cli.max_files && *cli.max_files < n) n = *cli.max_files;
  job.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) job.files.push_back(std::move(found.files[i].path));
  job.batch_index.assign(found.planned.begin(),
                         found.planned.begin() + static_cast<std::ptrdiff_t>(n));
  if (!job.base_index.empty())
    job.base_index.assign(found.input_of.begin(),
                          found.input_of.begin() + static_cast<std::ptrdiff_t>(n));
}

struct Plan {
  JobSnapshot job;
  bool interrupted = false;
};

// Turns the command line and the settings into the run's snapshot, scanning
// the input folders.
Plan plan_run(const cli::CliOptions& cli, const Settings& settings, const Preset* preset) {
  Plan plan;
  plan.job = job_options(cli, settings, preset);
  const ScanOptions scan = scan_options(cli, settings);
  const std::optional<DuplicateMethod> method = duplicate_method(cli, settings);
  FoundInputs found;
  const bool collected =
      cli.files_from ? collect_listed(cli, scan, found) : collect_inputs(cli.inputs, scan, found);
  if (!collected) {
    plan.interrupted = true;
    return plan;
  }
  // One file is one source, however often and however it is named. A shard
  // of a list looks at its own files only (below); every other run looks at
  // all before planning the names.
  drop_repeated_names(found);
  const bool shard_of_list = cli.shard && cli.files_from;
  if (!shard_of_list) drop_repeated_files(found);
  set_bases(cli, found, plan.job);
  plan_names(found, plan.job);
  if (cli.shard) keep_shard(found, *cli.shard);
  if (cli.files_from) keep_listed_files(found, scan);
  if (shard_of_list) drop_repeated_files(found);
  // Duplicates are looked for among this shard's files only, and the batch
  // limit counts them: each process converts at most --max-files of its own.
  if (method && !drop_duplicates(found, *method)) {
    plan.interrupted = true;
    return plan;
  }
  take_files(found, cli, plan.job);
  return plan;
}

// A command line that cannot be run, told with the hint to --help.
int usage_failure(const std::string& message) {
  complain(message);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return kExitUsage;
}

int run(int argc, char** argv) {
  cli::CliOptions options;
  try {
    options = cli::parse_command_line(argc, argv);
    if (options.help) return write_output(cli::usage_text(kProgram)) ? kExitOk : kExitFailed;
    if (options.version) {
      const std::string version =
          std::string(kProgram) + " (" + SOFTWARE_NAME + ") " + VERSION + "\n";
      return write_output(version) ? kExitOk : kExitFailed;
    }
    if (!options.list_presets) cli::check_paths(options);
    if (options.json && g_output_was_closed)
      throw cli::UsageError("standard output is closed: --json has nowhere to write its report");
  } catch (const cli::UsageError& e) {
    return usage_failure(e.what());
  }

  // The settings file, unless told otherwise; its error line goes to
  // standard error so that standard output stays the run's result.
  const fs::path data_dir = app_data_dir();
  std::ostringstream settings_errors;
  // A data folder that is not there holds no settings: it is not made here.
  std::error_code ec;
  const bool read_file = !options.no_settings && (fs::exists(data_dir, ec) || ec);
  const SettingsRecord record =
      read_file ? load_settings_file(data_dir, settings_errors) : default_settings(data_dir);
  std::istringstream settings_lines(settings_errors.str());
  for (std::string line; std::getline(settings_lines, line);) print_line(stderr, line);
  const Settings settings = read_settings(record, data_dir);
  std::vector<std::string> preset_problems;
  const std::vector<Preset> presets = presets_of(record, &preset_problems);
  for (const std::string& line : preset_problems) print_line(stderr, line);
  if (options.list_presets) {
    for (const Preset& p : presets)
      if (!print_line(stdout, p.name + ": " + describe_preset(p))) return kExitFailed;
    return kExitOk;
  }
  const Preset* preset = nullptr;
  if (options.preset) {
    preset = find_preset(presets, *options.preset);
    if (!preset)
      return usage_failure("unknown preset '" + *options.preset + "' (" + kProgram +
                           " --list-presets lists them)");
  }

  install_interrupt_handler();
  Plan plan;
  try {
    plan = plan_run(options, settings, preset);
  } catch (const cli::UsageError& e) {
    return usage_failure(e.what());
  } catch (const cli::PathListError& e) {
    complain(e.what());
    return kExitUsage;
  }
  if (plan.interrupted) {
    complain("interrupted");
    return kExitInterrupted;
  }
  const std::size_t total = plan.job.files.size();
  if (total == 0 && !options.quiet) complain("no image files found");

  const bool show_progress = !options.quiet && !options.json && isatty(STDERR_FILENO);
  TerminalSink sink(show_progress, options.json, total);
  ConversionLog log;
  const RunResult result = conversion_worker(plan.job, sink, g_cancelled, log);
  sink.clear_bar();
  if (!result.log_file_error.empty()) complain(result.log_file_error);

  if (options.json) {
    JsonLine summary;
    summary.value("type", "summary")
        .value("total", result.total)
        .value("converted", result.converted)
        .value("skipped", result.skipped)
        .value("failed", result.failed)
        .value("cancelled", result.cancelled)
        .print();
  } else if (!options.quiet) {
    print_line(stdout, "Converted: " + std::to_string(result.converted) +
                           ", Skipped: " + std::to_string(result.skipped) +
                           ", Failed: " + std::to_string(result.failed));
  }
  // A report that could not be written fails the run; a run it stopped was
  // not interrupted by the user.
  if (g_output_error != 0) return kExitFailed;
  if (result.cancelled) {
    complain("interrupted");
    return kExitInterrupted;
  }
  return result.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  g_log_set_writer_func(write_library_message, nullptr, nullptr);
  // A reader of standard output that goes away (a pipe into head) is a
  // write error to report, not a signal that ends the run at once.
  ::signal(SIGPIPE, SIG_IGN);
  int status = kExitFailed;
  try {
    imaging::initialize(argv[0]);
    // The codec library's own warnings about damaged files would bury the
    // one line per failed file that this program promises. Those given while
    // a file converts are gathered into that file's "Kept original" line;
    // any others are dropped.
    imaging::show_uncollected_warnings(false);
    status = run(argc, argv);
  } catch (const std::exception& e) {
    complain(e.what());
  } catch (...) {
    complain("unexpected failure");
  }
  if (!close_output() && status == kExitOk) status = kExitFailed;
  return status;
}
