#!/usr/bin/env bash
# usage: scripts/checks/exports.sh BUILD_DIR
# The add-on exports exactly its ten entry points.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/checks/exports.sh BUILD_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/checks/exports.sh BUILD_DIR" >&2; exit 2; fi
lib="$1/pvr.zarvo.tv/libXBMC_Zarvo.TV.so"
expected="ADDON_Announce ADDON_Create ADDON_Destroy ADDON_FreeSettings ADDON_GetSettings ADDON_GetStatus ADDON_HasSettings ADDON_SetSetting ADDON_Stop get_addon"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVWiu]$/ {print $3}' | sed 's/@.*//' | sort | xargs)
if [[ "$actual" != "$expected" ]]; then
  echo "exports: expected: $expected" >&2
  echo "exports: actual:   $actual" >&2
  exit 1
fi
