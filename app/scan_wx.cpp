// The window's side of the folder scan: starting the scan thread, and the
// GUI-thread sink that carries the scan's reports to the controls and the
// file list panel.
//
// Every report of a scan thread is posted to the GUI thread through the
// window's poster (so nothing reaches a destroyed window) and carries the
// scan's generation number; a report of a scan that a newer input has
// superseded is dropped when it arrives.
#include <algorithm>
#include <system_error>

#include <wx/app.h>

#include "app/image_converter.h"
#include "app/path_text.h"
#include "browser/file_list_panel.h"

namespace velmora {

// Acts on the window's controls for the current scan; runs on the GUI thread
// only, and only while the window lives (the poster drops calls otherwise).
class WindowScanTarget : public ScanSink {
 public:
  explicit WindowScanTarget(ImageConverter* window) : window_(window) {}

  void set_status(const std::string& text) override { window_->status_label->SetLabelText(from_utf8(text)); }
  void set_detail(const std::string& text) override {
    window_->current_file_label->SetLabelText(from_utf8(text));
  }
  void set_gauge_range(int range) override { window_->progress->SetRange(std::max(1, range)); }
  void set_gauge_value(int value) override {
    window_->progress->SetValue(std::clamp(value, 0, window_->progress->GetRange()));
  }
  void pulse_gauge() override { window_->progress->Pulse(); }
  void add_file(const std::filesystem::path& path, const std::string& relative_folder) override {
    window_->left_panel->add_file(path, relative_folder);
  }
  void render_files() override { window_->left_panel->render_files(); }
  void update_file_paths() override { window_->update_file_paths(); }
  void process_pending_events() override {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
  }

  // Set when a scan starts; cleared by the last call its thread posts.
  bool in_flight = false;

 private:
  ImageConverter* window_;
};

namespace {

DeferredScanSink::PostFn post_through(const GuiPoster& poster) {
  return [poster](std::function<void()> call) { poster.post(std::move(call)); };
}

}  // namespace

void ImageConverter::supersede_scan() {
  scanning_cancelled = true;
  scan_generation->advance();
  // The scan polls its flag at every folder and batch, so it ends promptly.
  if (scanning_thread.joinable()) scanning_thread.join();
  if (scan_target && scan_target->in_flight) {
    // Its closing reports were dropped with the rest: leave the controls as
    // a cancelled scan leaves them.
    scan_target->in_flight = false;
    status_label->SetLabelText("Scanning cancelled");
    current_file_label->SetLabelText("");
    progress->SetRange(100);
    progress->SetValue(0);
  }
}

void ImageConverter::scan_folder_with_progress(const wxString& path) {
  supersede_scan();
  left_panel->clear();
  file_paths = std::make_shared<FileList>();

  if (!scan_target) scan_target = std::make_shared<WindowScanTarget>(this);
  const std::uint64_t generation = scan_generation->advance();
  {
    DeferredScanSink start(post_through(poster), scan_target, scan_generation, generation);
    post_scan_start(start);
  }

  ScanOptions options =
      scan_options_from(read_settings(settings.value_or(SettingsRecord::object()), app_data_dir()));
  // An output folder chosen already is passed over, so that earlier outputs
  // inside the input folder are not listed as inputs (convert_images drops
  // those under an output folder chosen later).
  options.excluded_folder = to_fs_path(output_dir_ctrl->GetValue());
  scanning_cancelled = false;
  scan_target->in_flight = true;

  try {
    scanning_thread = std::thread([this, folder = to_fs_path(path), options, generation,
                                   post = post_through(poster), target = scan_target,
                                   gen = scan_generation] {
      DeferredScanSink sink(post, target, gen, generation);
      scan_folder_worker(folder, options, sink, scanning_cancelled);
      post([target, gen, generation] {
        if (gen->is_current(generation)) target->in_flight = false;
      });
    });
  } catch (const std::system_error& e) {
    scan_target->in_flight = false;
    poster.post([this, generation, error = std::string(e.what())] {
      if (!scan_generation->is_current(generation)) return;
      status_label->SetLabelText("Error scanning: " + from_utf8(error));
      current_file_label->SetLabelText("");
      progress->SetValue(0);
    });
  }
}

}  // namespace velmora
