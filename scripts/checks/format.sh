#!/usr/bin/env bash
# Every C++ file of ours follows .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' \
  | xargs clang-format --dry-run --Werror
