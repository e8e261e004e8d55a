// A stand-in for the run's converter that converts only the files the test
// has let through, by count (the next so many, whichever they are) or by
// name (this file, whatever came before), and holds the run's workers at the
// others, so that what happens during a run is seen while the run is
// certainly in progress, however fast the machine converts, and files finish
// in the order the test chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"
#include "support/slowdown.h"

namespace velmora::testing {

// The gate opens for good when it goes, so that a run still in it (a window
// closed after a failed check) is not kept waiting.
class FileGate {
 public:
  velmora::FileConverter converter() const {
    return [state = state_](const std::filesystem::path& file,
                            const velmora::ConvertOptions& options,
                            std::vector<std::string>& lines) {
      const std::string name = file.filename().string();
      {
        std::unique_lock lock(state->mutex);
        state->held.insert(name);
        state->changed.notify_all();
        state->changed.wait(
            lock, [&] { return state->started < state->allowed || state->released.count(name); });
        if (!state->released.count(name)) ++state->started;
        state->held.erase(name);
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
  // Lets the file of this name through.
  void release(const std::string& name) {
    {
      std::lock_guard lock(state_->mutex);
      state_->released.insert(name);
    }
    state_->changed.notify_all();
  }
  // The names of the files held now.
  std::set<std::string> held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
  }
  // Waits until at least `count` files are held (the run's workers have
  // taken them); false when they are not within a while.
  bool wait_for_held(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(20) * SLOWDOWN,
                                    [&] { return state_->held.size() >= count; });
  }
  ~FileGate() { allow(1 << 20); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;
    int started = 0;
    std::set<std::string> released;
    std::set<std::string> held;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora::testing
