#!/usr/bin/env bash
# Regenerates the committed NTFS test images (needs root and FUSE for the
# ntfs-3g mount). The images are kept compressed in this folder; the fixture
# script unpacks them, so the test run itself needs neither.
#   a.img  4 KiB clusters: live and deleted files, a deleted folder whose record
#          was reused, resident, sparse, streams, 120 hard links, a recycle bin
#   f.img  512-byte clusters: fragmented $MFT and a file whose $DATA spans records
#   k.img  64 KiB clusters with 4096-byte records
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && fusermount -u "$work/mnt"; rm -rf "$work"' EXIT
mkdir "$work/mnt"

# Every 512-byte block holds (file id, block index) so that wrong extents show.
stamp() {  # stamp <path> <id> <bytes>
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, fid, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, 'wb') as f:
    for i in range((size + 511) // 512):
        block = (b'id%06d blk%08d ' % (fid, i)) * 25
        f.write(block[:512][:size - i * 512])
PY
}

mount_image() { ntfs-3g -o streams_interface=windows "$1" "$work/mnt"; }
unmount_image() { sync; fusermount -u "$work/mnt"; }
new_image() {  # new_image <name> <size> <mkntfs options...>
    local img=$work/$1 size=$2; shift 2
    truncate -s "$size" "$img"
    mkntfs -F -Q -q "$@" "$img" >/dev/null 2>&1
}

# ---- a.img
new_image a.img 16M -c 4096 -s 512 -L alpha
mount_image "$work/a.img"
m=$work/mnt
mkdir -p "$m/docs/sub" "$m/empty" "$m/keep/inner" "$m/links" "$m/gone"
stamp "$m/docs/live.txt" 1 3000
printf 'tiny resident text\n' > "$m/docs/small.txt"
stamp "$m/docs/deleted.bin" 2 20000
stamp "$m/docs/sub/mid.txt" 3 5000
stamp "$m/gone/inside.dat" 4 9000
stamp "$m/big.bin" 5 200000
python3 - "$m/sparse.bin" <<'PY'
import sys
with open(sys.argv[1], 'wb') as f:
    f.write(b'S' * 4096)
    f.seek(1024 * 1024)
    f.write(b'E' * 4096)
PY
stamp "$m/streams.txt" 6 700
printf 'hidden stream data' > "$m/streams.txt:secret"
stamp "$m/links/target.dat" 7 6000
for i in $(seq 1 120); do ln "$m/links/target.dat" "$m/links/link_with_a_long_name_$i.dat"; done
mkdir -p "$m/\$RECYCLE.BIN/S-1-5-21-1000-1001"
rb="$m/\$RECYCLE.BIN/S-1-5-21-1000-1001"
python3 - "$rb/\$IAB12CD.docx" <<'PY'
import struct, sys
path = 'C:\\Users\\me\\Desktop\\report.docx\0'.encode('utf-16-le')
data = struct.pack('<QQQI', 2, 12000, 0x01D9000000000000, len(path) // 2) + path
open(sys.argv[1], 'wb').write(data)
PY
stamp "$rb/\$RAB12CD.docx" 8 12000
printf '[.ShellClassInfo]\r\n' > "$rb/desktop.ini"
unmount_image
mount_image "$work/a.img"
rm "$m/docs/deleted.bin"
rm -r "$m/docs/sub" "$m/gone"
# takes the record of docs/sub, which leaves mid.txt without its folder
stamp "$m/docs/reuser.txt" 9 100
unmount_image

# ---- f.img
new_image f.img 32M -c 512 -s 512
mount_image "$work/f.img"
mkdir "$m/fill"
# Fill the volume with 4 KiB files, free every other one, then write one
# large file into the holes: its runs no longer fit into one record.
python3 - "$m/fill" <<'PY'
import os, sys
d = sys.argv[1]
i = 0
try:
    while True:
        i += 1
        with open(os.path.join(d, 'f%d' % i), 'wb') as f:
            f.write(b''.join((b'id%06d blk%08d ' % (1000 + i, k)) * 25 for k in range(8))[:4096])
except OSError:
    pass
print(i)
PY
unmount_image
mount_image "$work/f.img"
python3 - "$m/fill" <<'PY'
import os, sys
d = sys.argv[1]
names = sorted(os.listdir(d), key=lambda n: int(n[1:]))
for n in names[0::2]:
    os.remove(os.path.join(d, n))
PY
stamp "$m/fragmented.bin" 10 8192000
rm "$m/fill/f2"
unmount_image

# ---- k.img
new_image k.img 48M -c 65536 -s 4096
mount_image "$work/k.img"
mkdir "$m/dir"
stamp "$m/dir/wide.bin" 11 300000
printf 'small' > "$m/dir/small.txt"
stamp "$m/dir/del.bin" 12 70000
unmount_image
mount_image "$work/k.img"
rm "$m/dir/del.bin"
unmount_image

for i in ${IMAGES:-a f k}; do xz -9 -T1 -c "$work/$i.img" > "$here/$i.img.xz"; done
ls -l "$here"
