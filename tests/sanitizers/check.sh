#!/usr/bin/env bash
# Builds the program and its tests with sanitizers and runs the tests:
#   asan - AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer, the
#          whole test suite, in build-asan/
#   tsan - ThreadSanitizer, the tests of the threaded parts (folder scan,
#          conversion run, main window, faults), in build-tsan/
# Usage: tests/sanitizers/check.sh [asan] [tsan]    (both when none is named)
# Any sanitizer report fails the test that produced it, and so this script.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
SUPP=$ROOT/tests/sanitizers
JOBS=${JOBS:-2}
# ctest labels (one per test program) of the tests run under ThreadSanitizer.
TSAN_LABELS=${TSAN_LABELS:-'^(scan_.*|run_.*|.*_run_.*|window_.*|spine_test|faults_.*)$'}

# Every executable of the build except benchmarks and fuzzers: the test
# programs, and the programs the tests start.
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' |
    grep -v '[./]' | grep -Ev '^(all|clean|depend|edit_cache|rebuild_cache|install|install/.*|list_install_components|test|app_icon|velmora_core|velmora_gui|velmora_test_support|bench_.*|fuzz_.*)$'
}

configure() {  # dir, sanitizers
  # -O1 keeps stack traces exact and compiles much faster than -O3.
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_C_FLAGS_SANITIZE="-O1" -DCMAKE_CXX_FLAGS_SANITIZE="-O1" \
    -DVELMORA_SANITIZE="$2" >/dev/null
}

run_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite (build-asan)"
  configure build-asan address,undefined
  # shellcheck disable=SC2046
  cmake --build build-asan -j "$JOBS" --target $(test_targets build-asan)
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=1"
  export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp"
  (cd build-asan && ctest --output-on-failure -j "$JOBS")
}

run_tsan() {
  echo "== ThreadSanitizer: scan, run, window and fault tests (build-tsan)"
  configure build-tsan thread
  local targets
  targets=$(test_targets build-tsan | grep -E "${TSAN_LABELS}" || true)
  if [ -z "$targets" ]; then echo "no threaded tests found"; return 1; fi
  # shellcheck disable=SC2086
  cmake --build build-tsan -j "$JOBS" --target $targets
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp:print_suppressions=0"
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
