// The window's side of its background jobs: one adapter that turns the facts
// a conversion run and a folder scan report into the window's texts and
// steps, in the order the window takes them.
//
// A reporter is built on the GUI thread and then used from the job's thread
// only. Steps that must all happen in order (the start and end of a job, the
// files a scan found) are posted to the GUI thread as calls of their own
// (CallAfter, run in posting order). Progress is coalesced: the reporter
// keeps only the latest state of the job (LatestProgress) and posts a step
// that shows it only when no such step is waiting already and
// PROGRESS_INTERVAL has passed since the last one was shown; what comes
// within the interval is shown when it has passed (the window's progress
// timer looks again then). So the GUI thread shows at most one update per
// interval however fast the job reports, its event loop is never flooded,
// and the job never waits for the window. Every step goes through
// the window's GuiPoster, which holds the window by a wxWeakRef: a step that
// arrives after the window has closed, or while it is being destroyed, is
// dropped. A scan's reporter also carries the scan's generation: its steps
// are dropped once a newer scan or a change of input has superseded the scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/gui_post.h"
#include "app/image_converter.h"
#include "app/job_texts.h"
#include "conversion/conversion_run.h"
#include "discovery/folder_scan.h"

namespace velmora {

// How often the window shows a job's progress at most: 25 times a second.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{40};

// How often a worker that waits for the answer to a clash looks at the
// run's cancel flag. The window answers a question it withdraws itself;
// this is for one whose answer it can no longer give.
inline constexpr std::chrono::milliseconds CLASH_CANCEL_LOOK{20};

// The latest progress of a job, handed from the job's thread to the GUI
// thread. Thread-safe.
template <typename State>
class LatestProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // Job thread: changes the state with change(State&). Returns whether the
  // caller is to post a step that shows it: true when no such step is
  // waiting and PROGRESS_INTERVAL has passed since the last take(); from
  // then on one is taken to wait until take().
  template <typename Change>
  bool update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
    changed_ = true;
    if (waiting_ || Clock::now() < next_post_) return false;
    waiting_ = true;
    return true;
  }
  // GUI thread: the state to show, which is cleared; an update after
  // PROGRESS_INTERVAL posts again.
  State take() {
    std::lock_guard lock(mutex_);
    waiting_ = false;
    changed_ = false;
    next_post_ = Clock::now() + PROGRESS_INTERVAL;
    return std::exchange(state_, State{});
  }
  // GUI thread: a change came since take(), no step that shows it waits,
  // and the job has not finished.
  bool unshown() {
    std::lock_guard lock(mutex_);
    return !finished_ && changed_ && !waiting_;
  }
  // Job thread, as the job ends: no step looks again from now on. Returns
  // whether the caller is to post one last step that shows the latest state
  // (a change came that no step shows yet).
  bool finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (!changed_ || waiting_) return false;
    waiting_ = true;
    return true;
  }

 private:
  std::mutex mutex_;
  State state_{};
  bool waiting_ = false;
  bool changed_ = false;
  bool finished_ = false;
  Clock::time_point next_post_{};
};

class ImageConverter::JobReporter final : public ConversionSink, public ScanSink {
 public:
  // For a conversion run.
  explicit JobReporter(ImageConverter& window);
  // For a new scan (GUI thread): makes a new scan generation of the window
  // current, so that the steps of older scans are dropped from now on, and
  // marks a scan in flight until this one's closing steps have run.
  static JobReporter for_new_scan(ImageConverter& window);

  // ---- a conversion run ----
  // The gauge's range.
  void run_started(int total) override;
  // The latest of these is shown through update_status: "Converting...
  // ({done}/{total})" with the counts of the files finished so far, in
  // whatever order they finished, the gauge at that many, and "Processing:"
  // with the files the workers hold.
  void run_activity(const RunActivity& activity) override;
  // A completed run: "Conversion completed" and the counts in the status
  // line (gauge at the end, any hold of the line ended), then the "Complete"
  // box with its "Open Output Folder" and "Show Log" buttons. A cancelled
  // one: "Conversion cancelled" with the counts. A desktop notification says
  // either when the window is not the active one. Then, after every run,
  // the controls are given back: the Convert button enabled and shown,
  // Cancel hidden, "Show Conversion Log" shown, the window laid out; each as
  // a step of its own, so they run while the box is still shown.
  void run_finished(const RunResult& result) override;
  // On the worker's thread: posts the question to the window, which shows
  // it, and waits for the answer; gives up (nullopt) once the run is
  // cancelled, or when the window is gone.
  std::optional<ClashReply> ask_clash(const ClashQuestion& question,
                                      const std::atomic<bool>& cancelled) override;

  // ---- a folder scan ----
  // Posted by the starter on the GUI thread before the scan's thread runs:
  // the status and detail lines of scan_start_lines, gauge range 100 and
  // value 0, then the gauge's moving display until a value is set.
  void scan_started();
  // The gauge value, status line and detail line of scan_lines(progress),
  // those it carries; the latest of each is shown.
  void scan_progress(const ScanProgress& progress) override;
  // The files join the file list panel's model; the tree is not touched.
  void files_found(std::span<const FoundFile> batch) override;
  // Completed: the tree is rebuilt (when the list is complete), gauge 100,
  // the window adopts the panel's list, the status line, an empty detail
  // line. Cancelled: the status line. Failed: the status line and an empty
  // detail line. Then, always, gauge 0, and the scan is no longer in flight.
  void scan_finished(const ScanResult& result) override;

 private:
  // Where a run stands, as the window shows it.
  struct RunView : OutcomeCounts {
    bool reported = false;  // nothing to show before the first report
    int total = 0;
    std::string in_hand;  // files_in_hand_text of the files in hand
  };

  // Posts one window step.
  template <typename Step>
  void post(Step step) const;
  // Posts the step that takes the latest state from `latest` and shows it
  // with show(window, state); it has the window look again once
  // PROGRESS_INTERVAL has passed, for what came meanwhile.
  template <typename ProgressState, typename ShowFn>
  void post_progress(std::shared_ptr<LatestProgress<ProgressState>> latest, ShowFn show) const;
  // Posts the step that shows the latest run or scan progress, unless one
  // is waiting already.
  void show_run_progress();
  void show_scan_lines(const ScanLines& lines);
  // What those steps show (GUI thread).
  static void show_run_view(ImageConverter& w, const RunView& v);
  static void show_scan_view(ImageConverter& w, const ScanLines& shown);

  // For the scan that started as `generation` of the window's generations.
  JobReporter(ImageConverter& window, std::uint64_t generation);

  GuiPoster poster_;
  ImageConverter* window_;
  std::shared_ptr<const ScanGeneration> generation_;  // null for a run
  std::uint64_t number_ = 0;
  RunView run_;  // the job thread's own count
  std::shared_ptr<LatestProgress<RunView>> run_progress_ =
      std::make_shared<LatestProgress<RunView>>();
  std::shared_ptr<LatestProgress<ScanLines>> scan_progress_ =
      std::make_shared<LatestProgress<ScanLines>>();
};

}  // namespace velmora
