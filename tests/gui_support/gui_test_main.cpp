// Entry point of the window tests: starts the toolkit, runs every test on the
// GUI thread, then shuts the toolkit down.
#include "gui_support/gui_test.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <thread>

#include "imaging/imaging.h"
#include "support/slowdown.h"

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

namespace velmora::testing {

void pump_events(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (wxTheApp) {
      wxTheApp->ProcessPendingEvents();
      wxTheApp->Yield(true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms) * SLOWDOWN;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    pump_events(5);
  }
  return done();
}

}  // namespace velmora::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmora::imaging::initialize(argv[0]);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "cannot start the GUI toolkit (is there a display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  // An event loop must exist for CallAfter and Yield to work outside MainLoop.
  wxEventLoop loop;
  wxEventLoopBase::SetActive(&loop);
  wxLog::SetLogLevel(wxLOG_Error);
  int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
