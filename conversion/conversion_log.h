// The conversion log: an ordered list of text lines with a cap. Lines past
// the cap are dropped; the earliest lines stay. Safe to use from several
// threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

inline constexpr std::size_t MAX_LOG_SIZE = 500;

class ConversionLog {
 public:
  // Appends `line` while the log holds fewer than MAX_LOG_SIZE lines.
  void append(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() < MAX_LOG_SIZE) lines_.push_back(line);
  }
  // Appends `line` even past the cap: for the one line that says the run's
  // log file could not be written, which must not be lost to the cap.
  void append_past_cap(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  void append_all(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines) {
      if (lines_.size() >= MAX_LOG_SIZE) break;
      lines_.push_back(l);
    }
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velmora
