// A conversion sink for tests that writes down every event as one line.
#pragma once

#include <string>
#include <vector>

#include "conversion/conversion_run.h"

namespace velmora::testing {

// The line RecordingSink writes for run_finished: "finished {total} |
// {converted},{skipped},{failed} | " followed by "completed", "cancelled" or
// "stopped" (an error stopped the run).
std::string finished_line(const RunResult& result);

class RecordingSink : public ConversionSink {
 public:
  // "started {total}"; "file {index} {name}" when a file starts, "done
  // {index} {converted|skipped|failed}" when it has finished;
  // finished_line() for the last event.
  std::vector<std::string> calls;

  void run_started(int total) override;
  void file_started(std::size_t index, const std::filesystem::path& file) override;
  void file_finished(std::size_t index, const std::filesystem::path& file, Outcome outcome,
                     const std::vector<std::string>& lines) override;
  void run_finished(const RunResult& result) override;

  // The calls that begin with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const;
};

}  // namespace velmora::testing
