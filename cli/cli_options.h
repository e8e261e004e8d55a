// Command line of velmora-convert: parsing and checking, before any file is
// touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "conversion/conversion_run.h"

namespace velmora::cli {

// A command line that cannot be run; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the command line says. Options not given stay empty and take their
// values from the settings file (or the built-in defaults).
struct CliOptions {
  std::vector<std::filesystem::path> inputs;
  // --files-from: the file listing the inputs ("-" for standard input),
  // one a line or, with null_separated, NUL-separated.
  std::optional<std::filesystem::path> files_from;
  bool null_separated = false;
  // --base: the folder that listed files' outputs mirror theirs from.
  std::optional<std::filesystem::path> base;
  std::optional<Shard> shard;  // --shard K/N
  bool json = false;           // --json
  std::filesystem::path output;
  bool output_given = false;

  // -f, -q, --on-exists, --flat/--keep-structure, --dated-folders,
  // --timestamp, --strip-metadata, --delete-originals, --cleanup-empty,
  // --log, -j and --memory-limit.
  JobOverrides job;
  // --resize, --name, --max-size and --keep-dates go into job.recipe;
  // --enlarge lets whatever resize the run has enlarge; --preset names a
  // preset whose values stand in for the options not given.
  bool enlarge = false;
  std::optional<std::string> preset;
  bool list_presets = false;  // --list-presets
  std::optional<DuplicateMethod> dedupe_method;
  bool include_hidden = false;
  std::optional<int> min_kb;
  std::optional<int> max_mb;
  bool no_recursive = false;
  bool follow_symlinks = false;
  std::optional<std::size_t> max_files;
  bool no_settings = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses argv. Throws UsageError for an unknown option, a missing or bad
// value, or (unless --help or --version is given) missing inputs or output.
CliOptions parse_command_line(int argc, char** argv);

// Checks what the command line names on disk without changing anything:
// every input exists and is a folder or a regular file with an image name,
// the base (if given) is a folder, the output is not a file, the log file's
// folder exists. Throws UsageError.
void check_paths(const CliOptions& options);

std::string usage_text(const char* program);

}  // namespace velmora::cli
