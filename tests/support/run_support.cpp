/*
 * Writes run events as strings into a single vector in order of arrival, so pauses from the
 * sleeper sit between the progress lines they separate.
 */
#include "support/run_support.h"

namespace velmora::testing {

std::string finished_line(const RunResult& r) {
  return "finished " + std::to_string(r.total) + " | " + std::to_string(r.converted) + "," +
         std::to_string(r.skipped) + "," + std::to_string(r.failed) + " | " +
         (r.cancelled ? std::string("cancelled") : r.completion_message);
}

void RecordingSink::run_started(int total) { calls.push_back("started " + std::to_string(total)); }

void RecordingSink::run_progress(const RunProgress& p) {
  // A report without a status drops its counts and file name; a status that is present but empty
  // still gives the full line.
  if (!p.status) {
    calls.push_back("gauge " + std::to_string(p.done));
    return;
  }
  calls.push_back("status " + *p.status + " | " + p.current_file + " | " + std::to_string(p.done) +
                  " | " + std::to_string(p.converted) + "," + std::to_string(p.skipped) + "," +
                  std::to_string(p.failed));
}

void RecordingSink::run_finished(const RunResult& result) { calls.push_back(finished_line(result)); }

Sleeper RecordingSink::sleeper() {
  // Captures the sink by pointer, so the sink must outlive the sleeper.
  return [this](std::chrono::milliseconds ms) {
    calls.push_back("sleep " + std::to_string(ms.count()));
  };
}

std::vector<std::string> RecordingSink::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  // An empty prefix matches every call.
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

}  // namespace velmora::testing
