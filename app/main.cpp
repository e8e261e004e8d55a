// Program entry of the window program.
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/image_converter.h"
#include "imaging/imaging.h"

namespace {

void print_stack_trace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velmora::imaging::initialize(argv[0]);
    // GTK aborts the process when it has no display to talk to; say so
    // plainly instead.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
      std::cerr << "Error starting application:\nno display: neither DISPLAY nor WAYLAND_DISPLAY is set"
                << std::endl;
      return 1;
    }
    // Messages logged while the toolkit starts (an unreachable display, say)
    // go to standard error: there is no window to show them in yet.
    wxLog::SetActiveTarget(new wxLogStderr());
    wxApp::SetInstance(new velmora::ImageConverterApp());
    int rc = wxEntry(argc, argv);
    return rc == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "Fatal error: " << e.what() << std::endl;
    print_stack_trace();
  } catch (...) {
    std::cerr << "Fatal error: unknown error" << std::endl;
    print_stack_trace();
  }
  return 1;
}
