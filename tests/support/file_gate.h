// A stand-in for the run's converter that converts only as many files as
// the test has let through and holds the run at the next one, so that what
// happens during a run is seen while the run is certainly in progress,
// however fast the machine converts.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"

namespace velmora::testing {

// The gate opens for good when it goes, so that a run still in it (a window
// closed after a failed check) is not kept waiting.
class FileGate {
 public:
  velmora::FileConverter converter() const {
    return [state = state_](const std::filesystem::path& file, const velmora::ConvertOptions& options,
                            std::vector<std::string>& lines) {
      {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->started < state->allowed; });
        ++state->started;
      }
      return velmora::convert_file(file, options, lines);
    };
  }
  // Lets `count` more files through.
  void allow(int count) {
    {
      std::lock_guard lock(state_->mutex);
      state_->allowed += count;
    }
    state_->changed.notify_all();
  }
  ~FileGate() { allow(1 << 20); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;
    int started = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora::testing
