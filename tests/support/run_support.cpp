/*
 * Turns each event of a run into one line of text, kept in `calls` in order of arrival, so that a
 * test can compare a run with a list of strings.
 */
#include "support/run_support.h"

namespace velmora::testing {

std::string finished_line(const RunResult& r) {
  // `completed` is tested first and wins over `cancelled`. Three files with one failure give
  // "finished 3 | 2,0,1 | completed".
  return "finished " + std::to_string(r.total) + " | " + std::to_string(r.converted) + "," +
         std::to_string(r.skipped) + "," + std::to_string(r.failed) + " | " +
         (r.completed   ? "completed"
          : r.cancelled ? "cancelled"
                        : "stopped");
}

void RecordingSink::run_started(int total) { calls.push_back("started " + std::to_string(total)); }

void RecordingSink::file_started(std::size_t index, const std::filesystem::path& file) {
  // Only the file name is kept, so the line does not depend on the test's folder.
  calls.push_back("file " + std::to_string(index) + " " + file.filename().string());
}

void RecordingSink::file_finished(std::size_t index, const std::filesystem::path&, Outcome outcome,
                                  const std::vector<std::string>&) {
  const char* word = outcome == Outcome::Converted ? "converted"
                     : outcome == Outcome::Skipped ? "skipped"
                                                   : "failed";
  calls.push_back("done " + std::to_string(index) + " " + word);
}

void RecordingSink::run_finished(const RunResult& result) {
  calls.push_back(finished_line(result));
}

std::vector<std::string> RecordingSink::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

}  // namespace velmora::testing
