// Entry point of the window tests: starts the toolkit, runs every test on the
// GUI thread, then shuts the toolkit down.
#include "gui_support/gui_test.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <glib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "imaging/imaging.h"
#include "support/slowdown.h"

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

std::atomic<int> g_criticals{0};       // every CRITICAL message
std::atomic<int> g_outside_a_test{0};  // those that came while no test ran

std::string field_text(const GLogField& field) {
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string(text)
                          : std::string(text, static_cast<std::size_t>(field.length));
}

// Every GLib and GTK message passes here: a CRITICAL fails the running test
// (outside a test, the program), and all messages are then written as usual.
GLogWriterOutput fail_on_critical(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer) {
  if (level & G_LOG_LEVEL_CRITICAL) {
    std::string domain = "GLib", message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    ++g_criticals;
    if (::testing::UnitTest::GetInstance()->current_test_info())
      ADD_FAILURE() << domain << "-CRITICAL: " << message;
    else
      ++g_outside_a_test;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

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

int critical_messages() { return g_criticals.load(); }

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
  // Before anything can log.
  g_log_set_writer_func(fail_on_critical, nullptr, nullptr);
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
  if (g_outside_a_test > 0) {
    std::fprintf(stderr, "%d CRITICAL message(s) outside the tests\n", g_outside_a_test.load());
    return 1;
  }
  return rc;
}
