// A conversion sink for tests that writes down every call as one line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"

namespace velmora::testing {

// The seven steps that end every run, as RecordingSink writes them.
extern const std::vector<std::string> kRestoreSteps;

class RecordingSink : public ConversionSink {
 public:
  std::vector<std::string> calls;

  void set_gauge_range(int range) override;
  void set_gauge_value(int value) override;
  void update_status(const std::string& text, const std::string& current, int progress,
                     int converted, int skipped, int failed) override;
  void message_box(const std::string& text, const std::string& title, MessageKind kind) override;
  void stop_timer() override;
  void enable_convert() override;
  void show_convert() override;
  void hide_cancel() override;
  void show_log_button() override;
  void layout() override;
  void process_pending_events() override;

  // A sleeper that records "sleep {ms}" among the calls instead of waiting.
  Sleeper sleeper();

  // The calls that begin with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const;
};

}  // namespace velmora::testing
