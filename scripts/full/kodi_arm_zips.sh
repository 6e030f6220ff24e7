#!/usr/bin/env bash
# usage: scripts/full/kodi_arm_zips.sh OUT_DIR
# The Kodi zips for ARM boxes on machines with nothing but Kodi: cross-builds the aarch64, armhf
# and armhf-t64 zips (scripts/package --kodi --arch, into OUT_DIR/kodi-ARCH), then in a minbase
# Debian 12 (Kodi 20) and a minbase Debian 13 (Kodi 21) of each architecture with only the `kodi`
# package (scripts/debian-system, cached; made under qemu-user-static, the four at once): aarch64
# in both, armhf (32-bit time_t) in Debian 12 and armhf-t64 in Debian 13 (64-bit time_t), the dynamic
# loader there must find every library each library in the zip needs, that Kodi must know the
# zip's platform tag, and that real Kodi, run under qemu-user, must list the stand-in's channels,
# groups and guide through the zip's add-on. The first run makes the four systems (about 7
# minutes, on a machine that reaches the Debian mirror) and the three builds; later runs rebuild
# what changed and check (under a minute).
set -euo pipefail
usage="usage: scripts/full/kodi_arm_zips.sh OUT_DIR"
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "$usage"; exit 0; fi
if (($# != 1)); then echo "$usage" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "$1")
started=$SECONDS

# Making the four systems under qemu takes minutes a core; on a small machine that has none yet
# it would take a 2-core CI run past its time. There the stage says so and leaves the check to a
# run that makes them (ZARVO_ARM_SYSTEMS=make, or a machine of 4 cores or more).
cache=${XDG_CACHE_HOME:-$HOME/.cache}/pvr.zarvo.tv/debian
missing=0
for name in bookworm-arm64-kodi trixie-arm64-kodi bookworm-armhf-kodi trixie-armhf-kodi; do
  [[ -f $cache/$name/.zarvo-system ]] || missing=$((missing + 1))
done
if ((missing > 0 && $(nproc) < 4)) && [[ ${ZARVO_ARM_SYSTEMS:-} != make ]]; then
  echo "kodi_arm_zips: SKIPPED: $missing of the four ARM Debian systems are not made yet, and" \
    "making them on $(nproc) cores would take this run past CI's time; ZARVO_ARM_SYSTEMS=make" \
    "makes them" >&2
  exit 0
fi

# The systems first, in the background: they take longest, and need no build.
declare -A systems=() makers=()
logs=$(mktemp -d /tmp/zarvo-arm.XXXXXX)
trap 'rm -rf "$logs"' EXIT
for arch in arm64 armhf; do
  for release in bookworm trixie; do
    bash "$root/scripts/debian-system" make "$release" kodi "$arch" >"$logs/$release-$arch" 2>&1 &
    makers[$release-$arch]=$!
  done
done

# zip, Debian architecture and release of each check
checks=("aarch64 arm64 bookworm" "aarch64 arm64 trixie" "armhf armhf bookworm" "armhf-t64 armhf trixie")
declare -A zips=()
for arch in aarch64 armhf armhf-t64; do
  zips[$arch]=$(bash "$root/scripts/package" --kodi --arch "$arch" "$out/kodi-$arch" | tail -1)
  echo "kodi_arm_zips: $(basename "${zips[$arch]}") built ($((SECONDS - started)) s)" >&2
done

failed=0
for key in "${!makers[@]}"; do
  if wait "${makers[$key]}"; then
    systems[$key]=$(tail -1 "$logs/$key")
  else
    cat "$logs/$key" >&2
    echo "kodi_arm_zips: FAILED: the Debian system $key could not be made" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "kodi_arm_zips: the four systems are ready ($((SECONDS - started)) s)" >&2

for entry in "${checks[@]}"; do
  read -r arch debian_arch release <<<"$entry"
  zip=${zips[$arch]}
  # Under /tmp, which the systems share.
  unpacked=$(mktemp -d /tmp/zarvo-zip.XXXXXX)
  (cd "$unpacked" && cmake -E tar xf "$zip")
  platform=$(sed -n 's,.*<platform>\(.*\)</platform>.*,\1,p' "$unpacked"/pvr.zarvo.tv/addon.xml)
  system=${systems[$release-$debian_arch]}
  kodi=$(awk '/^Package: kodi-bin$/ {p=1} p && /^Version:/ {print $2; exit}' "$system/var/lib/dpkg/status")
  echo "$(basename "$zip") in minbase Debian $release $debian_arch with only kodi $kodi:"
  report=$(bash "$root/scripts/debian-system" run "$system" -- /bin/sh -c '
    cd "$1" && find . -name "*.so" -o -name "*.so.*" | sort | while read -r lib; do
      echo "$lib"; ldd "$lib" 2>&1 | sed "s/^/  /"
    done' sh "$unpacked") || failed=1
  echo "$report"
  if grep -q -e "not found" -e "not a dynamic" <<<"$report" || ! grep -q "=> /" <<<"$report"; then
    echo "kodi_arm_zips: FAILED: a library in the $arch zip does not load there" >&2
    failed=1
  fi
  binary=$(find "$system/usr/lib" -path "*/kodi/kodi.bin" -print -quit)
  if grep -qaxF "$platform" <(strings -n 5 "$binary"); then
    echo "  Kodi $kodi knows the zip's platform tag $platform"
  else
    echo "kodi_arm_zips: FAILED: Kodi $kodi of $release $debian_arch does not know the platform tag '$platform'" >&2
    failed=1
  fi
  rm -rf "$unpacked"
done
((failed == 0)) || exit 1

# Then real Kodi under qemu-user in each system, the four at once, with the stand-in of the plain
# build in OUT_DIR/build (tests/kodi/kodi_arm_test.py: channels, groups, guide; no playback).
build="$out/build"
[[ -x $build/bin/zarvo-emulator ]] || bash "$root/scripts/build" "$build"
declare -A runs=()
for entry in "${checks[@]}"; do
  read -r arch debian_arch release <<<"$entry"
  key=$release-$debian_arch
  python3 "$root/tests/kodi/kodi_arm_test.py" --build-dir "$build" --zip "${zips[$arch]}" \
    --kodi-system "${systems[$key]}" --work-dir "$out/kodi-$arch/kodi_arm_test/$release" \
    >"$logs/kodi-$key" 2>&1 &
  runs[$key]=$!
done
for key in $(printf '%s\n' "${!runs[@]}" | sort); do
  echo "real Kodi in minbase Debian $key, under qemu-user:"
  wait "${runs[$key]}" || failed=1
  sed 's/^/  /' "$logs/kodi-$key"
done
if ((failed)); then
  echo "kodi_arm_zips: FAILED: an ARM zip does not work in the real Kodi of its system" >&2
  exit 1
fi
echo "kodi_arm_zips: ok, the ARM zips load in Debian 12 and 13 with only Kodi, and work in" \
  "their real Kodi ($((SECONDS - started)) s)" >&2
