#!/usr/bin/env bash
# usage: scripts/checks/windows_shim.sh BUILD_DIR
# The Windows loader shim stays buildable: compile it with the MinGW cross compiler.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then echo "usage: scripts/checks/windows_shim.sh BUILD_DIR"; exit 0; fi
if (($# != 1)); then echo "usage: scripts/checks/windows_shim.sh BUILD_DIR" >&2; exit 2; fi
cd "$(dirname "$0")/../.."
x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -c xbmc/dlfcn_win32.cpp -o "$1/dlfcn_win32.o"
