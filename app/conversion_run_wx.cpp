// The window's side of a conversion run: the Convert and Cancel buttons, the
// status line and the log viewer. The run's events reach the controls through
// a JobReporter (job_reporter.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <system_error>

#include "app/file_manager.h"
#include "app/image_converter.h"
#include "app/job_reporter.h"
#include "app/job_texts.h"
#include "app/message_box.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"
#include "conversion/clash_dialog.h"
#include "conversion/conversion_run.h"
#include "conversion/log_viewer_dialog.h"

namespace velmora {

void ImageConverter::set_line(wxStaticText* line, const wxString& text) {
  if (line->GetLabelText() == text) return;
  line->SetLabelText(text);
  // A text longer than the line ends in "..."; the tooltip shows it whole.
  line->SetToolTip(text);
  // The detail line takes room beside the status line only while it has a
  // text; the status line takes the whole width otherwise.
  if (line == ui_.current_file_label && line->IsShown() == text.empty()) {
    line->Show(!text.empty());
    ui_.action_bar->Layout();
  }
}

void ImageConverter::relayout() {
  ui_.action_bar->Layout();
  Layout();
}

void ImageConverter::convert_images(wxCommandEvent&) {
  switch (model_.convert_check(*file_paths_)) {
    case ConvertCheck::Ready:
      break;
    case ConvertCheck::RunInProgress:
      return;
    case ConvertCheck::NoFiles:
      show_message_box("Please select files to convert.", "Warning", wxOK | wxICON_WARNING, this);
      return;
    case ConvertCheck::NoOutputFolder:
      show_message_box("Please select an output directory.", "Warning", wxOK | wxICON_WARNING,
                       this);
      return;
  }
  // A folder's list was made when the folder was chosen; files in an output
  // folder chosen since then, inside that folder, are earlier outputs and
  // are left out of the run (the list itself stays as shown).
  FileListPtr run_files = file_paths_;
  if (model_.input_mode == InputMode::Folder) {
    run_files = std::make_shared<FileList>(model_.run_files(*file_paths_));
    if (run_files->empty()) {
      show_message_box("Please select files to convert.", "Warning", wxOK | wxICON_WARNING, this);
      return;
    }
  }

  std::string pattern_error;
  JobControls job_controls;
  job_controls.overrides.recipe = chosen_recipe(&pattern_error);
  if (!pattern_error.empty()) {
    show_message_box(from_utf8(pattern_error), "Name Pattern", wxOK | wxICON_WARNING, this);
    return;
  }
  run_output_dir_ = model_.output_dir;
  job_controls.output_folder = model_.output_dir;
  job_controls.max_files = ui_.max_files_spin->GetValue();
  job_controls.input_base = model_.input_path;

  const std::size_t listed = run_files->size();
  const std::size_t count = files_to_process(listed, job_controls.max_files);
  if (count < listed) {
    show_message_box(from_utf8(file_limit_message(listed, job_controls.max_files)), "File Limit",
                     wxOK | wxICON_INFORMATION, this);
  }

  ui_.progress->SetRange(std::max<int>(1, static_cast<int>(count)));
  ui_.progress->SetValue(0);
  set_line(ui_.status_label, "Preparing conversion...");
  set_line(ui_.current_file_label, "");

  // The previous run has posted its last update; its thread is at its end.
  if (conversion_thread_.joinable()) conversion_thread_.join();
  conversion_log_.clear();
  conversion_cancelled_ = false;

  // The snapshot copies the list before the panel lets go of its records.
  JobSnapshot job = build_job_snapshot(
      *run_files, job_controls,
      read_settings(settings_.value_or(SettingsRecord::object()), app_data_dir()));
  // In Single File mode every listed file is its own input (several come
  // from a drop): each output goes straight into the output folder, and a
  // source counts as inside its own folder.
  if (model_.input_mode == InputMode::SingleFile) {
    job.input_bases.assign(job.files.begin(), job.files.end());
    job.base_index.resize(job.files.size());
    for (std::size_t i = 0; i < job.files.size(); ++i)
      job.base_index[i] = static_cast<std::uint32_t>(i);
  }
  ui_.file_list_panel->release_records();

  show_run_in_progress();

  try {
    conversion_thread_ = std::thread([this, job = std::move(job), reporter = JobReporter(*this),
                                      convert = file_converter_]() mutable {
      conversion_worker(job, reporter, conversion_cancelled_, conversion_log_, convert);
    });
  } catch (const std::system_error& e) {
    model_.set_run_in_progress(false);
    ui_.convert_btn->Enable();
    ui_.cancel_btn->Hide();
    relayout();
    update_status("Ready");
    show_message_box("Could not start the conversion: " + from_utf8(e.what()), "Error",
                     wxOK | wxICON_ERROR, this);
  }
}

void ImageConverter::show_run_in_progress() {
  model_.set_run_in_progress(true);
  ui_.convert_btn->Disable();
  ui_.cancel_btn->Show();
  ui_.log_button->Hide();
  relayout();
}

void ImageConverter::cancel_conversion(wxCommandEvent&) {
  if (!model_.run_in_progress()) return;
  conversion_cancelled_ = true;
  model_.release_status();
  poster_.post([this] { update_status("Cancelling..."); });
  // A question the run waits for is withdrawn: the run skips its file and
  // ends, its last steps posted after the one above.
  answer_clash(std::nullopt);
}

void ImageConverter::ask_clash(const ClashQuestion& question,
                               std::shared_ptr<ClashReplySlot> reply) {
  // A question asked just before Cancel is not shown.
  if (conversion_cancelled_) {
    reply->set_value(std::nullopt);
    return;
  }
  // The run asks one question at a time: none is open here.
  answer_clash(std::nullopt);
  clash_reply_ = std::move(reply);
  auto* prompt = new ClashDialog(this, from_utf8(clash_question_text(question)),
                                 [this](const ClashReply& answer) { answer_clash(answer); });
  clash_prompt_ = prompt;
  prompt->Show();
}

void ImageConverter::answer_clash(const std::optional<ClashReply>& answer) {
  if (clash_reply_) {
    clash_reply_->set_value(answer);
    clash_reply_.reset();
  }
  if (ClashDialog* prompt = clash_prompt_) prompt->Destroy();
  clash_prompt_ = nullptr;
}

void ImageConverter::hold_status(const wxString& text) {
  set_line(ui_.status_label, text);
  model_.hold_status(WindowModel::Clock::now());
}

void ImageConverter::update_status(const wxString& status_text, const wxString& current_file,
                                   int progress_value, int converted, int skipped, int failed) {
  try {
    const bool counted = converted + skipped + failed > 0;
    if (!model_.status_held(WindowModel::Clock::now()))
      set_line(ui_.status_label, counted ? from_utf8(status_line_text(status_text.utf8_string(),
                                                                      converted, skipped, failed))
                                         : status_text);
    set_line(ui_.current_file_label,
             current_file.empty() ? wxString() : "Processing: " + current_file);
    if (progress_value > 0)
      ui_.progress->SetValue(std::min(progress_value, ui_.progress->GetRange()));
    Refresh();
  } catch (...) {
    // No memory for the text: the line stays as it was until the next update.
  }
}

void ImageConverter::show_completion_box(const wxString& message) {
  const int answer = show_choice_box(message, "Complete",
                                     wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_INFORMATION,
                                     "Open Output Folder", "Show Log", "OK", this);
  if (answer == wxYES) {
    if (!open_in_file_manager(run_output_dir_))
      show_message_box(
          "The file manager could not be started for " + display_text(run_output_dir_) + ".",
          "Error", wxOK | wxICON_ERROR, this);
  } else if (answer == wxNO) {
    wxCommandEvent none;
    show_log(none);
  }
}

void ImageConverter::show_log(wxCommandEvent&) {
  wxString text;
  bool first = true;
  for (const std::string& line : conversion_log_.lines()) {
    if (!first) text += "\n";
    text += from_utf8(line);
    first = false;
  }
  auto* dialog = new ConversionLogDialog(this, text);
  dialog->ShowModal();
  dialog->Destroy();
}

}  // namespace velmora
