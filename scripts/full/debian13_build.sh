#!/usr/bin/env bash
# usage: scripts/full/debian13_build.sh OUT_DIR
# The project builds and passes its quick tests on Debian 13 as well (GCC 14, cpp-httplib 0.18,
# Kodi 21's headers): inside a Debian 13 system with the build's packages (scripts/debian-system,
# cached; a copy apart from the Kodi-only one), into OUT_DIR/debian13.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/full/debian13_build.sh OUT_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/full/debian13_build.sh OUT_DIR" >&2; exit 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
system=$(bash "$root/scripts/debian-system" make trixie build)
echo "debian13_build: $(chroot "$system" g++ --version | head -1), cpp-httplib" \
  "$(chroot "$system" dpkg-query -W -f '${Version}' libcpp-httplib-dev)" >&2
# What scripts/setup fetched from the npm registry (mpegts.js, which the build embeds), at the same
# path inside.
npm_cache=${XDG_CACHE_HOME:-$HOME/.cache}/pvr.zarvo.tv/npm
bash "$root/scripts/setup" --build --check 2>/dev/null || bash "$root/scripts/setup" --build
bash "$root/scripts/debian-system" run "$system" --share "$root" --share "$out" --share "$npm_cache" -- \
  env -C "$root" JOBS="${JOBS:-$(nproc)}" bash -c '
    set -e
    bash scripts/build "$1"
    cd "$1" && ctest -j"$(nproc)" -L quick --output-on-failure' sh "$out/debian13"
