#!/usr/bin/env bash
# Builds every deliverable into build/bin (and the tests into build/tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
deps=$("$here/scripts/deps.sh")
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DDEPS_PREFIX="$deps" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
