#include "support/cli_runner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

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
  auto temp_file = [] {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-cli-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    close(fd);
    return std::filesystem::path(name);
  };
  const std::filesystem::path out_file = temp_file();
  const std::filesystem::path err_file = temp_file();
  const std::string program = cli_program().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home_var = "HOME=" + home.string();

  const std::string in_path = streams.input ? streams.input->string() : "/dev/null";
  const std::string out_path = streams.output ? streams.output->string() : out_file.string();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = in_path.empty() ? -1 : open(in_path.c_str(), O_RDONLY);
    const int out = out_path.empty() ? -1 : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if ((in < 0 && !in_path.empty()) || (out < 0 && !out_path.empty()) || err < 0) _exit(127);
    dup2(err, 2);
    // A stream left closed is closed after the others are in place.
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (in < 0) close(0);
    if (out < 0) close(1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    putenv(const_cast<char*>(home_var.c_str()));
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  CliRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = slurp(out_file);
  run.err = slurp(err_file);
  std::error_code ec;
  std::filesystem::remove(out_file, ec);
  std::filesystem::remove(err_file, ec);
  return run;
}

}  // namespace velmora::testing
