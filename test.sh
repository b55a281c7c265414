#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite:
#   1. build/: the release build (Clang, line tables), everything but the test
#      programs, and the tests of the installed build (label "install"; they install
#      it, build the libraries and an example with the system's c++ as another project
#      would, and make and check the Debian packages);
#   2. build-sanitize/: every suite, built with address and undefined-behaviour
#      sanitizers, leaks reported by LeakSanitizer;
#   3. the libFuzzer targets of build-sanitize/, for a bounded time each.
# Set ZARNIK_FUZZ_SECONDS to change the fuzzing time per target (0 skips it).
#
# The suites run once, in the sanitizer build: it checks all that a run of the
# release build would, and memory and undefined behaviour besides. Most tests wait (on
# timers, on a server at line speed, on a bus), so the suite runs many tests at once,
# and build-sanitize/ is built at low priority while the install tests run. Each tree
# is built once. No compiler cache: with the shared precompiled headers, ccache's
# hashing made a first build a minute slower than none.
set -euo pipefail
cd "$(dirname "$0")"

# Each stage's time (the Debian packages with the first, each tree's build where it
# does not overlap the stage before) and the total, printed as each ends and again at
# the end.
started=$SECONDS
stage_started=$SECONDS
stage_times=()
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
end_stage() {  # name
  local took=$((SECONDS - stage_started))
  stage_times+=("$(printf '%-16s %s' "$1" "$(duration "$took")")")
  echo "--- $1 done in $(duration "$took") ($(duration $((SECONDS - started))) in all)"
  stage_started=$SECONDS
}
print_times() {
  echo "=== Times"
  printf '  %s\n' "${stage_times[@]}"
  printf '  %-16s %s\n' total "$(duration $((SECONDS - started)))"
}
trap print_times EXIT

./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
cores=$(nproc)
test_jobs=$((cores * 4))

run_suite() {  # tree, then ctest arguments
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure -j"$test_jobs" --timeout 600 "$@"
}
# Builds a tree at low priority, so that it takes only what the running suite leaves.
# It runs in a session of its own, so that a failing suite can stop it with its compilers.
build_quietly() {
  setsid nice -n 19 cmake --build "$@" -j"$cores"
}
# Stops a background build and everything it started.
stop_build() {
  kill -- -"$1" 2>/dev/null || kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}


echo "=== build/: the release build and the tests of the installed build"
# Configuring runs on one core: the two trees are configured side by side.
cmake --preset sanitize -G Ninja >/dev/null &
sanitize_configure=$!
cmake --preset default -G Ninja >/dev/null
cmake --build build --target zarnik_all_but_tests -j"$cores"
if ! wait "$sanitize_configure"; then
  echo "Configuring build-sanitize/ failed." >&2
  exit 1
fi

# While they run, build-sanitize/ (the suites and the fuzz targets) is built in the background.
sanitize_log=build-sanitize/build.log
build_quietly build-sanitize >"$sanitize_log" 2>&1 &
sanitize_build=$!
suite_status=0
run_suite build -L install || suite_status=$?
end_stage build/
if [ "$suite_status" -ne 0 ]; then
  stop_build "$sanitize_build"
  echo "The install tests in build/ failed (status $suite_status); stopped there." >&2
  exit "$suite_status"
fi
if ! wait "$sanitize_build"; then
  cat "$sanitize_log" >&2
  echo "The build of build-sanitize/ failed." >&2
  exit 1
fi

echo "=== build-sanitize/: the test suite with address and undefined-behaviour sanitizers"
# ctest starts the tests that took longest first, as its record of earlier runs
# says; a fresh tree has none, and a long suite started last would hold up the
# end. tests/suite-costs.txt (the sanitizer build's times of the suites over 5 s)
# stands in for that record.
costs=build-sanitize/Testing/Temporary/CTestCostData.txt
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/suite-costs.txt "$costs"
fi
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  run_suite build-sanitize || suite_status=$?
end_stage build-sanitize/
if [ "$suite_status" -ne 0 ]; then
  echo "The suite in build-sanitize/ failed (status $suite_status); stopped there." >&2
  exit "$suite_status"
fi

if [ "${ZARNIK_FUZZ_SECONDS:-30}" != 0 ]; then
  echo "=== fuzzing: the libFuzzer targets of build-sanitize/"
  ./scripts/run-fuzzers.sh --tree build-sanitize "${ZARNIK_FUZZ_SECONDS:-30}"
  end_stage fuzzing
fi
