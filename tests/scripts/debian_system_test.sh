#!/usr/bin/env bash
# scripts/debian-system with a debootstrap that records where it ran and then fails: a stale
# .part left by an interrupted run is removed before it, and it runs in a mount namespace of its
# own (so mounts it makes inside go with it when it is killed). Needs root (unshare).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "needs root: skipped"; exit 77; }
command -v unshare >/dev/null || { echo "no unshare: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/cache/pvr.zarvo.tv/debian/bookworm-kodi.part"
# What an interrupted run left behind.
echo junk >"$work/cache/pvr.zarvo.tv/debian/bookworm-kodi.part/junk"
cat >"$work/bin/debootstrap" <<'STUB'
#!/usr/bin/env bash
target=$3
{
  echo "mnt $(readlink /proc/self/ns/mnt)"
  if [[ -e $target/junk ]]; then echo "junk present"; else echo "junk gone"; fi
} >"$RECORD"
exit 1
STUB
chmod 755 "$work/bin/debootstrap"

status=0
PATH="$work/bin:$PATH" RECORD="$work/record" XDG_CACHE_HOME="$work/cache" \
  bash "$root/scripts/debian-system" make bookworm kodi >/dev/null 2>"$work/err" || status=$?
fail=0
[[ $status -ne 0 ]] || { echo "FAIL: a failed debootstrap did not fail the make"; fail=1; }
[[ -f $work/record ]] || { echo "FAIL: debootstrap did not run"; cat "$work/err"; exit 1; }
grep -qx "junk gone" "$work/record" || { echo "FAIL: the stale .part was built on"; fail=1; }
ours="mnt $(readlink /proc/self/ns/mnt)"
grep -q '^mnt ' "$work/record" && ! grep -qxF "$ours" "$work/record" \
  || { echo "FAIL: debootstrap ran in this machine's mount namespace"; fail=1; }

[[ $fail -eq 0 ]] && echo ok
exit $fail
