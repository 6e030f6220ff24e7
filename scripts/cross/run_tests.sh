#!/usr/bin/env bash
# usage: scripts/cross/run_tests.sh i386|armhf OUT_DIR
# A 32-bit build as CI runs it: installs the cross tool chain and the :ARCH libraries if missing,
# cross-builds into OUT_DIR/ARCH, then runs the fact-sheet host (XBMC's 32-bit records and
# helper names) and the quick tests: i386 natively, armhf under qemu-user. Each step's time.
set -euo pipefail
usage="usage: scripts/cross/run_tests.sh i386|armhf OUT_DIR"
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "$usage"; exit 0; fi
if (($# != 2)) || [[ $1 != i386 && $1 != armhf ]]; then echo "$usage" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=$1 out=$2
jobs=$(nproc)

step() {  # step NAME COMMAND...: runs it and says how long it took
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "$arch: $name took $((SECONDS - start)) s" >&2
}

step setup bash -c "bash '$root/scripts/setup' --arch $arch --check 2>/dev/null \
  || bash '$root/scripts/setup' --arch $arch"
step build bash "$root/scripts/build" "$out/$arch" --arch "$arch"
cd "$out/$arch"
step "fact-sheet host test" ctest -j"$jobs" --output-on-failure -R '^FactSheetHostTest\.'
skip=()
if [[ $arch == armhf ]]; then
  echo "$arch: skipped under qemu-user (label noqemu): there posix_spawn does not report a" \
    "program that cannot be run (the child exits with 127 instead), and these cases tell the" \
    "two apart; and a child forked for a tuner worker may hang there before its exec, which the" \
    "gateway does not yet watch for:" >&2
  ctest -N -L noqemu | sed -n 's/^ *Test *#[0-9]*: /  /p' >&2
  skip=(-LE noqemu)
fi
step "quick tests" ctest -j"$jobs" --output-on-failure -L quick ${skip[@]+"${skip[@]}"}
