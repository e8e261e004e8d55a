// A conversion sink for tests that writes down every event as one line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"

namespace velmora::testing {

// The line RecordingSink writes for run_finished: "finished {total} |
// {converted},{skipped},{failed} | " followed by "cancelled" or the
// completion message ("" after a run that an error stopped).
std::string finished_line(const RunResult& result);

class RecordingSink : public ConversionSink {
 public:
  // "started {total}"; "gauge {done}" for a progress report without a status
  // text, "status {text} | {current file} | {done} | {c},{s},{f}" for one
  // with; finished_line() for the last event. file_finished is not written.
  std::vector<std::string> calls;

  void run_started(int total) override;
  void run_progress(const RunProgress& progress) override;
  void run_finished(const RunResult& result) override;

  // A sleeper that records "sleep {ms}" among the calls instead of waiting.
  Sleeper sleeper();

  // The calls that begin with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const;
};

}  // namespace velmora::testing
