// Program entry of the window program.
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/image_converter.h"
#include "app/start_command.h"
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
    // The command line is read here, before the toolkit starts: --help and
    // --version need no display, and a bad argument is refused before any
    // window opens. The toolkit sees only the program name.
    const velmora::StartCommand command =
        velmora::parse_start_command(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
      case velmora::StartCommand::Action::Help:
        std::cout << velmora::start_usage_text();
        return 0;
      case velmora::StartCommand::Action::Version:
        std::cout << velmora::start_version_text();
        return 0;
      case velmora::StartCommand::Action::UsageError:
        std::cerr << "velmora-image-converter: " << command.error
                  << "\nTry 'velmora-image-converter --help'." << std::endl;
        return 2;
      case velmora::StartCommand::Action::Run:
        break;
    }
    std::filesystem::path input;
    if (!command.input.empty()) {
      std::error_code ec;
      input = std::filesystem::absolute(command.input, ec).lexically_normal();
      if (ec || !std::filesystem::exists(input, ec)) {
        std::cerr << "velmora-image-converter: no such file or folder: " << command.input
                  << std::endl;
        return 2;
      }
      for (const std::string& other : command.ignored)
        std::cerr << "velmora-image-converter: opening only the first path; ignored: " << other
                  << std::endl;
    }

    velmora::imaging::initialize(argv[0]);
    // GTK aborts the process when it has no display to talk to; say so
    // plainly instead.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
      std::cerr
          << "Error starting application:\nno display: neither DISPLAY nor WAYLAND_DISPLAY is set"
          << std::endl;
      return 1;
    }
    // Messages logged while the toolkit starts (an unreachable display, say)
    // go to standard error: there is no window to show them in yet.
    wxLog::SetActiveTarget(new wxLogStderr());
    auto* app = new velmora::ImageConverterApp(input);
    wxApp::SetInstance(app);
    int toolkit_argc = 1;
    char* toolkit_argv[] = {argv[0], nullptr};
    int rc = wxEntry(toolkit_argc, toolkit_argv);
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
