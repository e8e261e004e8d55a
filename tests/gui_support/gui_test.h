// Helpers for tests that open real windows. The test program's main starts a
// wxApp (under Xvfb) before any test runs.
#pragma once

#include <chrono>
#include <functional>

namespace velmora::testing {

// Runs the GUI event loop (posted calls, GTK events, timers) for about `ms`
// milliseconds.
void pump_events(int ms = 50);

// Runs the event loop until `done` holds or `timeout_ms` has passed; returns
// whether `done` held.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);

// How many CRITICAL messages GTK and GLib have logged so far. Each one also
// fails the test that was running when it came (or, outside any test, the
// test program): a CRITICAL is a fault of the program, such as a negative
// size handed to GTK.
int critical_messages();

}  // namespace velmora::testing
