#!/bin/bash
# Pictures of the thumbnail tests, made by ImageMagick: the JPEG the converter
# stand-in writes, two pictures beyond the pixel limit, existing pngs (small, upright and wide) and a tif the
# worker finds in place, and a disk whose FAT16 partition (sector 2048) holds
# a deleted gif and a deleted png for the real engine to recover (mtools; the
# originals in deleted/).
set -euo pipefail
out=$1/views
rm -rf "$out"
mkdir -p "$out/existing pictures" "$out/deleted"
cd "$out"
convert -size 16x12 xc:'#3060C0' sample.jpg
convert -size 16x12 xc:'#C03060' "existing pictures/photo.png"
convert -size 16x12 xc:'#30C060' "existing pictures/scan.tif"
convert -size 300x400 xc:'#2050A0' "existing pictures/upright.png"
convert -size 400x300 xc:'#A05020' "existing pictures/wide.png"
convert -size 40x30 gradient:orange-purple deleted/anim.gif
convert -size 300x200 plasma:fractal -seed 7 deleted/holiday.png 2>/dev/null ||
  convert -size 300x200 gradient:red-blue deleted/holiday.png
head -c 3000 /dev/zero | tr '\0' 'k' > deleted/keep.txt
# Small files whose headers ask a decoder for far more pixels than the
# programs allow: a valid 16384x16384 one-bit PNG of 33 KB and a GIF whose
# logical screen is 65535x65535 around a frame of one pixel.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
side = 16384
rows = zlib.compress((b"\0" + b"\0" * (side // 8)) * side, 9)
with open("huge.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", rows) + chunk(b"IEND", b""))
with open("huge.gif", "wb") as f:
    f.write(b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00" + b"\x3b")
PY

truncate -s 16M disk.img
printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q disk.img
img="disk.img@@$((2048 * 512))"
mkfs.fat -F 16 -s 4 --offset 2048 disk.img $(((16 * 2048 - 2048) / 2)) >/dev/null
mcopy -i "$img" deleted/keep.txt ::keep.txt
mcopy -i "$img" deleted/anim.gif ::anim.gif
mcopy -i "$img" deleted/holiday.png ::holiday.png
mdel -i "$img" ::anim.gif ::holiday.png

# Links of the host standing in for junctions (Wine cannot make those): a
# chosen "dravick" folder that is a link, and one under a link.
mkdir -p links elsewhere "elsewhere above/dravick"
ln -s ../elsewhere links/dravick
ln -s "../elsewhere above" links/up

# What an ended run of the program left, with links of the host in it: a
# folder named as a thumbnail folder of process 1 that is a link, and links
# named as the program's files inside one that is not.
mkdir -p leftovers "leftovers outside" leftovers/1-0000000000000001-1
printf x > "leftovers outside/5.jpg"
printf x > "leftovers outside/page.html"
ln -sfn "../leftovers outside" leftovers/1-0000000000000001-2
ln -sfn "../../leftovers outside/5.jpg" leftovers/1-0000000000000001-1/5.jpg
ln -sfn "../../leftovers outside" leftovers/1-0000000000000001-1/torvrecover-1-1
