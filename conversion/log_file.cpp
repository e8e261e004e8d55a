#include "conversion/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "conversion/conversion_log.h"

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
                     std::chrono::system_clock::time_point when) {
  try {
    const std::string block = log_file_block(lines, when);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    const char* p = block.data();
    std::size_t left = block.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora
