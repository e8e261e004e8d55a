/*
 * Turns the reports of a conversion run and a folder scan into steps that run on the window.
 * Reports take one of two routes: post() sends a step per call, for what must not be lost or
 * reordered, while progress is first merged into a shared LatestProgress and reaches
 * post_progress() only when update() or finish() asks for a step. Posted steps hold copies and
 * shared pointers, not the reporter, because they can run after the reporting call has returned.
 * Both closing methods call finish() on the progress before they post their own steps, so no later
 * look at the progress overwrites the closing texts.
 */
#include "app/job_reporter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/message_box.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"

namespace velmora {

// Leaves generation_ null, so a run's steps skip the generation check and a new scan does not drop
// them.
ImageConverter::JobReporter::JobReporter(ImageConverter& window)
    : poster_(window.poster_), window_(&window) {}

ImageConverter::JobReporter::JobReporter(ImageConverter& window, std::uint64_t generation)
    : poster_(window.poster_),
      window_(&window),
      generation_(window.scan_generation_),
      number_(generation) {}

ImageConverter::JobReporter ImageConverter::JobReporter::for_new_scan(ImageConverter& window) {
  // Advancing comes first: from here on is_current() fails for the older scan's number, so its
  // closing step can no longer clear the flag set on the next line.
  const std::uint64_t generation = window.scan_generation_->advance();
  window.scan_in_flight_ = true;
  return JobReporter(window, generation);
}

template <typename Step>
void ImageConverter::JobReporter::post(Step step) const {
  // The poster checks that the window is alive; the generation, that no
  // newer scan has taken its place.
  poster_.post(
      [window = window_, generation = generation_, number = number_, step = std::move(step)] {
        // Checked when the step runs, not when it is posted, so steps already queued are dropped
        // too.
        if (generation && !generation->is_current(number)) return;
        step(*window);
      });
}

template <typename ProgressState, typename ShowFn>
void ImageConverter::JobReporter::post_progress(
    std::shared_ptr<LatestProgress<ProgressState>> latest, ShowFn show) const {
  // Copyable, because it puts a copy of itself into the window's recheck list; the copies share
  // one LatestProgress through the pointer.
  struct Step {
    std::shared_ptr<LatestProgress<ProgressState>> source;
    ShowFn shown_by;
    std::shared_ptr<const ScanGeneration> scan;
    std::uint64_t scan_number;
    void operator()(ImageConverter& w) const {
      // Needed here as well as in post(): a recheck calls this operator directly, perhaps after a
      // newer scan has begun.
      if (scan && !scan->is_current(scan_number)) return;
      shown_by(w, source->take());
      // Example: after a take() at 0 ms, an update at 10 ms posts nothing, and the look at 40 ms
      // finds it unshown and shows it. If nothing has changed by then the chain ends, and the next
      // update posts a step itself.
      w.progress_rechecks_.push_back([step = *this](ImageConverter& window) {
        if (step.source->unshown()) step(window);
      });
      // The look again comes a whole interval after this take(): a timer
      // started for an earlier step could fire before an update that this
      // interval holds back, and no step would show it.
      w.progress_timer_.StartOnce(static_cast<int>(PROGRESS_INTERVAL.count()));
    }
  };
  poster_.post([window = window_, step = Step{std::move(latest), std::move(show), generation_,
                                              number_}] { step(*window); });
}

void ImageConverter::JobReporter::run_started(int total) {
  run_ = RunView{};
  run_.total = total;
  // A run of 0 files still gets a range of 1.
  post([total](ImageConverter& w) { w.ui_.progress->SetRange(std::max(1, total)); });
}

void ImageConverter::JobReporter::show_run_view(ImageConverter& w, const RunView& v) {
  if (!v.reported) return;
  const int done = v.done();
  w.update_status(from_utf8(converting_text(static_cast<std::size_t>(done),
                                            static_cast<std::size_t>(std::max(0, v.total)))),
                  from_utf8(v.in_hand), done, v.converted, v.skipped, v.failed);
}

void ImageConverter::JobReporter::show_run_progress() {
  // Replaces the whole state, as run_ already holds running totals; only this copy is made under
  // the lock.
  if (run_progress_->update([this](RunView& v) { v = run_; }))
    post_progress(run_progress_, &JobReporter::show_run_view);
}

void ImageConverter::JobReporter::run_activity(const RunActivity& activity) {
  run_.reported = true;
  // Assigns the base part alone, so the total set by run_started stays.
  static_cast<OutcomeCounts&>(run_) = activity;
  std::vector<std::filesystem::path> files;
  files.reserve(activity.in_hand.size());
  for (const RunActivity::InHand& f : activity.in_hand) files.push_back(f.file);
  run_.in_hand = files_in_hand_text(files);
  show_run_progress();
}

void ImageConverter::JobReporter::run_finished(const RunResult& r) {
  // The last progress first, then the end of the run at once, whatever the
  // status line holds.
  if (run_progress_->finish()) post_progress(run_progress_, &JobReporter::show_run_view);
  post([](ImageConverter& w) { w.model_.release_status(); });
  // A run that neither completed nor was cancelled gets no closing text or notification, but its
  // controls are still given back below.
  if (r.completed || r.cancelled) {
    const char* status = r.completed ? RUN_COMPLETED_TEXT : RUN_CANCELLED_TEXT;
    post([r, status](ImageConverter& w) {
      w.update_status(status, "", r.done(), r.converted, r.skipped, r.failed);
    });
    // Whether the window is active is asked when this step runs, not when the run ends.
    post([r, status](ImageConverter& w) {
      if (!w.IsActive())
        w.notification_ = show_notification(
            status, from_utf8(run_counts_text(r.converted, r.skipped, r.failed)), &w);
    });
  }
  if (r.completed) {
    // Each step is a call of its own: the steps below run while this modal
    // box is still shown.
    post([message = completion_message(r.converted, r.skipped, r.failed, r.over_max_size)](
             ImageConverter& w) { w.show_completion_box(from_utf8(message)); });
  }
  post([](ImageConverter& w) {
    w.model_.set_run_in_progress(false);
    w.ui_.convert_btn->Enable();
  });
  post([](ImageConverter& w) { w.ui_.convert_btn->Show(); });
  post([](ImageConverter& w) { w.ui_.cancel_btn->Hide(); });
  post([](ImageConverter& w) { w.ui_.log_button->Show(); });
  post([](ImageConverter& w) { w.relayout(); });
}

// Blocks its caller, so it must not run on the GUI thread, which has to run the posted step for an
// answer to come. The question is copied into that step because a cancel can end this call first.
std::optional<ClashReply> ImageConverter::JobReporter::ask_clash(
    const ClashQuestion& question, const std::atomic<bool>& cancelled) {
  auto reply = std::make_shared<ClashReplySlot>();
  std::future<std::optional<ClashReply>> answer = reply->get_future();
  // A step that is dropped (the window has gone) drops the reply with it,
  // which ends the wait below.
  post([question, reply](ImageConverter& w) { w.ask_clash(question, reply); });
  // The flag is read only after a wait that ran out, so an answer that is ready wins over a
  // cancel.
  while (answer.wait_for(CLASH_CANCEL_LOOK) != std::future_status::ready)
    if (cancelled.load()) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void ImageConverter::JobReporter::scan_started() {
  const ScanLines start = scan_start_lines();
  post([text = start.status.value_or("")](ImageConverter& w) {
    w.set_line(w.ui_.status_label, from_utf8(text));
  });
  post([text = start.detail.value_or("")](ImageConverter& w) {
    w.set_line(w.ui_.current_file_label, from_utf8(text));
  });
  post([](ImageConverter& w) { w.ui_.progress->SetRange(100); });
  post([](ImageConverter& w) { w.ui_.progress->SetValue(0); });
  // Comes last, since setting a value would end the moving display.
  post([](ImageConverter& w) { w.ui_.progress->Pulse(); });
}

void ImageConverter::JobReporter::show_scan_lines(const ScanLines& lines) {
  // Merges field by field: if one report brings percent 30 and the next only a detail line, a
  // single step shows both. Overwriting the whole state would lose the 30.
  const bool post_step = scan_progress_->update([&](ScanLines& latest) {
    if (lines.percent) latest.percent = lines.percent;
    if (lines.status) latest.status = lines.status;
    if (lines.detail) latest.detail = lines.detail;
  });
  if (post_step) post_progress(scan_progress_, &JobReporter::show_scan_view);
}

void ImageConverter::JobReporter::show_scan_view(ImageConverter& w, const ScanLines& shown) {
  // A field without a value leaves its control as it is. The percent is held to the gauge's range:
  // 120 with a range of 100 shows 100.
  if (shown.percent)
    w.ui_.progress->SetValue(std::clamp(*shown.percent, 0, w.ui_.progress->GetRange()));
  if (shown.status) w.set_line(w.ui_.status_label, from_utf8(*shown.status));
  if (shown.detail) w.set_line(w.ui_.current_file_label, from_utf8(*shown.detail));
}

void ImageConverter::JobReporter::scan_progress(const ScanProgress& p) {
  show_scan_lines(scan_lines(p));
}

void ImageConverter::JobReporter::files_found(std::span<const FoundFile> batch) {
  // Copies the batch, since the span's memory belongs to the caller and need not outlast this
  // call.
  post([files = std::vector<FoundFile>(batch.begin(), batch.end())](ImageConverter& w) {
    for (const FoundFile& f : files) w.ui_.file_list_panel->add_file(f.path, f.relative_folder);
  });
}

void ImageConverter::JobReporter::scan_finished(const ScanResult& r) {
  // The last progress first.
  if (scan_progress_->finish()) post_progress(scan_progress_, &JobReporter::show_scan_view);
  if (r.outcome == ScanOutcome::Completed) {
    if (r.complete_list) post([](ImageConverter& w) { w.ui_.file_list_panel->render_files(); });
    post([](ImageConverter& w) {
      w.ui_.progress->SetValue(std::min(100, w.ui_.progress->GetRange()));
    });
    // Runs after the steps of files_found, which were posted earlier, so the panel already has the
    // files.
    post([](ImageConverter& w) { w.update_file_paths(); });
  }
  post([text = scan_closing_text(r)](ImageConverter& w) {
    // The note is read as the step runs, joined as "text; note", then cleared so that it shows
    // once.
    w.set_line(w.ui_.status_label,
               from_utf8(text) + (w.scan_note_.empty() ? wxString() : "; " + w.scan_note_));
    w.scan_note_.clear();
  });
  // A cancelled scan keeps its last detail line.
  if (r.outcome != ScanOutcome::Cancelled)
    post([](ImageConverter& w) { w.set_line(w.ui_.current_file_label, ""); });
  // Posted last, so the scan counts as in flight until its other closing steps have run.
  post([](ImageConverter& w) {
    w.ui_.progress->SetValue(0);
    w.scan_in_flight_ = false;
  });
}

}  // namespace velmora
