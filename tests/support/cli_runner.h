// Runs the built velmora-convert program for tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// The program started as run_cli starts it, for tests that act on it while it
// runs: stop it at a moment a condition names, let it go on, or kill it.
// The destructor kills a program that is still running.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args, const std::filesystem::path& home,
             const std::filesystem::path& cwd = {}, const CliStreams& streams = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Stops the program (SIGSTOP) at a moment when `condition` holds, looking
  // again and again while it runs; `condition` is always checked on the
  // stopped program before this returns true. False when the program ended
  // first.
  bool stop_when(const std::function<bool()>& condition);
  // Lets a stopped program go on.
  void resume();
  // Kills the program (SIGKILL) and waits for its end.
  void kill();
  // Waits for the program's end.
  CliRun wait();

  // How many files the program holds open in `folder` that have no name
  // there yet: the outputs it is writing (an unnamed O_TMPFILE file, or one
  // under a temporary name).
  int pending_outputs_in(const std::filesystem::path& folder) const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;  // as waitpid gives it, once ended
  std::filesystem::path out_file_, err_file_;
};

}  // namespace velmora::testing
