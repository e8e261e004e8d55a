// What the main window knows apart from its widgets, and the rules that
// depend only on it: the chosen input and output, whether a run is in
// progress, what Convert may start, and how long a note holds the status
// line. Plain data without wx, owned and used by the GUI thread; tests drive
// it without a window.
#pragma once

#include <chrono>
#include <filesystem>

#include "discovery/file_list.h"

namespace velmora {

enum class InputMode { Folder = 0, SingleFile = 1 };  // the radio box's entries, in order

// What Convert finds, in the order the user is told.
enum class ConvertCheck {
  Ready,
  RunInProgress,   // Convert does nothing
  NoFiles,         // "Please select files to convert."
  NoOutputFolder,  // "Please select an output directory."
};

class WindowModel {
 public:
  using Clock = std::chrono::steady_clock;
  // How long hold_status keeps the run's progress off the status line.
  static constexpr std::chrono::seconds STATUS_HOLD{3};

  InputMode input_mode = InputMode::Folder;
  // The chosen input and output folder, as their two fields show them
  // (empty when none is chosen).
  std::filesystem::path input_path;
  std::filesystem::path output_dir;

  bool run_in_progress() const { return run_in_progress_; }
  // From Convert until the run's end has been shown.
  void set_run_in_progress(bool running) { run_in_progress_ = running; }

  // Whether Convert may start a run on `listed`, the files the list shows.
  ConvertCheck convert_check(const FileList& listed) const;
  // The files a run converts out of `listed`: in Folder mode those that do
  // not lie in an output folder chosen inside the input folder after the
  // scan (earlier outputs); in Single File mode all.
  FileList run_files(const FileList& listed) const;

  // A note on the status line keeps the run's progress off it until
  // STATUS_HOLD after `now`; the end of a run and Cancel release it at once.
  void hold_status(Clock::time_point now) { status_held_until_ = now + STATUS_HOLD; }
  void release_status() { status_held_until_ = {}; }
  bool status_held(Clock::time_point now) const { return now < status_held_until_; }

 private:
  bool run_in_progress_ = false;
  Clock::time_point status_held_until_{};
};

}  // namespace velmora
