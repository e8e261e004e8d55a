// The window's conversion run against the headless converter: converts the
// same folder of small images with `velmora-convert -j 1` and through the
// main window (Convert clicked, run to the end), and prints both times and
// how often the window's event loop got to run during the run (the longest
// gap between ticks of a 50 ms timer). Run it under a display, e.g. xvfb-run -a
// build/bench_window_run.
//
// Usage: bench_window_run [files|FOLDER] [format] [workers]   (defaults: 2000 JPEG 1)
// A FOLDER is converted as it is (16 photographs, say) instead of the made
// images; with several workers the window's settings and velmora-convert's
// -j ask for as many.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <vips/vips8>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/image_converter.h"
#include "app/message_box.h"
#include "imaging/imaging.h"
#include "settings/settings_store.h"
#include "tests/gui_support/window_internals.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int g_files = 2000;
std::string g_format = "JPEG";
int g_workers = 1;
fs::path g_folder;  // the folder converted: made, or given
fs::path g_root;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Small photo-like images: a ramp with noise, 128 x 128, JPEG and PNG.
void make_corpus(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    vips::VImage ramp = vips::VImage::xyz(128, 128)[0] * (1.0 + i % 5) / 2.0;
    vips::VImage noise =
        vips::VImage::gaussnoise(128, 128, vips::VImage::option()->set("sigma", 20.0));
    vips::VImage rgb =
        vips::VImage::bandjoin({ramp + noise, ramp, noise + 100.0}).cast(VIPS_FORMAT_UCHAR);
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.%s", i, i % 3 == 2 ? "png" : "jpg");
    rgb.write_to_file((folder / name).c_str());
  }
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    velmora::set_message_box_hook([](const velmora::MessageBoxCall&) { return wxOK; });
    window_ = new velmora::ImageConverter();
    window_->Show();
    CallAfter([this] { start(); });
    return true;
  }

 private:
  void start() {
    if (!window_->settings_record().has_value()) {  // deferred start-up not done yet
      CallAfter([this] { start(); });
      return;
    }
    wxRadioBox* input_type = velmora::testing::controls_of(window_).input_type;
    input_type->SetSelection(0);  // "Folder", as a click on it chooses it
    wxCommandEvent chosen(wxEVT_RADIOBOX, input_type->GetId());
    chosen.SetInt(0);
    chosen.SetEventObject(input_type);
    input_type->ProcessWindowEvent(chosen);
    window_->use_input_path(g_folder);
    poll_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_poll(); });
    poll_.Start(10);
    ticks_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      const auto now = Clock::now();
      if (running_)
        max_gap_ = std::max(max_gap_, std::chrono::duration<double>(now - last_tick_).count());
      last_tick_ = now;
    });
    ticks_.Start(50);
  }

  void on_poll() {
    if (!started_) {
      if (!velmora::testing::controls_of(window_).status_label->GetLabelText().StartsWith(
              "Ready - "))
        return;
      window_->use_output_dir(g_root / "out-window");
      velmora::testing::controls_of(window_).target_format->SetStringSelection(g_format);
      velmora::testing::controls_of(window_).max_files_spin->SetValue(10000);
      started_ = true;
      running_ = true;
      last_tick_ = Clock::now();
      begin_ = Clock::now();
      wxCommandEvent click(wxEVT_BUTTON,
                           velmora::testing::controls_of(window_).convert_btn->GetId());
      click.SetEventObject(velmora::testing::controls_of(window_).convert_btn);
      velmora::testing::controls_of(window_).convert_btn->ProcessWindowEvent(click);
      return;
    }
    if (running_ && velmora::testing::controls_of(window_).convert_btn->IsEnabled() &&
        !velmora::testing::controls_of(window_).cancel_btn->IsShown()) {
      running_ = false;
      seconds_ = seconds_since(begin_);
      status_ = velmora::testing::controls_of(window_).status_label->GetLabelText().utf8_string();
      poll_.Stop();
      ticks_.Stop();
      window_->Close(true);
    }
  }

 public:
  double seconds_ = 0;
  double max_gap_ = 0;
  std::string status_;

 private:
  velmora::ImageConverter* window_ = nullptr;
  wxTimer poll_, ticks_;
  bool started_ = false, running_ = false;
  Clock::time_point begin_, last_tick_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) g_format = argv[2];
  if (argc > 3) g_workers = std::max(1, std::atoi(argv[3]));
  velmora::imaging::initialize(argv[0]);
  g_root = fs::temp_directory_path() / ("velmora-window-bench-" + std::to_string(getpid()));
  std::error_code is_folder;
  if (argc > 1 && fs::is_directory(argv[1], is_folder)) {
    g_folder = fs::absolute(argv[1]);
    g_files =
        static_cast<int>(std::distance(fs::directory_iterator(g_folder), fs::directory_iterator()));
  } else {
    if (argc > 1) g_files = std::max(1, std::atoi(argv[1]));
    g_folder = g_root / "in";
    std::printf("making %d images of 128 x 128 ...\n", g_files);
    make_corpus(g_folder, g_files);
  }

  // A fresh data folder: one conversion thread, no batch limit in the way.
  velmora::set_app_data_dir(g_root / "data");
  fs::create_directories(g_root / "data");
  std::ofstream(g_root / "data" / "settings.json")
      << "{\"max_batch_files\": 10000, \"enable_multithreading\": "
      << (g_workers > 1 ? "true" : "false") << ", \"thread_count\": " << g_workers << "}";

  const fs::path cli = fs::path(argv[0]).parent_path() / "velmora-convert";
  const std::string command = "'" + cli.string() + "' -f " + g_format + " -j " +
                              std::to_string(g_workers) + " -o '" + (g_root / "out-cli").string() +
                              "' --no-settings --quiet '" + g_folder.string() + "'";
  const auto cli_start = Clock::now();
  const int rc = std::system(command.c_str());
  const double cli_seconds = seconds_since(cli_start);

  auto* app = new BenchApp;
  wxApp::SetInstance(app);
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  if (!wxEntryStart(wx_argc, wx_argv)) {
    std::fprintf(stderr, "cannot start the GUI toolkit (is there a display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxTheApp->OnRun();
  const double window_seconds = app->seconds_;
  const double max_gap = app->max_gap_;
  const std::string status = app->status_;
  wxTheApp->OnExit();
  wxEntryCleanup();

  std::printf("files: %d -> %s\n", g_files, g_format.c_str());
  std::printf("velmora-convert -j %d:        %7.2f s%s\n", g_workers, cli_seconds,
              rc == 0 ? "" : "  (FAILED)");
  std::printf("window run:                  %7.2f s  = %.2f x velmora-convert\n", window_seconds,
              window_seconds / cli_seconds);
  std::printf("longest gap between 50 ms ticks of the window's event loop: %.0f ms\n",
              max_gap * 1000);
  std::printf("status line at the end: %s\n", status.c_str());
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
