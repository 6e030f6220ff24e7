#!/usr/bin/env bash
# usage: scripts/checks/format.sh [BUILD_DIR]
# Every C++ file of ours follows .clang-format (BUILD_DIR, which the test run passes, is unused).
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/checks/format.sh [BUILD_DIR]"; exit 0; fi
if (($# > 1)); then echo "usage: scripts/checks/format.sh [BUILD_DIR]" >&2; exit 2; fi
cd "$(dirname "$0")/../.."
git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' \
  | xargs clang-format --dry-run --Werror
