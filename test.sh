#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite:
#   1. the suite, built into build/ (Release with debug info);
#   2. the same suite built with address and undefined-behaviour sanitizers
#      (build-sanitize/), leaks reported by LeakSanitizer;
#   3. the libFuzzer targets for a bounded time each (build-fuzz/).
# Set ZARNIK_FUZZ_SECONDS to change the fuzzing time per target (0 skips it).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
run_suite() {
  ctest --test-dir "$1" --output-on-failure -j2 --timeout 600
}

echo "=== build/: the test suite"
cmake --preset default -G Ninja >/dev/null
cmake --build build
run_suite build

echo "=== build-sanitize/: the test suite with address and undefined-behaviour sanitizers"
cmake --preset sanitize -G Ninja >/dev/null
cmake --build build-sanitize
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  run_suite build-sanitize

if [ "${ZARNIK_FUZZ_SECONDS:-30}" != 0 ]; then
  echo "=== build-fuzz/: libFuzzer targets"
  ./scripts/run-fuzzers.sh "${ZARNIK_FUZZ_SECONDS:-30}"
fi
