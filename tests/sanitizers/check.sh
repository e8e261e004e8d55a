#!/usr/bin/env bash
# Builds the program and its tests with sanitizers and runs the tests:
#   asan - AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer, the
#          whole test suite, in build-asan/ (shared with the fuzzers)
#   tsan - ThreadSanitizer, the tests of the threaded parts (folder scan,
#          conversion run, main window, faults, the reducer's source thread),
#          in build-tsan/
# Usage: tests/sanitizers/check.sh [asan] [tsan]    (both when none is named)
# Any sanitizer report fails the test that produced it, and so this script.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tests/sanitizers/common.sh
source tests/sanitizers/common.sh
# ctest labels (one per test program) of the tests run under ThreadSanitizer.
TSAN_LABELS=${TSAN_LABELS:-'^(scan_.*|run_.*|window_.*|spine_test|faults_.*|badinput_window_test|lanczos_reducer_test)$'}

# The test programs (one per tests/core/*_test.cpp and tests/gui/*_test.cpp) and the
# programs the tests start; benchmarks and fuzzers are not needed.
test_targets() {
  local f
  for f in tests/core/*_test.cpp tests/gui/*_test.cpp; do basename "$f" .cpp; done
  echo velmora-image-converter
  echo velmora-convert
}

run_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite ($ASAN_BUILD)"
  configure_asan_build
  # shellcheck disable=SC2046
  cmake --build "$ASAN_BUILD" -j "$JOBS" --target $(test_targets)
  (cd "$ASAN_BUILD" && ctest --output-on-failure -j "$JOBS")
}

run_tsan() {
  echo "== ThreadSanitizer: scan, run, window and fault tests (build-tsan)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_C_FLAGS_SANITIZE="-O1" -DCMAKE_CXX_FLAGS_SANITIZE="-O1" \
    -DVELMORA_SANITIZE=thread >/dev/null
  local targets
  targets=$(test_targets | grep -E "${TSAN_LABELS}" || true)
  if [ -z "$targets" ]; then echo "no threaded tests found"; return 1; fi
  # The window's run test starts velmora-convert beside the window's run.
  # shellcheck disable=SC2086
  cmake --build build-tsan -j "$JOBS" --target $targets velmora-convert
  (cd build-tsan && ctest --output-on-failure -j "$JOBS" -L "$TSAN_LABELS")
}

modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(asan tsan)
for m in "${modes[@]}"; do
  case "$m" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown mode: $m" >&2; exit 2 ;;
  esac
done
