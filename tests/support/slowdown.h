// How many times slower than a plain build the code under test runs. The
// sanitizer builds define VELMORA_TEST_SLOWDOWN, so that the tests' deadlines
// stretch with them and the longest fault loops take fewer samples.
#pragma once

#ifndef VELMORA_TEST_SLOWDOWN
#define VELMORA_TEST_SLOWDOWN 1
#endif

namespace velmora::testing {

inline constexpr int SLOWDOWN = VELMORA_TEST_SLOWDOWN;

// The number of moments a fault loop tries: all of them in plain and
// AddressSanitizer builds, a third under ThreadSanitizer, where one whole run
// takes ten times as long and a race needs no particular moment to show.
constexpr int moments(int plain) { return SLOWDOWN >= 10 ? (plain + 2) / 3 : plain; }

}  // namespace velmora::testing
