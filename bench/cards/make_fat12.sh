#!/bin/bash
# make_fat12.sh DIR POOL: a 16 MiB disk, a 4 MiB FAT12 card (partition 1) whose
# deleted entry's size reads 0xFFFFFFFF, followed by a FAT16 partition full of
# marker bytes. DIR/disk.img, DIR/src, DIR/truth.tsv.
set -euo pipefail
out=$1; pool=$(cd "$2" && pwd)
rm -rf "$out"; mkdir -p "$out/src"; cd "$out"
export MTOOLS_SKIP_CHECK=1
truncate -s 16M disk.img
printf 'label: dos\nstart=2048, size=8192, type=1\nstart=10240, type=6\n' | sfdisk -q disk.img
mkfs.fat -F 12 -h 2048 --offset 2048 disk.img 4096 >/dev/null
mkfs.fat -F 16 -s 1 -h 10240 --offset 10240 disk.img 3072 >/dev/null
# partition 2: files of marker bytes, so that any byte of it in a recovery shows
python3 -c "import sys; sys.stdout.buffer.write(b'NEXTPART' * (2900*1024//8))" > marker.bin
mcopy -i disk.img@@$((10240*512)) marker.bin ::MARKER.BIN
# partition 1: pictures, one deleted normally, one deleted and then corrupted
/usr/bin/convert "$pool/s12.jpg" -resize 640x480 -quality 85 src/PHOTO1.JPG
/usr/bin/convert "$pool/s30.jpg" -resize 800x600 -quality 85 src/PHOTO2.JPG
/usr/bin/convert "$pool/s17.jpg" -resize 700x500 -quality 80 "src/Holiday at sea.jpg"
/usr/bin/convert "$pool/s10.jpg" -resize 600x400 -quality 80 src/HUGE.JPG
head -c 300000 /dev/urandom > src/NOTES.BIN
P1=disk.img@@$((2048*512))
mmd -i $P1 ::DCIM
for f in PHOTO1.JPG PHOTO2.JPG "Holiday at sea.jpg" HUGE.JPG NOTES.BIN; do mcopy -i $P1 "src/$f" "::DCIM/$f"; done
mdel -i $P1 ::DCIM/PHOTO2.JPG "::DCIM/Holiday at sea.jpg" ::DCIM/HUGE.JPG
# The deleted HUGE.JPG's size now reads 0xFFFFFFFF.
python3 - disk.img <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
base = 2048 * 512
f.seek(base); b = f.read(512)
ss, spc, res, nf, roots, fsz = struct.unpack_from('<HBHBH', b, 11) + (struct.unpack_from('<H', b, 22)[0],)
data = res + nf * fsz + roots * 32 // ss
f.seek(base + (res + nf * fsz) * ss)
root = f.read(roots * 32)
dcim = next(struct.unpack_from('<H', root, i + 26)[0] for i in range(0, len(root), 32) if root[i:i + 11] == b'DCIM       ')
at = base + (data + (dcim - 2) * spc) * ss
f.seek(at)
d = f.read(spc * ss)
hits = [i for i in range(0, len(d), 32) if d[i] == 0xE5 and d[i + 1:i + 11] == b'UGE    JPG']
assert len(hits) == 1, hits
f.seek(at + hits[0] + 28)
f.write(struct.pack('<I', 0xFFFFFFFF))
print('HUGE.JPG entry at byte', at + hits[0], 'first cluster', struct.unpack_from('<H', d, hits[0] + 26)[0])
PY
printf 'name\tage\texpect\n' > truth.tsv
for f in PHOTO1.JPG NOTES.BIN; do printf '%s\tlive\t1\n' "$f" >> truth.tsv; done
printf 'PHOTO2.JPG\tdeleted\t1\nHoliday at sea.jpg\tdeleted\t1\nHUGE.JPG\tdeleted-size-ffffffff\t0\n' >> truth.tsv
