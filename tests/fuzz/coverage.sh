#!/usr/bin/env bash
# How far the log_fuzz corpus reaches into the $LogFile analysis: builds the
# target with clang's source-based coverage (no sanitizers), runs every input
# of the corpus and the seeds once, and lists the functions of the log
# analysis with their calls and covered code regions (the redo handlers first).
# Usage: tests/fuzz/coverage.sh [input folder...]  (default: the corpus and
# seeds of tests/fuzz/run.sh under build/fuzz). Output in build/fuzz/coverage/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
engine="$root/engine"
out="$root/build/fuzz/coverage"
mkdir -p "$out"
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=("$root/build/fuzz/corpus/log_fuzz" "$root/build/fuzz/seeds/log_fuzz")

clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping \
    -include "$here/shim/native_prelude.h" -I"$here/shim" -I"$engine" \
    "$here/log_fuzz.cpp" "$engine"/ntfs/ntfs_{log,record}.cpp "$here/fuzz_device.cpp" \
    "$engine/util/engine_util.cpp" "$engine/util/file_names.cpp" "$engine/found/scan_state.cpp" -o "$out/log_fuzz"
rm -f "$out"/*.profraw
LLVM_PROFILE_FILE="$out/log_fuzz.profraw" "$out/log_fuzz" -runs=0 -max_len=1048576 "${inputs[@]}" 2>&1 | tail -n 1
llvm-profdata-14 merge -sparse -o "$out/log_fuzz.profdata" "$out/log_fuzz.profraw"
llvm-cov-14 export -format=text -instr-profile="$out/log_fuzz.profdata" "$out/log_fuzz" >"$out/log_fuzz.json"
python3 - "$out/log_fuzz.json" "$engine/ntfs/ntfs_log.cpp" <<'PY'
import json, re, subprocess, sys
data, source = json.load(open(sys.argv[1])), sys.argv[2]
rows = []
for f in data['data'][0]['functions']:
    if source not in f['filenames'][0]:
        continue
    name = subprocess.run(['llvm-cxxfilt-14', f['name'].split(':')[-1]], capture_output=True, text=True).stdout.strip()
    name = re.sub(r'\(.*', '', name.replace('(anonymous namespace)::', ''))
    code = [r for r in f['regions'] if r[7] == 0]
    covered = sum(1 for r in code if r[4] > 0)
    rows.append((not name.startswith('dipose_'), name, f['count'], covered, len(code)))
print(f"{'function':48} {'calls':>10} {'regions covered':>16}")
for _, name, calls, covered, total in sorted(rows):
    print(f"{name[:48]:48} {calls:>10} {covered:>8}/{total:<4} {100.0 * covered / max(total, 1):5.1f}%")
PY
