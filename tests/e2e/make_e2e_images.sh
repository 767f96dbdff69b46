#!/bin/bash
# Disks as a user's disks are, for the end-to-end test through delver.dll:
#   mbr.img    MBR: FAT16 primary, then an extended chain of FAT12, NTFS and
#              FAT32 logical partitions (mkfs.fat --offset, mtools, mdel)
#   gpt.img    GPT: an exFAT partition and free space behind it
#   floppy.img no table: pictures, archives and a video planted in raw space
#   lost.img   MBR: a FAT12 partition, and an NTFS volume whose entry was deleted
#   card.img   MBR: the reformatted FAT32 and exFAT volumes of the deep
#              detectors' tests, as partitions (old names in reformat/*.txt)
#   names.img  MBR: exFAT with device names and the longest names (only for
#              the test that drives Dravik.exe)
# and what The Sleuth Kit sees in them:
#   disks.txt          one line per expected partition entry: disk start length code
#   <p>.fls            fls -r -p -l of partition entry p (its index)
#   expected/<p>-<inode>.bin  icat's bytes of each regular file
#   lost.fls, expected/lost-<inode>.bin  the same for the volume without entry
#   carved.txt         sector|extension|planted file of each planted file
set -euo pipefail
out=$1/e2e
here=$(cd "$(dirname "$0")" && pwd)
src_root=$(cd "$here/../.." && pwd)
rm -rf "$out"
mkdir -p "$out/src" "$out/expected"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

content() {   # name size seed
    python3 -c "import sys,random; r=random.Random($3); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($2)))" > "src/$1"
}
index_file() {   # file original-path size
    python3 - "$@" <<'PY'
import struct, sys
path = (sys.argv[2] + '\0').encode('utf-16-le')
open(sys.argv[1], 'wb').write(struct.pack('<QQQI', 2, int(sys.argv[3]), 0x01D7000000000000, len(path) // 2) + path)
PY
}
content notes.txt 700 1
content report_final_version.docx 9000 2
content tiny.bin 37 3
content album.dat 30000 4
content 数据.bin 4100 5
content budget2021.xlsx 2600 6
content deep.log 1900 7
convert -size 96x64 plasma:fractal -seed 9 src/photo.jpg
index_file 'src/$IQ7W2.jpg' 'C:\Users\me\Pictures\holiday photo.jpg' "$(stat -c %s src/photo.jpg)"

# ---- mbr.img: 16 MiB FAT16, extended chain of 2 MiB FAT12, 16 MiB NTFS, 36 MiB FAT32
truncate -s 76M mbr.img
sfdisk -q mbr.img >/dev/null <<'T'
label: dos
start=2048, size=16MiB, type=6
type=5
size=2MiB, type=1
size=16MiB, type=7
type=c
T
mapfile -t starts < <(sfdisk -J mbr.img | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    if p["type"] != "5":
        print(p["start"], p["size"])')

# Files on a FAT volume of the disk at sector $1: live, deleted (long and
# 8.3 names, a whole folder), nested, and a recycle bin with its $I/$R pair.
fill_fat() {   # start-sector [image]
    local img="${2:-mbr.img}@@$(($1 * 512))"
    mmd -i "$img" ::Docs ::Docs/Deeper ::Old '::$RECYCLE.BIN' '::$RECYCLE.BIN/S-1-5-21-42'
    mcopy -i "$img" src/notes.txt ::notes.txt
    mcopy -i "$img" src/report_final_version.docx ::Docs/report_final_version.docx
    mcopy -i "$img" src/tiny.bin ::Docs/Deeper/TINY.BIN
    mcopy -i "$img" src/数据.bin ::Docs/数据.bin
    mcopy -i "$img" src/deep.log ::Old/deep.log
    mcopy -i "$img" src/photo.jpg '::$RECYCLE.BIN/S-1-5-21-42/$RQ7W2.jpg'
    mcopy -i "$img" 'src/$IQ7W2.jpg' '::$RECYCLE.BIN/S-1-5-21-42/$IQ7W2.jpg'
    mcopy -i "$img" src/album.dat '::Summer album 2021.dat'
    mcopy -i "$img" src/budget2021.xlsx ::BUDGET.XLS
    mdel -i "$img" '::Summer album 2021.dat' ::BUDGET.XLS
    mdeltree -i "$img" ::Old
}
read -r s n <<<"${starts[0]}"; mkfs.fat -F 16 -s 4 --offset "$s" mbr.img $((n / 2)) >/dev/null; fill_fat "$s"
read -r s n <<<"${starts[1]}"; mkfs.fat -F 12 -s 1 --offset "$s" mbr.img $((n / 2)) >/dev/null; fill_fat "$s"
# The NTFS volume made with ntfs-3g by the NTFS tests' image script (live and
# deleted files, a reused folder record, resident, sparse, a recycle bin).
read -r s n <<<"${starts[2]}"
xz -dc "$src_root/tests/ntfs/images/a.img.xz" | head -c $((n * 512)) | dd of=mbr.img bs=512 seek="$s" conv=notrunc,sparse status=none
read -r s n <<<"${starts[3]}"; mkfs.fat -F 32 -s 1 --offset "$s" mbr.img $((n / 2)) >/dev/null; fill_fat "$s"

# ---- gpt.img: exFAT written by the exFAT tests' writer, 6 MiB free behind it
truncate -s 16M exfat.img
mkfs.exfat -L E2E exfat.img >/dev/null
PYTHONPATH="$src_root/tests/exfat" python3 - exfat.img <<'PY'
import struct, sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
def src(name):
    return open('src/' + name, 'rb').read()
root = v.root
v.create(root, 'notes.txt', src('notes.txt'))
v.create(root, 'album.dat', src('album.dat'), fragmented=True)
docs = v.create(root, 'Docs', folder=True, clusters=1)
v.create(docs, '数据.bin', src('数据.bin'))
gone = v.create(docs, 'report_final_version.docx', src('report_final_version.docx'))
old = v.create(root, 'Old', folder=True, clusters=1)
v.create(old, 'deep.log', src('deep.log'))
rb = v.create(root, '$RECYCLE.BIN', folder=True, clusters=1)
sid = v.create(rb, 'S-1-5-21-42', folder=True, clusters=1)
v.create(sid, '$RQ7W2.jpg', src('photo.jpg'))
v.create(sid, '$IQ7W2.jpg', src('$IQ7W2.jpg'))
v.delete(gone)
v.delete(old)
v.flush()
PY
truncate -s 24M gpt.img
sgdisk -n 1:2048:+16M -t 1:0700 gpt.img >/dev/null
dd if=exfat.img of=gpt.img bs=512 seek=2048 conv=notrunc,sparse status=none
rm exfat.img

# ---- names.img: exFAT with files named as the system's devices are, and one
# name of the full 255 units three times: in two folders, and deleted beside
# a live file of the same name (written last, so that nothing takes its
# clusters). Their bytes are src/names-*.bin.
content names-conin.bin 1500 21
content names-conout.bin 2500 22
content names-first.bin 3300 23
content names-live.bin 4100 24
content names-deleted.bin 700 25
truncate -s 16M names_fs.img
mkfs.exfat -L NAMES names_fs.img >/dev/null
PYTHONPATH="$src_root/tests/exfat" python3 - names_fs.img <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
def src(name):
    return open('src/' + name, 'rb').read()
longest = ('a-name-as-long-as-a-name-can-be-' * 8)[:251] + '.bin'
assert len(longest) == 255
v.create(v.root, 'CONIN$', src('names-conin.bin'))
v.create(v.root, 'CONOUT$.txt', src('names-conout.bin'))
first = v.create(v.root, 'First', folder=True, clusters=1)
v.create(first, longest, src('names-first.bin'))
second = v.create(v.root, 'Second', folder=True, clusters=1)
v.create(second, longest, src('names-live.bin'))
v.delete(v.create(second, longest, src('names-deleted.bin')))
v.flush()
PY
truncate -s 24M names.img
printf 'label: dos\nstart=2048, size=16MiB, type=7\n' | sfdisk -q names.img >/dev/null
dd if=names_fs.img of=names.img bs=512 seek=2048 conv=notrunc,sparse status=none
rm names_fs.img

# ---- floppy.img: no table; planted files between filler sectors
convert -size 120x80 plasma:fractal -seed 3 -quality 85 src/carve.jpg
convert -size 70x50 gradient:red-blue src/carve.png
gs -q -dSAFER -sDEVICE=pdfwrite -o src/carve.pdf -c "newpath 10 10 moveto 200 150 lineto stroke showpage"
(cd src && zip -q -X carve.zip notes.txt tiny.bin)
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p -c:v mpeg4 src/carve.mp4
convert -size 200x150 plasma:fractal -seed 5 -quality 90 src/edge.jpg
truncate -s 6M floppy.img
python3 - <<'PY'
import os
# edge.jpg crosses the end of the deep pass's first 4 MiB buffer.
plant = [(64, 'carve.jpg'), (700, 'carve.png'), (1501, 'carve.zip'), (3000, 'carve.pdf'), (4500, 'carve.mp4'),
         (8190, 'edge.jpg')]
with open('floppy.img', 'r+b') as f:
    # Text filler in the gaps: no signature, not zeros.
    for s in range(0, 12288, 7):
        f.seek(s * 512)
        f.write((b'filler sector %08d ' % s) * 20)
    rows = []
    for sector, name in plant:
        data = open('src/' + name, 'rb').read()
        f.seek(sector * 512)
        f.write(data + bytes(-len(data) % 512))
        rows.append('%d|%s|%s' % (sector, os.path.splitext(name)[1], name))
open('carved.txt', 'w').write('\n'.join(rows) + '\n')
PY

# ---- lost.img: the NTFS volume stays behind the FAT12 partition, its entry gone
truncate -s 24M lost.img
printf 'label: dos\nstart=2048, size=2MiB, type=1\nstart=8192, size=16MiB, type=7\n' | sfdisk -q lost.img >/dev/null
mkfs.fat -F 12 -s 1 --offset 2048 lost.img 2048 >/dev/null
fill_fat 2048 lost.img
xz -dc "$src_root/tests/ntfs/images/a.img.xz" | dd of=lost.img bs=512 seek=8192 conv=notrunc,sparse status=none
sfdisk -q --delete lost.img 2

# ---- card.img: volumes quick-formatted again over named pictures
bash "$src_root/tests/fat_deep/make_reformat_images.sh" "$out" >/dev/null
truncate -s 321M card.img
printf 'label: dos\nstart=2048, size=256MiB, type=c\nsize=64MiB, type=7\n' | sfdisk -q card.img >/dev/null
dd if=reformat/fat32.img of=card.img bs=1M seek=1 conv=notrunc,sparse status=none
dd if=reformat/exfat.img of=card.img bs=1M seek=257 conv=notrunc,sparse status=none
rm reformat/fat32.img reformat/exfat.img

# ---- expected partition entries (disk start length code), in list order:
# the table's partitions, then free runs larger than the engine's threshold.
python3 - <<'PY' > disks.txt
import re, subprocess
def entries(disk, name, codes):
    size = __import__('os').path.getsize(name) // 512
    text = subprocess.run(['mmls', name], capture_output=True, text=True, check=True).stdout
    parts, free = [], []
    for line in text.splitlines():
        m = re.match(r'\s*\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)', line)
        if not m:
            continue
        slot, start, _, length = m.groups()
        start, length = int(start), int(length)
        if slot == '-------':
            if free and sum(free[-1]) == start:
                free[-1] = (free[-1][0], free[-1][1] + length)
            else:
                free.append((start, length))
        elif slot != 'Meta':
            parts.append((start, length))
    assert len(parts) == len(codes), (name, parts)
    rows = [(disk, s, n, c) for (s, n), c in zip(parts, codes)]
    return rows + [(disk, s, n, -4) for s, n in free if n > min(65536, size // 64)]
rows = entries(0, 'mbr.img', [2, 3, 0, 1]) + entries(1, 'gpt.img', [4])
rows.append((2, 0, __import__('os').path.getsize('floppy.img') // 512, -2))
rows += entries(3, 'lost.img', [3])
rows += entries(4, 'card.img', [1, 4])
for r in rows:
    print(*r)
PY

# ---- what The Sleuth Kit lists in each file system, and icat's bytes of each
# regular file (streams and metadata files left out, the recycle bin kept)
list_and_copy() {   # image start-sector name
    fls -r -p -l -o "$2" "$1" > "$3.fls"
    awk -F'\t' '{ n = split($1, w, " "); if (substr(w[1], 3, 1) != "r") next
                  ino = w[n]; sub(/:$/, "", ino); split(ino, q, "-")
                  if ($2 !~ /:/ && ($2 !~ /^\$/ || $2 ~ /^\$RECYCLE\.BIN\//) && $7 > 0) print q[1] }' "$3.fls" |
        sort -u | while read -r ino; do
        icat -o "$2" "$1" "$ino" > "expected/$3-$ino.bin"
    done
}
index=0
while read -r disk start length code; do
    [ "$code" -ge 0 ] && [ "$disk" != 4 ] && list_and_copy "$(echo mbr gpt floppy lost | cut -d' ' -f$((disk + 1))).img" "$start" "$index"
    index=$((index + 1))
done < disks.txt
list_and_copy lost.img 8192 lost
