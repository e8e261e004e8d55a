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
  scanning_cancelled = true;
  scan_generation->advance();
  // The scan polls its flag at every folder and batch, so it ends promptly.
  if (scanning_thread.joinable()) scanning_thread.join();
  if (scan_in_flight) {
    // Its closing steps were dropped with the rest: leave the controls as a
    // cancelled scan leaves them.
    scan_in_flight = false;
    status_label->SetLabelText("Scanning cancelled");
    current_file_label->SetLabelText("");
    progress->SetRange(100);
    progress->SetValue(0);
  }
}

void ImageConverter::scan_folder_with_progress(const std::filesystem::path& path) {
  supersede_scan();
  left_panel->clear();
  file_paths = std::make_shared<FileList>();

  const std::uint64_t generation = scan_generation->advance();
  JobReporter reporter(*this, generation);
  post_scan_start(reporter);

  ScanOptions options =
      scan_options_from(read_settings(settings.value_or(SettingsRecord::object()), app_data_dir()));
  // An output folder chosen already is passed over, so that earlier outputs
  // inside the input folder are not listed as inputs (convert_images drops
  // those under an output folder chosen later).
  options.excluded_folder = output_dir;
  scanning_cancelled = false;
  scan_in_flight = true;

  try {
    scanning_thread = std::thread([this, folder = path, options, reporter]() mutable {
      scan_folder_worker(folder, options, reporter, scanning_cancelled);
    });
  } catch (const std::system_error& e) {
    scan_in_flight = false;
    reporter.scan_finished(failed_scan(e.what()));
  }
}

}  // namespace velmora
