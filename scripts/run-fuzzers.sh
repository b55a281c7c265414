#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ into build-fuzz/ (clang, address and
# undefined-behaviour sanitizers), replays every stored input, then fuzzes each
# target for a while. See fuzz/README.md.
#
#   scripts/run-fuzzers.sh [SECONDS] [--update-corpus] [--build-only] [--tree DIR] [TARGET...]
#
#   SECONDS          fuzzing time per target (default 30; 0 only replays)
#   --update-corpus  merge the new interesting inputs of this run into fuzz/corpus/
#   --build-only     only build the targets
#   --tree DIR       take the targets from DIR, a tree configured with ZARNIK_FUZZ=ON
#                    (the sanitize preset's build-sanitize/ is one), built there
#   TARGET           run only these targets (default: all four)
#
# As many targets fuzz at once as there are processors, each for SECONDS.
# Step 1 replays fuzz/regressions/<target>/ and fuzz/corpus/<target>/; every input
# must pass. Step 2 fuzzes with a temporary working corpus (a copy of the stored one,
# with fuzz/corpus/<target>/ read-only as seed), so an ordinary run leaves the
# repository as it was, unless it finds a fault: then the reproducer is written to
# fuzz/regressions/<target>/ and the script fails naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

ALL_TARGETS=(fuzz_entry_lines fuzz_result_decoding fuzz_date_time fuzz_put_message_sequences)
seconds=30
update_corpus=0
build_only=0
tree=""
targets=()
expect_tree=0
for arg in "$@"; do
  if [ "$expect_tree" -eq 1 ]; then tree=$arg; expect_tree=0; continue; fi
  case "$arg" in
    --tree) expect_tree=1 ;;
    --update-corpus) update_corpus=1 ;;
    --build-only) build_only=1 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*|'')
      if [[ " ${ALL_TARGETS[*]} " == *" $arg "* ]]; then targets+=("$arg")
      else echo "run-fuzzers.sh: unknown argument '$arg' (see --help)" >&2; exit 2; fi ;;
    *) seconds=$arg ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=("${ALL_TARGETS[@]}")

./scripts/install-deps.sh

if [ "$expect_tree" -eq 1 ]; then echo "run-fuzzers.sh: --tree needs a folder" >&2; exit 2; fi
if [ -z "$tree" ]; then
  tree=build-fuzz
  echo "== Building the fuzz targets in build-fuzz/"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DZARNIK_FUZZ=ON -DZARNIK_BUILD_PROGRAMS=OFF -DZARNIK_BUILD_TESTS=OFF -DZARNIK_BUILD_BENCH=OFF \
    -DZARNIK_INSTALL=OFF >/dev/null
else
  echo "== Building the fuzz targets in $tree/"
  grep -q '^ZARNIK_FUZZ:BOOL=ON$' "$tree/CMakeCache.txt" 2>/dev/null \
    || { echo "run-fuzzers.sh: $tree is no tree configured with ZARNIK_FUZZ=ON" >&2; exit 2; }
fi
cmake --build "$tree" --target zarnik_fuzzers -j"$(nproc)"
[ "$build_only" -eq 1 ] && exit 0

# Undefined behaviour and leaks end the run as a failure.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
LIMITS=(-rss_limit_mb=2048 -max_len=4096 -timeout=30)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stored_inputs() {  # the regression and corpus files of target $1
  find "fuzz/regressions/$1" "fuzz/corpus/$1" -type f ! -name .gitkeep 2>/dev/null | sort
}

echo "== Replaying stored inputs"
failed=()
for target in "${targets[@]}"; do
  mapfile -t inputs < <(stored_inputs "$target")
  log="$work/$target-replay.log"
  if [ ${#inputs[@]} -eq 0 ]; then echo "   $target: no stored inputs"; continue; fi
  if "$tree/bin/$target" "${LIMITS[@]}" "${inputs[@]}" >"$log" 2>&1; then
    echo "   $target: ${#inputs[@]} inputs pass"
  else
    culprit=$(grep -o 'Running: .*' "$log" | tail -n 1 | cut -d' ' -f2-)
    tail -n 40 "$log" >&2
    echo "!! $target fails on the stored input $culprit" >&2
    echo "   reproduce: $tree/bin/$target $culprit" >&2
    failed+=("$target: $culprit")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: stored inputs that fail (mend the fault, keep the input):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi

[ "$seconds" -eq 0 ] && exit 0
echo "== Fuzzing each target for ${seconds}s, $(nproc) at a time"
# Fuzzes one target; its report goes to $work/<target>.report, a failure to
# $work/<target>.failed.
fuzz_one() {
  local target=$1
  local corpus="$work/$target/corpus" report="$work/$target.report"
  mkdir -p "$corpus" "fuzz/regressions/$target"
  cp fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  local log="$work/$target-fuzz.log"
  if "$tree/bin/$target" "${LIMITS[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$ROOT/fuzz/regressions/$target/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    local stats
    stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    echo "   $target: no fault ($(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$') runs; $stats)" >"$report"
  else
    local artifact
    artifact=$(grep -oE 'Test unit written to .*' "$log" | tail -n 1 | sed 's/^Test unit written to //')
    { grep -vE '^#[0-9]+|NEW_FUNC' "$log" | tail -n 60
      echo "!! $target found a fault; the reproducer is ${artifact:-not written (see the log above)}"
      [ -n "$artifact" ] && echo "   reproduce: $tree/bin/$target ${artifact#"$ROOT"/}"
    } >"$report"
    echo "$target: ${artifact:-no reproducer}" >"$work/$target.failed"
    return 0
  fi
  if [ "$update_corpus" -eq 1 ]; then
    local before
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$tree/bin/$target" "${LIMITS[@]}" -merge=1 "fuzz/corpus/$target" "$corpus" >"$work/$target-merge.log" 2>&1
    echo "   $target: corpus $before -> $(find "fuzz/corpus/$target" -type f | wc -l) files" >>"$report"
  fi
}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
for target in "${targets[@]}"; do
  if [ -f "$work/$target.failed" ]; then
    cat "$work/$target.report" >&2
    failed+=("$(cat "$work/$target.failed")")
  else
    cat "$work/$target.report"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: the fuzzers found faults; mend them and keep the reproducers in fuzz/regressions/:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "== All fuzz targets pass"
