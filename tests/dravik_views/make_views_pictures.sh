#!/bin/bash
# Pictures of the thumbnail tests, made by ImageMagick: the JPEG the converter
# stand-in writes, existing pngs (small, upright and wide) and a tif the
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

truncate -s 16M disk.img
printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q disk.img
img="disk.img@@$((2048 * 512))"
mkfs.fat -F 16 -s 4 --offset 2048 disk.img $(((16 * 2048 - 2048) / 2)) >/dev/null
mcopy -i "$img" deleted/keep.txt ::keep.txt
mcopy -i "$img" deleted/anim.gif ::anim.gif
mcopy -i "$img" deleted/holiday.png ::holiday.png
mdel -i "$img" ::anim.gif ::holiday.png
