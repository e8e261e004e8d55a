// Conversion of one source image into the chosen format and output folder.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conversion/recipe.h"

namespace velmora {

class BatchNames;
class ClashQuestions;
class MemoryBudget;

enum class Outcome { Converted, Skipped, Failed };

using Clock = std::function<std::chrono::system_clock::time_point()>;

// What the files of one run share about their outputs: the names that
// workers have claimed but not yet written, so that two workers never pick the
// same auto-renamed name; the outputs this run has written, which a later
// source of the same run never replaces; and the folders already swept of
// leftover temporary files. One per run, shared by all its workers; may be
// null when one file is converted on its own. Thread-safe.
class OutputClaims {
 public:
  // Claims `path` when nothing exists there on disk and no worker holds it;
  // returns whether it was claimed. Of two workers asking for one name, at
  // most one gets it. Without `look_on_disk` only the claims are asked (for a
  // folder this run made: whatever another program puts there meanwhile is
  // found when the output is linked under its name). The look on disk asks
  // the open folder `folder` for the last name of `path` when one is given.
  bool try_claim(const std::filesystem::path& path, bool look_on_disk = true,
                 int folder = AT_FDCWD);
  // Claims `path` whatever exists there (for overwriting).
  void claim(const std::filesystem::path& path);
  // Gives `path` up again (its conversion failed and wrote nothing).
  void release(const std::filesystem::path& path);
  // Records that this run has put an output at `path`.
  void mark_written(const std::filesystem::path& path);
  // Whether this run has put an output at `path`.
  bool written(const std::filesystem::path& path) const;
  enum class Visit { First, Again, AgainMadeByRun };
  // First the first time it is asked about `folder`; after that Again, or
  // AgainMadeByRun once mark_made(folder) has been said.
  Visit visit(const std::filesystem::path& folder);
  // Makes the next visit(folder) First again (the folder could not be made,
  // so the next file there tries again).
  void forget_visit(const std::filesystem::path& folder);
  // Records that this run created `folder`, which therefore held nothing of
  // anyone else's when it was made.
  void mark_made(const std::filesystem::path& folder);

 private:
  static std::string key(const std::filesystem::path& path);
  mutable std::mutex mutex_;
  std::unordered_set<std::string> claimed_;
  std::unordered_set<std::string> written_;
  std::unordered_map<std::string, bool> visited_;  // folder -> made by this run
};

// Where one file's output went, for reports that show more than the log
// lines (velmora-convert --json): filled in by convert_file when
// ConvertOptions::report points to one.
struct FileReport {
  // The output written, or the existing file that made a skip; empty when the
  // file failed.
  std::filesystem::path output;
  std::uintmax_t bytes = 0;  // size of the output written; 0 when none was
  bool renamed = false;      // the output took another name than the source's
  bool replaced = false;     // the output replaced a file from before the run
  // The output did not fit the recipe's max_bytes even at quality 1.
  bool over_max_bytes = false;
  // The file's log lines (their places in its lines) that tell of something
  // not done as asked although the file converted: a largest size missed, a
  // source kept that was to be deleted. A program that shows only failures
  // shows these too.
  std::vector<std::size_t> notices;
  std::chrono::microseconds elapsed{0};  // the file's conversion time (set by the run)
};

struct ConvertOptions {
  std::filesystem::path output_folder;
  std::filesystem::path input_base;  // the chosen folder, or the chosen file itself
  Recipe recipe;                     // what the output is to be
  Clock now;                         // local clock; the system clock when empty
  OutputClaims* claims = nullptr;
  // The run's memory budget, which a file that holds its whole picture
  // reserves from before it is decoded; none when null.
  MemoryBudget* memory_budget = nullptr;
  // Receives where the output went; nothing is reported when null.
  FileReport* report = nullptr;
  // The batch's plan of output names (conversion/output_names.h): the names
  // planned for its other files, which renames pass over, and its sources,
  // which are never overwritten. None when null.
  const BatchNames* batch = nullptr;
  // The number this file's output name carries in that plan (numbered_stem):
  // 0 for the source's own name.
  std::uint32_t copy_number = 0;
  // The stem the plan made of the recipe's name pattern for this file; when
  // empty, the pattern is expanded for this file alone, as the run's first.
  std::string stem;
  // Asks what to do when the output's name is taken under "Ask each time"
  // (conversion/clash_question.h); without it such a file is renamed.
  ClashQuestions* clash_questions = nullptr;
};

// The folder below the output folder that `source`'s output goes to when
// folders are mirrored ("" when they are not, or the source lies outside its
// input base).
std::filesystem::path output_subfolder(const std::filesystem::path& source,
                                       const ConvertOptions& options);

// Where `source` stands in its input: its path below the input base as a
// list of the input shows it (the whole path in single-file mode, where the
// source is the base), and output_subfolder.
struct SourcePlace {
  std::filesystem::path listed;
  std::filesystem::path subfolder;
};
SourcePlace source_place(const std::filesystem::path& source, const ConvertOptions& options);

// Converts one file. Never throws: every failure becomes Outcome::Failed with
// one line in `log_lines`; a source that is gone before it could be read
// (another run took it) is Outcome::Skipped with "Skipped: {name} (Source no
// longer exists)". The lines this file produced are appended to
// `log_lines` in order; the caller moves them into the run's log.
Outcome convert_file(const std::filesystem::path& source, const ConvertOptions& options,
                     std::vector<std::string>& log_lines);

}  // namespace velmora
