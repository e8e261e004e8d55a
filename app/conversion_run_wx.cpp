// The window's side of a conversion run: the Convert and Cancel buttons, the
// status line and the log viewer. The run's events reach the controls through
// a JobReporter (job_reporter.h).
#include <algorithm>
#include <memory>
#include <system_error>

#include "app/image_converter.h"
#include "app/job_reporter.h"
#include "app/message_box.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"
#include "conversion/conversion_run.h"
#include "conversion/log_viewer_dialog.h"

namespace velmora {

void ImageConverter::relayout() {
  if (controls_panel) {
    controls_panel->FitInside();  // the scrolled area follows the content
    controls_panel->Layout();
  }
  Layout();
}

void ImageConverter::convert_images(wxCommandEvent&) {
  if (!convert_btn->IsEnabled()) return;  // a run is in progress
  if (file_paths->empty()) {
    show_message_box("Please select files to convert.", "Warning", wxOK | wxICON_WARNING, this);
    return;
  }
  if (output_dir.empty()) {
    show_message_box("Please select an output directory.", "Warning", wxOK | wxICON_WARNING, this);
    return;
  }
  // A folder's list was made when the folder was chosen; files in an output
  // folder chosen since then, inside that folder, are earlier outputs and
  // are left out of the run (the list itself stays as shown).
  FileListPtr run_files = file_paths;
  if (input_type->GetSelection() == 0) {
    run_files = std::make_shared<FileList>(without_files_under(
        *file_paths, input_path, output_dir));
    if (run_files->empty()) {
      show_message_box("Please select files to convert.", "Warning", wxOK | wxICON_WARNING, this);
      return;
    }
  }

  JobControls controls;
  controls.output_folder = output_dir;
  controls.target_format = target_format->GetStringSelection().utf8_string();
  controls.quality = quality_slider->GetValue();
  controls.max_files = max_files_spin->GetValue();
  controls.input_base = input_path;
  controls.collision_policy = duplicate_handling->GetStringSelection().utf8_string();
  controls.maintain_structure_checked = maintain_structure->GetValue();

  const std::size_t listed = run_files->size();
  const std::size_t count = files_to_process(listed, controls.max_files);
  if (count < listed) {
    show_message_box(from_utf8(file_limit_message(listed, controls.max_files)), "File Limit",
                     wxOK | wxICON_INFORMATION, this);
  }

  progress->SetRange(std::max<int>(1, static_cast<int>(count)));
  progress->SetValue(0);
  status_label->SetLabelText("Preparing conversion...");
  current_file_label->SetLabelText("");

  // The previous run has posted its last update; its thread is at its end.
  if (conversion_thread.joinable()) conversion_thread.join();
  conversion_log.clear();
  conversion_cancelled = false;

  // The snapshot copies the list before the panel lets go of its records.
  JobSnapshot job = build_job_snapshot(
      *run_files, controls, read_settings(settings.value_or(SettingsRecord::object()), app_data_dir()));
  left_panel->release_records();

  convert_btn->Disable();
  cancel_btn->Show();
  log_button->Hide();
  relayout();
  ui_timer.Start(100);

  try {
    conversion_thread = std::thread(
        [this, job = std::move(job), reporter = JobReporter(*this)]() mutable {
          conversion_worker(job, reporter, conversion_cancelled, conversion_log);
        });
  } catch (const std::system_error& e) {
    ui_timer.Stop();
    convert_btn->Enable();
    cancel_btn->Hide();
    relayout();
    update_status("Ready");
    show_message_box("Could not start the conversion: " + from_utf8(e.what()), "Error",
                     wxOK | wxICON_ERROR, this);
  }
}

void ImageConverter::cancel_conversion(wxCommandEvent&) {
  if (convert_btn->IsEnabled()) return;  // no run in progress
  conversion_cancelled = true;
  poster.post([this] { update_status("Cancelling..."); });
}

void ImageConverter::update_status(const wxString& status_text, const wxString& current_file,
                                   int progress_value, int converted, int skipped, int failed) {
  try {
    status_label->SetLabelText(status_text);
    current_file_label->SetLabelText(current_file.empty() ? wxString()
                                                          : "Processing: " + current_file);
    if (progress_value > 0) progress->SetValue(std::min(progress_value, progress->GetRange()));
    if (converted + skipped + failed > 0) {
      status_label->SetLabelText(
          from_utf8(status_line_text(status_text.utf8_string(), converted, skipped, failed)));
    }
    Refresh();
  } catch (...) {
    // No memory for the text: the line stays as it was until the next update.
  }
}

void ImageConverter::show_log(wxCommandEvent&) {
  wxString text;
  bool first = true;
  for (const std::string& line : conversion_log.lines()) {
    if (!first) text += "\n";
    text += from_utf8(line);
    first = false;
  }
  auto* dialog = new ConversionLogDialog(this, text);
  dialog->ShowModal();
  dialog->Destroy();
}

}  // namespace velmora
