#!/usr/bin/env bash
# Inputs of bench/ntfs_log_bench.cpp, written by tests/ntfs/mklog.py into a
# folder (default /tmp/delver-ntfs-log):
#   chain-N.bin   logs of the six files of scenario f and N = 1,000, 4,000,
#                 16,000 and 64,000 chained deallocations (every other one
#                 initialised again after all of them), each log four times
#                 the size of the one before;
#   memory.bin    a 64 MiB log for 64 KiB records: 2,000 rebuilds waiting side
#                 by side, then 270,000 chained deallocations, each
#                 initialised again after all of them;
#   large.bin     a 128 MiB log for 64 KiB records: 1,100 files initialised
#                 from images of 63 KiB, then deallocated (1,024 rebuilds
#                 wait side by side, as many as their cap takes);
#   volume.img    a 64 MiB NTFS volume (mkntfs) whose $LogFile, moved to 8 MiB,
#                 holds the six files and 43,000 chained deallocations; the
#                 six files' bytes are in expected/ (read back by ntfsrecover).
# Usage: bench/ntfs_log/make_inputs.sh [folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mklog="$here/../../tests/ntfs/mklog.py"
out=${1:-/tmp/delver-ntfs-log}
mkdir -p "$out/expected"
cd "$out"

size=$((256 << 10))
for n in 1000 4000 16000 64000; do
    python3 "$mklog" "chain-$n.bin" $size 1.1 "f$n"
    size=$((size * 4))
done
python3 "$mklog" memory.bin $((64 << 20)) 1.1 m270000
python3 "$mklog" large.bin $((128 << 20)) 1.1 q1100

rm -f volume.img
truncate -s 64M volume.img
mkntfs -F -Q -q -c 4096 -s 512 volume.img >/dev/null 2>&1
PYTHONPATH="$(dirname "$mklog")" python3 - volume.img expected <<'PY'
import sys
import mklog
RUNS = [(12288, 2048)]
mklog.set_logfile_runs(sys.argv[1], RUNS)
log = mklog.Log(8 << 20, 1, 1)
mklog.scenario_f(log, 43000)
assert log.seq == 1, 'the log wrapped'
log.write_into(sys.argv[1], mklog.place_in_runs(RUNS))
clusters, files = mklog.six_files_data()
with open(sys.argv[1], 'r+b') as f:
    for lcn, data in sorted(clusters.items()):
        f.seek(lcn * mklog.CLUSTER)
        f.write(data)
for i, (name, _, _) in enumerate(mklog.six_files_runs()):
    with open('%s/fl-%d.bin' % (sys.argv[2], i), 'wb') as out:
        out.write(files[name])
PY
[ "$(istat -r volume.img 2 | awk '/Starting address/ { printf "%s%s ", $3, $5 }')" = "12288,2048 " ] || {
    echo "volume.img: \$LogFile not moved" >&2; exit 1; }
decoded=$(ntfsrecover -n -k -r 4-2047 -v volume.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 64519 ] || { echo "ntfsrecover decodes $decoded of 64519 records in volume.img" >&2; exit 1; }
echo "inputs in $out"
