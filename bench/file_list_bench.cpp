// Times the file list panel on large lists: adding the files, the first
// rendering (which reads every size from disk), a second rendering (sizes
// cached) and clearing. Needs a display; run it under xvfb-run.
//
//   xvfb-run -a build/bench_file_list_bench
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "browser/file_list_panel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall-clock and CPU time of one step; the CPU figure stays meaningful on a
// busy machine.
struct Timer {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_ms();
  std::string lap() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%7.1f ms (cpu %7.1f ms)",
                  std::chrono::duration<double, std::milli>(Clock::now() - wall).count(),
                  cpu_ms() - cpu);
    wall = Clock::now();
    cpu = cpu_ms();
    return buf;
  }
};

struct Listed {
  fs::path path;
  std::string folder;
};

// `files` empty files spread evenly over `folders` folders, nested two deep
// (10 folders below each top-level folder) so intermediate folders appear.
std::vector<Listed> make_tree(const fs::path& root, std::size_t files, std::size_t folders) {
  std::vector<Listed> out;
  out.reserve(files);
  std::vector<std::string> names;
  for (std::size_t f = 0; f < folders; ++f) {
    fs::path rel = fs::path("group" + std::to_string(f / 10)) / ("set" + std::to_string(f % 10));
    fs::create_directories(root / rel);
    names.push_back(rel.string());
  }
  for (std::size_t i = 0; i < files; ++i) {
    const std::string& folder = names[i % folders];
    fs::path p = root / folder / ("IMG_" + std::to_string(files - i) + ".jpg");
    std::ofstream(p).put('x');
    out.push_back({p, folder});
  }
  return out;
}

void run(wxFrame* frame, const fs::path& base, std::size_t files, std::size_t folders) {
  const fs::path root = base / (std::to_string(files) + "-" + std::to_string(folders));
  const auto listed = make_tree(root, files, folders);

  auto* panel = new velmora::FileListPanel(frame, nullptr);
  panel->SetSize(frame->GetClientSize());
  std::printf("%zu files in %zu folders\n", files, folders);

  Timer t;
  panel->clear();
  for (const Listed& l : listed) panel->add_file(l.path, l.folder);
  std::printf("  add_file x %zu      %s\n", files, t.lap().c_str());
  panel->render_files();
  std::printf("  first render        %s  (reads every size)\n", t.lap().c_str());
  panel->render_files();
  std::printf("  second render       %s  (sizes cached)\n", t.lap().c_str());
  panel->clear();
  std::printf("  clear               %s\n", t.lap().c_str());
  std::fflush(stdout);

  panel->Destroy();
  std::error_code ec;
  fs::remove_all(root, ec);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the GUI toolkit (is there a display?)\n");
    return 1;
  }
  std::random_device rd;
  const fs::path base =
      fs::temp_directory_path() / ("velmora-filelist-bench-" + std::to_string(rd()));
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(400, 800));
  frame->Show();
  run(frame, base, 20000, 2000);
  run(frame, base, 100000, 2000);
  frame->Destroy();
  std::error_code ec;
  fs::remove_all(base, ec);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
