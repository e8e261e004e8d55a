#include "support/run_support.h"

namespace velmora::testing {

const std::vector<std::string> kRestoreSteps = {
    "stop_timer", "enable_convert", "show_convert", "hide_cancel",
    "show_log_button", "layout", "process_pending_events"};

void RecordingSink::set_gauge_range(int range) {
  calls.push_back("range " + std::to_string(range));
}
void RecordingSink::set_gauge_value(int value) {
  calls.push_back("gauge " + std::to_string(value));
}
void RecordingSink::update_status(const std::string& text, const std::string& current,
                                  int progress, int converted, int skipped, int failed) {
  calls.push_back("status " + text + " | " + current + " | " + std::to_string(progress) + " | " +
                  std::to_string(converted) + "," + std::to_string(skipped) + "," +
                  std::to_string(failed));
}
void RecordingSink::message_box(const std::string& text, const std::string& title,
                                MessageKind kind) {
  const char* k = kind == MessageKind::Information ? "info"
                  : kind == MessageKind::Warning   ? "warning"
                                                   : "error";
  calls.push_back("box " + title + " | " + text + " | " + k);
}
void RecordingSink::stop_timer() { calls.push_back("stop_timer"); }
void RecordingSink::enable_convert() { calls.push_back("enable_convert"); }
void RecordingSink::show_convert() { calls.push_back("show_convert"); }
void RecordingSink::hide_cancel() { calls.push_back("hide_cancel"); }
void RecordingSink::show_log_button() { calls.push_back("show_log_button"); }
void RecordingSink::layout() { calls.push_back("layout"); }
void RecordingSink::process_pending_events() { calls.push_back("process_pending_events"); }

Sleeper RecordingSink::sleeper() {
  return [this](std::chrono::milliseconds ms) {
    calls.push_back("sleep " + std::to_string(ms.count()));
  };
}

std::vector<std::string> RecordingSink::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

}  // namespace velmora::testing
