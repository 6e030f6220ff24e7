#!/usr/bin/env bash
# The Windows loader shim stays buildable: compile it with the MinGW cross compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -c xbmc/dlfcn_win32.cpp -o "$1/dlfcn_win32.o"
