// The window's side of the folder scan: starting the scan thread, and
// superseding a scan that a new input has made obsolete. The scan's events
// reach the controls and the file list panel through a JobReporter
// (job_reporter.h), bound to the scan's generation.
#include <system_error>

#include "app/image_converter.h"
#include "app/job_reporter.h"
#include "browser/file_list_panel.h"

namespace velmora {

void ImageConverter::supersede_scan() {
  scanning_cancelled_ = true;
  scan_generation_->advance();
  // The scan polls its flag at every folder and batch, so it ends promptly.
  if (scanning_thread_.joinable()) scanning_thread_.join();
  if (scan_in_flight_) {
    // Its closing steps were dropped with the rest: leave the controls as a
    // cancelled scan leaves them.
    scan_in_flight_ = false;
    set_line(ui_.status_label, "Scanning cancelled");
    set_line(ui_.current_file_label, "");
    ui_.progress->SetRange(100);
    ui_.progress->SetValue(0);
  }
}

void ImageConverter::scan_folder_with_progress(const std::filesystem::path& path) {
  supersede_scan();
  scan_note_.clear();
  ui_.file_list_panel->clear();
  update_file_paths();

  ScanOptions options = scan_options_from(
      read_settings(settings_.value_or(SettingsRecord::object()), app_data_dir()));
  // An output folder chosen already is passed over, so that earlier outputs
  // inside the input folder are not listed as inputs (convert_images drops
  // those under an output folder chosen later).
  options.excluded_folder = model_.output_dir;

  JobReporter reporter = JobReporter::for_new_scan(*this);
  reporter.scan_started();
  scanning_cancelled_ = false;

  try {
    scanning_thread_ = std::thread([this, folder = path, options, reporter]() mutable {
      scan_folder_worker(folder, options, reporter, scanning_cancelled_);
    });
  } catch (const std::system_error& e) {
    scan_in_flight_ = false;
    reporter.scan_finished(failed_scan(e.what()));
  }
}

}  // namespace velmora
