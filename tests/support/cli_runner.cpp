/*
 * Starts the command-line program in a forked child with redirected streams, and lets a test stop,
 * resume, kill or collect it. The constructor makes the capture files and forks; wait() reaps the
 * child and reads those files back. Whichever method reaps the child sets ended_, after which the
 * others send no signal, since its process number may by then belong to another process. The
 * destructor removes the capture files, so results must be collected before it.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "io/output_file.h"

namespace velmora::testing {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::filesystem::path cli_program() {
  return std::filesystem::path(VELMORA_BINARY_DIR) / "velmora-convert";
}

CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& home,
               const std::filesystem::path& cwd, const CliStreams& streams) {
  return CliProcess(args, home, cwd, streams).wait();
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::filesystem::path& home,
                       const std::filesystem::path& cwd, const CliStreams& streams) {
  auto temp_file = [] {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-cli-XXXXXX").string();
    const int fd = mkstemp(name.data());
    // mkstemp creates the file as it fills in the name, which keeps the name reserved until the
    // child reopens it by path.
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    close(fd);
    return std::filesystem::path(name);
  };
  out_file_ = temp_file();
  err_file_ = temp_file();
  const std::string program = cli_program().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home_var = "HOME=" + home.string();

  // An unset stream takes its default here, while a path set but empty stays empty and tells the
  // child to close that stream.
  const std::string in_path = streams.input ? streams.input->string() : "/dev/null";
  const std::string out_path = streams.output ? streams.output->string() : out_file_.string();
  const std::string err_path = err_file_.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = in_path.empty() ? -1 : open(in_path.c_str(), O_RDONLY);
    const int out =
        out_path.empty() ? -1 : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if ((in < 0 && !in_path.empty()) || (out < 0 && !out_path.empty()) || err < 0) _exit(127);
    dup2(err, 2);
    // A stream left closed is closed after the others are in place.
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (in < 0) close(0);
    if (out < 0) close(1);
    // The folder changes only after the streams are opened, so relative stream paths are resolved
    // against the test's own working folder.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    putenv(const_cast<char*>(home_var.c_str()));
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and buffered output copied from the test process; the test
    // sees status 127.
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  if (!ended_) kill();
  std::error_code ec;
  std::filesystem::remove(out_file_, ec);
  std::filesystem::remove(err_file_, ec);
}

bool CliProcess::stop_when(const std::function<bool()>& condition) {
  while (!ended_) {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      ended_ = true;
      status_ = wstatus;
      return false;
    }
    // A cheap look while it runs; only when that finds the moment is the
    // program stopped and looked at again.
    if (condition()) {
      ::kill(pid_, SIGSTOP);
      // The signal takes effect some time after it is sent, so the stop is awaited before the
      // condition is checked again; WUNTRACED makes waitpid report it.
      while (waitpid(pid_, &wstatus, WUNTRACED) < 0) {
      }
      if (!WIFSTOPPED(wstatus)) {
        ended_ = true;
        status_ = wstatus;
        return false;
      }
      // The program is left stopped here, until resume(), wait() or kill().
      if (condition()) return true;
      ::kill(pid_, SIGCONT);
    }
    // How often to look: a poll of the condition, not a time the test
    // depends on.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void CliProcess::resume() {
  if (!ended_) ::kill(pid_, SIGCONT);
}

void CliProcess::kill() {
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0) {
  }
  ended_ = true;
}

CliRun CliProcess::wait() {
  if (!ended_) {
    // A program left stopped by stop_when would not end by itself.
    resume();
    while (waitpid(pid_, &status_, 0) < 0) {
    }
    ended_ = true;
  }
  CliRun run;
  // An exit with 3 gives 3; an end by SIGKILL gives -1.
  run.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  run.out = slurp(out_file_);
  run.err = slurp(err_file_);
  return run;
}

int CliProcess::pending_outputs_in(const std::filesystem::path& folder) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The links in /proc hold resolved paths, so a folder reached through a symbolic link must be
  // resolved before comparing.
  const fs::path where = fs::weakly_canonical(folder, ec);
  int pending = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || target.parent_path() != where) continue;
    const std::string name = target.filename().string();
    // Linux adds this suffix to the link of an open file that has no name.
    const std::string unnamed = " (deleted)";
    const bool no_name = name.size() > unnamed.size() && name.ends_with(unnamed);
    if (no_name || is_temporary_name(name)) ++pending;
  }
  return pending;
}

}  // namespace velmora::testing
