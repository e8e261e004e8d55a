#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer + UBSan, in the
# sanitizer build tree build-asan/) and runs each for FUZZ_SECONDS seconds (60 unless set),
# starting from the corpus in fuzz/corpus/<name>/ and any inputs gathered
# by earlier runs in build-asan/corpus/<name>/. A crash, a leak, a
# sanitizer report or a failed check stops that fuzzer and fails the script;
# the input that caused it is kept in build-asan/ as crash-*/leak-*.
# Usage: fuzz/run.sh [name...]   (every fuzz/*.cpp when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/sanitizers/common.sh
source tests/sanitizers/common.sh
SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=$ASAN_BUILD

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

configure_asan_build
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

status=0
for n in "${names[@]}"; do
  work="$BUILD/corpus/$n"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$n" ] && seeds+=("fuzz/corpus/$n")
  echo "== fuzz_$n for ${SECONDS_EACH}s"
  dict=()
  [ -f "fuzz/$n.dict" ] && dict=("-dict=fuzz/$n.dict")
  if ! (cd "$BUILD" && "./fuzz_$n" -max_total_time="$SECONDS_EACH" -timeout=20 \
          -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]/#-dict=/-dict=$ROOT/}" \
          "corpus/$n" "${seeds[@]/#/$ROOT/}" 2>"fuzz_$n.log"); then
    echo "fuzz_$n FAILED (see $BUILD/fuzz_$n.log):"
    grep -E 'ERROR|failed|SUMMARY|Test unit written' "$BUILD/fuzz_$n.log" | head -20 || true
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)|^#[0-9]+.*DONE' "$BUILD/fuzz_$n.log" | tail -3 || true
  fi
done
exit $status
