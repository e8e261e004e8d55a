/*
 * Formats a run's log lines as one dated text block and appends that block to a file. The whole
 * block is built in memory before the file is opened, so a failure while formatting leaves the
 * file untouched. Failures come back as a reason string, which the caller can turn into a log line
 * of its own with log_file_error_line. Nothing is kept between calls.
 */
#include "conversion/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "conversion/conversion_log.h"
#include "io/file_io.h"

namespace velmora {

std::string format_log_time(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "0000-00-00 00:00:00";
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string log_file_block(const std::vector<std::string>& lines,
                           std::chrono::system_clock::time_point when) {
  const std::string rule(60, '=');
  std::string block;
  // The oldest lines are dropped: with a limit of 500, 620 lines start at index 120. The test
  // comes first because the unsigned subtraction would wrap for a shorter log.
  std::size_t first = lines.size() > MAX_LOG_SIZE ? lines.size() - MAX_LOG_SIZE : 0;
  std::size_t bytes = 3 * 64 + 32;
  for (std::size_t i = first; i < lines.size(); ++i) bytes += lines[i].size() + 1;
  block.reserve(bytes);
  block += "\n";
  block += rule + "\n";
  block += "Conversion Log - " + format_log_time(when) + "\n";
  block += rule + "\n";
  for (std::size_t i = first; i < lines.size(); ++i) {
    block += lines[i];
    block += '\n';
  }
  return block;
}

bool append_log_file(const std::filesystem::path& path, const std::vector<std::string>& lines,
                     std::chrono::system_clock::time_point when, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  try {
    const std::string block = log_file_block(lines, when);
    // O_NONBLOCK: opening a FIFO for writing waits for a reader, and one
    // without a reader fails with ENXIO instead. Whatever is opened must
    // then prove to be a regular file before a byte is written to it.
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd) {
      // Copied at once, before another call can change errno.
      const int err = errno;
      return fail(err == ENXIO ? "not a regular file" : std::strerror(err));
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer holds for the very file written to
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const int write_error = write_all(fd.get(), block.data(), block.size());
    // Closed by hand because some file systems report a failed write only here. When both steps
    // fail, the write's error is the one returned.
    const int close_error = fd.close();
    if (write_error || close_error)
      return fail(std::strerror(write_error ? write_error : close_error));
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

std::string log_file_error_line(const std::filesystem::path& path, const std::string& reason) {
  return "Error writing log file " + path.string() + ": " + reason;
}

}  // namespace velmora
