// Runs the built velmora-convert program for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct CliRun {
  int status = -1;  // exit status, or -1 if the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// The path of the built program.
std::filesystem::path cli_program();

// Where the program's standard input comes from and its standard output
// goes, when not the defaults (/dev/null, and a file read into CliRun::out).
// An empty path leaves the stream closed; a path is opened as it is (a
// folder for input, /dev/full for output).
struct CliStreams {
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> output;
};

// Runs the program with `args` in the working folder `cwd`, with HOME set to
// `home` (so that the user's own settings are never read) and standard input
// from /dev/null.
CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& home,
               const std::filesystem::path& cwd = {}, const CliStreams& streams = {});

}  // namespace velmora::testing
