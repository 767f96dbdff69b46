#!/bin/bash
# run.sh [--dll PATH] DIR IMAGE [INDEX]: scans partition entry INDEX (default
# 0) of DIR/IMAGE through build/bench/recover_all.exe (with the build's
# delver.dll, or the one at PATH), recovers every name of DIR/truth.tsv (and
# the "$"-first form a deleted short FAT name takes) into DIR/out, and
# compares the bytes with DIR/src (compare.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dll=()
if [ "${1:-}" = --dll ]; then
    dll=(--dll "Z:$(realpath "$2" | sed 's|/|\\|g')"); shift 2
fi
dir=$(cd "$1" && pwd); image=$2; index=${3:-0}
source "$root/scripts/wine-env.sh"
prepare_wine_prefix
export LC_ALL=zh_CN.UTF-8
win() { echo "Z:${1//\//\\}"; }
tail -n +2 "$dir/truth.tsv" | cut -f1 | sed 'p;s/^./$/' > "$dir/names.lst"
rm -rf "$dir/out"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
wine "$root/build/bench/recover_all.exe" "${dll[@]}" --images "$(win "$dir/$image")" scan "$index" "$(win "$dir/out")" \
    --names "$(win "$dir/names.lst")" | tee "$dir/run.txt"
bytes=$(sed -n 's/^scan of entry [0-9]* (\([0-9]*\) bytes).*/\1/p' "$dir/run.txt")
python3 "$here/compare.py" "$dir/truth.tsv" "$dir/src" "$dir/out" "$bytes"
