// The window's side of its background jobs: one adapter that turns the events
// of a conversion run and of a folder scan into the window's steps, in the
// order the window takes them.
//
// A reporter is built on the GUI thread and then used from the job's thread
// only. Each window step is posted to the GUI thread as its own call
// (CallAfter, run in posting order) through the window's GuiPoster, which
// holds the window by a wxWeakRef: a step that arrives after the window has
// closed, or while it is being destroyed, is dropped. A scan's reporter also
// carries the scan's generation: its steps are dropped once a newer scan or
// a change of input has superseded the scan.
#pragma once

#include <cstdint>
#include <memory>

#include "app/gui_post.h"
#include "app/image_converter.h"
#include "conversion/conversion_run.h"
#include "discovery/folder_scan.h"

namespace velmora {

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
  // The gauge alone, or update_status with the status text, the file in hand
  // and the counts.
  void run_progress(const RunProgress& progress) override;
  // Unless the run was cancelled or stopped by an error: the completion
  // message into the status line (gauge at the end, any hold of the line
  // ended) and into a "Complete" box. Then, after every run, the seven restore steps: stop the timer,
  // enable and show Convert, hide Cancel, show "Show Conversion Log", lay the
  // window out, process pending events.
  void run_finished(const RunResult& result) override;

  // ---- a folder scan ----
  // Status line, detail line, gauge range 100 and value 0, then the gauge's
  // moving display until a value is set.
  void scan_started(const ScanProgress& progress) override;
  // Gauge value, status line, detail line: those the report carries.
  void scan_progress(const ScanProgress& progress) override;
  // The files join the file list panel's model; the tree is not touched.
  void files_found(std::span<const FoundFile> batch) override;
  // The GUI thread processes its pending events.
  void scan_pausing() override;
  // Completed: the tree is rebuilt (when the list is complete), gauge 100,
  // the window adopts the panel's list, the status line, an empty detail
  // line. Cancelled: the status line. Failed: the status line and an empty
  // detail line. Then, always, gauge 0, and the scan is no longer in flight.
  void scan_finished(const ScanResult& result) override;

 private:
  // Posts one window step.
  template <typename Step>
  void post(Step step) const;

  // For the scan that started as `generation` of the window's generations.
  JobReporter(ImageConverter& window, std::uint64_t generation);

  GuiPoster poster_;
  ImageConverter* window_;
  std::shared_ptr<const ScanGeneration> generation_;  // null for a run
  std::uint64_t number_ = 0;
};

}  // namespace velmora
