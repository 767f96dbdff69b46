#!/usr/bin/env bash
# Raw images with pictures and videos made by real tools planted at known
# sectors between noise: one at sector 0, one across the 4 MiB read-buffer
# edge, one in the final short buffer; the same layout again inside an MBR
# partition at sector 2048. planted.txt lists "name start size" per file.
# Also a sparse image for the start relocation of recovery, and a ZIP.
set -euo pipefail
out="$1/api_planted"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

convert -seed 3 -size 320x200 plasma:fractal -quality 85 photo.jpg
convert -seed 5 -size 200x160 plasma:fractal -depth 8 -strip picture.png
convert -seed 9 -size 96x64 plasma:fractal -quality 90 small.jpg
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p -c:v mpeg4 clip.mp4
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 clip.mov

python3 - <<'PY'
import os, random
MiB = 1 << 20
size = 9 * MiB + 3 * 512
rng = random.Random(1234)
image = bytearray(rng.randbytes(size))
plan = [("photo.jpg", 0), ("clip.mp4", 1 * MiB + 7 * 512), ("picture.png", 4 * MiB - 5 * 512),
        ("clip.mov", 6 * MiB + 512), ("small.jpg", 9 * MiB - 40 * 512)]
with open("planted.txt", "w") as manifest:
    for name, start in plan:
        data = open(name, "rb").read()
        assert start + len(data) <= size
        image[start:start + len(data)] = data
        manifest.write(f"{name} {start} {len(data)}\n")
open("planted.img", "wb").write(image)
# The same bytes as the partition at sector 2048 of a disk with an MBR.
disk = bytearray(2048 * 512) + image + bytearray(512 * 8)
open("planted_mbr.img", "wb").write(disk)
PY
# A FAT-style start relocation: step 512 x 65536 = 32 MiB; small.jpg lies two
# steps after the stored start (sector 0, holding photo.jpg).
truncate -s 100M reloc.img
dd if=photo.jpg of=reloc.img conv=notrunc status=none
dd if=small.jpg of=reloc.img bs=1M seek=64 conv=notrunc status=none
seq 1 2000 > numbers.txt
zip -q -X plain.zip numbers.txt
rm numbers.txt

sectors=$(( (9 * 1024 * 1024 + 3 * 512) / 512 ))
echo "2048,${sectors},83" | sfdisk -q planted_mbr.img >/dev/null
