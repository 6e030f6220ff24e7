#!/usr/bin/env bash
# usage: scripts/full/fuzz.sh OUT_DIR
# Builds the reply fuzzers with clang (libFuzzer + ASan + UBSan) and runs each for a bounded
# time (FUZZ_SECONDS, default 60). Any crash, sanitizer report or escaping exception fails.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/full/fuzz.sh OUT_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/full/fuzz.sh OUT_DIR" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ bash "$root/scripts/build" "$out/fuzz" -DZARVO_SANITIZE=fuzz -DBUILD_TESTING=OFF
run_one() {  # run_one TARGET: one fuzzer for the bounded time, its verdict on stderr
  local target=$1 function=${1##*/fuzz_}
  local corpus="$out/fuzz/corpus/$function" log="$out/fuzz/$function.log"
  mkdir -p "$corpus"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
      "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/fuzz/$function-" "$corpus" "$root/fuzz/corpus/$function" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz $function: FAILED (see $log)" >&2
    return 1
  fi
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz $function: ok, $runs executions in ${seconds}s" >&2
}

# The targets are independent: run them side by side.
echo "fuzzing every reply for ${seconds}s..." >&2
pids=()
for target in "$out"/fuzz/fuzz/fuzz_*; do
  run_one "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
