/*
 * Carries job events from a worker thread to the window. Each event is cut into small steps that
 * copy the data they need and are queued for the GUI thread, where they touch the controls in
 * posting order. Scan steps also carry a generation number, compared just before they run, so a
 * superseded scan cannot alter the list or status of its successor. Run steps carry none and
 * depend only on the window being alive.
 */
#include "app/job_reporter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/app.h>

#include "app/message_box.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"

namespace velmora {

// Leaves generation_ null, which makes post skip the generation check for the steps of a run.
ImageConverter::JobReporter::JobReporter(ImageConverter& window)
    : poster_(window.poster_), window_(&window) {}

ImageConverter::JobReporter::JobReporter(ImageConverter& window, std::uint64_t generation)
    : poster_(window.poster_),
      window_(&window),
      generation_(window.scan_generation_),
      number_(generation) {}

// Advancing the counter is what retires the older scan: if 4 was current, this one gets 5, and
// queued steps numbered 4 are dropped when their turn comes.
ImageConverter::JobReporter ImageConverter::JobReporter::for_new_scan(ImageConverter& window) {
  const std::uint64_t generation = window.scan_generation_->advance();
  window.scan_in_flight_ = true;
  return JobReporter(window, generation);
}

// The closure holds its own copies, including a share of the generation counter, so a queued step
// does not depend on the reporter still existing.
template <typename Step>
void ImageConverter::JobReporter::post(Step step) const {
  // The poster checks that the window is alive; the generation, that no
  // newer scan has taken its place.
  poster_.post([window = window_, generation = generation_, number = number_,
                step = std::move(step)] {
    // Tested when the step runs, not when it is posted, because a newer scan may start while it
    // waits in the queue.
    if (generation && !generation->is_current(number)) return;
    step(*window);
  });
}

void ImageConverter::JobReporter::run_started(int total) {
  // An empty run still gets a range of 1, so the gauge never has a zero range.
  post([total](ImageConverter& w) { w.ui_.progress->SetRange(std::max(1, total)); });
}

void ImageConverter::JobReporter::run_progress(const RunProgress& p) {
  if (!p.status) {
    post([done = p.done](ImageConverter& w) {
      // Clamped to the current range: 12 done with a range of 10 shows as 10.
      w.ui_.progress->SetValue(std::clamp(done, 0, w.ui_.progress->GetRange()));
    });
    return;
  }
  post([p](ImageConverter& w) {
    w.update_status(from_utf8(*p.status), from_utf8(p.current_file), p.done, p.converted,
                    p.skipped, p.failed);
  });
}

void ImageConverter::JobReporter::run_finished(const RunResult& r) {
  // The end of the run is shown at once, whatever the status line holds.
  post([](ImageConverter& w) { w.status_held_until_ = {}; });
  if (!r.completion_message.empty()) {
    post([r](ImageConverter& w) {
      w.update_status(from_utf8(r.completion_message), "", r.total, r.converted, r.skipped,
                      r.failed);
    });
    // Each step is a call of its own: the restore steps below run while this
    // modal box is still shown.
    post([message = r.completion_message](ImageConverter& w) {
      show_message_box(from_utf8(message), "Complete", wxOK | wxICON_INFORMATION, &w);
    });
  }
  post([](ImageConverter& w) { w.ui_timer_.Stop(); });
  post([](ImageConverter& w) { w.ui_.convert_btn->Enable(); });
  post([](ImageConverter& w) { w.ui_.convert_btn->Show(); });
  post([](ImageConverter& w) { w.ui_.cancel_btn->Hide(); });
  post([](ImageConverter& w) { w.ui_.log_button->Show(); });
  post([](ImageConverter& w) { w.relayout(); });
  post([](ImageConverter&) {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
  });
}

void ImageConverter::JobReporter::scan_started(const ScanProgress& p) {
  // A missing text becomes an empty one here, which wipes what the previous job left on the line;
  // scan_progress instead leaves a line alone when its text is missing.
  post([text = p.status.value_or("")](ImageConverter& w) {
    w.set_line(w.ui_.status_label, from_utf8(text));
  });
  post([text = p.detail.value_or("")](ImageConverter& w) {
    w.set_line(w.ui_.current_file_label, from_utf8(text));
  });
  post([](ImageConverter& w) { w.ui_.progress->SetRange(100); });
  post([](ImageConverter& w) { w.ui_.progress->SetValue(0); });
  post([](ImageConverter& w) { w.ui_.progress->Pulse(); });
}

void ImageConverter::JobReporter::scan_progress(const ScanProgress& p) {
  if (p.percent) {
    post([value = *p.percent](ImageConverter& w) {
      w.ui_.progress->SetValue(std::clamp(value, 0, w.ui_.progress->GetRange()));
    });
  }
  if (p.status) {
    post([text = *p.status](ImageConverter& w) {
      w.set_line(w.ui_.status_label, from_utf8(text));
    });
  }
  if (p.detail) {
    post([text = *p.detail](ImageConverter& w) {
      w.set_line(w.ui_.current_file_label, from_utf8(text));
    });
  }
}

void ImageConverter::JobReporter::files_found(std::span<const FoundFile> batch) {
  // The span only views the caller's storage, which may be reused before the GUI thread gets here,
  // so the step takes a copy of the batch.
  post([files = std::vector<FoundFile>(batch.begin(), batch.end())](ImageConverter& w) {
    for (const FoundFile& f : files) w.ui_.file_list_panel->add_file(f.path, f.relative_folder);
  });
}

void ImageConverter::JobReporter::scan_pausing() {
  post([](ImageConverter&) {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
  });
}

void ImageConverter::JobReporter::scan_finished(const ScanResult& r) {
  if (r.outcome == ScanOutcome::Completed) {
    // Batches posted earlier by files_found have been added by the time this runs, and the tree is
    // rebuilt before update_file_paths takes its turn.
    if (r.complete_list) post([](ImageConverter& w) { w.ui_.file_list_panel->render_files(); });
    post([](ImageConverter& w) {
      w.ui_.progress->SetValue(std::min(100, w.ui_.progress->GetRange()));
    });
    post([](ImageConverter& w) { w.update_file_paths(); });
  }
  post([text = r.status](ImageConverter& w) {
    // A status of "Done" with a note of "2 skipped" reads "Done; 2 skipped". The note is then
    // cleared so that it cannot show up under a later scan.
    w.set_line(w.ui_.status_label,
               from_utf8(text) + (w.scan_note_.empty() ? wxString() : "; " + w.scan_note_));
    w.scan_note_.clear();
  });
  if (r.outcome != ScanOutcome::Cancelled)
    post([](ImageConverter& w) { w.set_line(w.ui_.current_file_label, ""); });
  // A superseded scan never gets this far, so it cannot clear the in-flight mark that belongs to
  // the newer scan.
  post([](ImageConverter& w) {
    w.ui_.progress->SetValue(0);
    w.scan_in_flight_ = false;
  });
}

}  // namespace velmora
