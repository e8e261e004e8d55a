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

}  // namespace velmora::testing
