#!/usr/bin/env bash
# usage: scripts/full/leaks.sh OUT_DIR
# Runs the many-lives test (create, list, guide, tune, switch, close, destroy) under valgrind's
# memcheck: a leak or a memory error fails. ZARVO_LEAK_CYCLES sets the number of lives
# (default 100, about half a minute). Uses the plain build in OUT/build, building it if needed.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/full/leaks.sh OUT_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/full/leaks.sh OUT_DIR" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
build="$out/build"
test_binary="$build/bin/reliability_leaks_test"
[[ -x "$test_binary" ]] || bash "$root/scripts/build" "$build"
log="$out/leaks.valgrind.log"
cycles=${ZARVO_LEAK_CYCLES:-100}
if ! ZARVO_LEAK_CYCLES=$cycles valgrind --leak-check=full --error-exitcode=1 "$test_binary" \
    >"$log" 2>&1; then
  tail -60 "$log" >&2
  echo "leaks: FAILED (see $log)" >&2
  exit 1
fi
echo "leaks: ok, $cycles lives under valgrind, $(grep -o 'in use at exit: .*' "$log")" >&2
