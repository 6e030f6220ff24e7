#!/usr/bin/env bash
# usage: scripts/full/kodi_zip_libraries.sh OUT_DIR
# The Kodi zip on machines with nothing but Kodi: in a minbase Debian 12 (Kodi 20) and a minbase
# Debian 13 (Kodi 21) with only the `kodi` package (scripts/debian-system, cached), `ldd` of every
# library in the zip must find everything. Uses the plain build in OUT_DIR/build (its kodi-zip).
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/full/kodi_zip_libraries.sh OUT_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/full/kodi_zip_libraries.sh OUT_DIR" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$1/build"
[[ -d "$build" ]] || bash "$root/scripts/build" "$build"
cmake --build "$build" --target kodi-zip >/dev/null
zips=("$build"/pvr.zarvo.tv-*-kodi20-21-linux-*.zip)
[[ -f ${zips[0]} ]] || { echo "kodi_zip_libraries: no Kodi zip in $build" >&2; exit 1; }
zip=${zips[-1]}
# Under /tmp, which the systems share.
unpacked=$(mktemp -d /tmp/zarvo-zip.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
failed=0
for release in bookworm trixie; do
  system=$(bash "$root/scripts/debian-system" make "$release" kodi)
  kodi=$(chroot "$system" dpkg-query -W -f '${Version}' kodi-bin)
  echo "$(basename "$zip") in minbase Debian $release with only kodi $kodi:"
  report=$(bash "$root/scripts/debian-system" run "$system" -- /bin/sh -c '
    cd "$1" && find . -name "*.so" -o -name "*.so.*" | sort | while read -r lib; do
      echo "$lib"; ldd "$lib" 2>&1 | sed "s/^/  /"
    done' sh "$unpacked") || failed=1
  echo "$report"
  if grep -q -e "not found" -e "not a dynamic" <<<"$report"; then
    failed=1
  fi
done
if ((failed)); then
  echo "kodi_zip_libraries: FAILED: a library in the zip needs what Kodi does not bring" >&2
  exit 1
fi
echo "kodi_zip_libraries: ok, every library in the zip loads on both" >&2
