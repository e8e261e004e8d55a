// Runs the built velmora-convert program for tests.
#pragma once

#include <filesystem>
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

// Runs the program with `args` in the working folder `cwd`, with HOME set to
// `home` (so that the user's own settings are never read) and standard input
// closed.
CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& home,
               const std::filesystem::path& cwd = {});

}  // namespace velmora::testing
