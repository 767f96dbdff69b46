#!/usr/bin/env bash
# Builds the carving fuzz target natively with clang (libFuzzer, ASan, UBSan),
# which mingw lacks. Usage: build.sh [output]; then run it on a corpus folder,
# e.g. the carving fixtures: ./carving_fuzz -max_len=65536 build/fixtures/carving_a
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engine="$here/../../../engine"
out=${1:-$here/carving_fuzz}
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/shim" -I"$engine" \
  "$here/carving_fuzz.cpp" "$engine"/carving/*.cpp "$engine"/carving/decoders/*.cpp -o "$out"
