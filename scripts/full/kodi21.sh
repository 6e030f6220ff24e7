#!/usr/bin/env bash
# usage: scripts/full/kodi21.sh OUT_DIR
# The real-Kodi test (tests/kodi/kodi_test.py: channels, groups, guide, playback at real speed,
# timeshift pause and seek, a refused login, a clean log and exit) on the same zip in Kodi 21,
# the Kodi of a minbase Debian 13 with only Kodi (scripts/debian-system, cached), run chrooted;
# Xvfb, PulseAudio and the stand-in run on this machine; then the same Kodi installs the add-on
# from a repository on loopback and updates it (tests/kodi/kodi_repository_test.py). Uses the
# plain build in OUT_DIR/build.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/full/kodi21.sh OUT_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/full/kodi21.sh OUT_DIR" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$1/build"
[[ -d "$build" ]] || bash "$root/scripts/build" "$build"
system=$(bash "$root/scripts/debian-system" make trixie kodi)
python3 "$root/tests/kodi/kodi_test.py" --build-dir "$build" --kodi-system "$system" \
  --work-dir "$build/tests/kodi/kodi21/kodi_test"
python3 "$root/tests/kodi/kodi_repository_test.py" --build-dir "$build" --kodi-system "$system" \
  --work-dir "$build/tests/kodi/kodi21/kodi_repository"
