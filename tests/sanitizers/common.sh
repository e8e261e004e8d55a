# Settings shared by the sanitizer test run (check.sh) and the fuzzers
# (fuzz/run.sh): both use one clang build tree with AddressSanitizer and
# UndefinedBehaviorSanitizer, instrumented for libFuzzer, so that the core
# library is compiled once for both.
ROOT=$PWD
SUPP=$ROOT/tests/sanitizers
JOBS=${JOBS:-2}
ASAN_BUILD=build-asan

configure_asan_build() {
  # -O1 keeps stack traces exact and compiles much faster than -O3. Ninja
  # builds several named targets in parallel (make builds them one by one).
  cmake -S . -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_SANITIZE="-O1" -DCMAKE_CXX_FLAGS_SANITIZE="-O1" \
    -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON >/dev/null
}

# Full (slow) unwinding on malloc: GTK, GLib and fontconfig are built without
# frame pointers, so fast unwinding loses the frames that name the library
# behind a leak; eight frames reach it and keep the cost down.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=8:check_initialization_order=1:strict_init_order=1:detect_odr_violation=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp:print_suppressions=0"
