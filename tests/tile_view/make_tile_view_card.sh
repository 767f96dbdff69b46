#!/bin/bash
# A camera card whose photos were deleted: an MBR disk with one FAT32
# partition (sector 2048) holding DCIM/100CAMERA, written and emptied with
# mtools. The photos are made by ImageMagick (exiv2 for an EXIF orientation):
# two 4000x3000 camera JPEGs (one to be turned upright), a HEIC, a PNG, a TIFF
# and a WebP; the originals stay in photos/. card.txt lists their names. Beside
# DCIM the card keeps a folder and documents of other kinds (files/), for the
# tiles of folders and of files without a picture.
set -euo pipefail
out=$1/tile_view
rm -rf "$out"
mkdir -p "$out/photos" "$out/files"
cd "$out"
export MTOOLS_SKIP_CHECK=1

scene() {   # seed size file [options]: a plasma scene blown up to the size
  local seed=$1 size=$2 file=$3; shift 3
  convert -seed "$seed" -size 400x300 plasma:fractal -resize "$size!" "$@" "photos/$file"
}
scene 1 4000x3000 IMG_0001.JPG -quality 90 -sampling-factor 2x2
scene 2 4000x3000 IMG_0002.JPG -quality 90 -sampling-factor 2x2
exiv2 -M"set Exif.Image.Orientation Short 6" photos/IMG_0002.JPG
scene 3 2016x1512 IMG_0003.HEIC -quality 80
scene 4 1200x900 IMG_0004.PNG
scene 5 1200x900 IMG_0005.TIF
scene 6 1600x1200 IMG_0006.WEBP -quality 85
ls photos > card.txt
printf 'shopping list\n' > files/notes.txt
printf 'PK\003\004 a report' > files/report.docx
printf 'PK\003\004 the budget' > files/budget.xlsx
printf '%%PDF-1.4\n%%%%EOF\n' > files/manual.pdf
printf 'ID3 a song' > files/song.mp3

truncate -s 96M card.img
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q card.img
img="card.img@@$((2048 * 512))"
mkfs.fat -F 32 -s 1 --offset 2048 card.img $(((96 * 2048 - 2048) / 2)) >/dev/null
mmd -i "$img" ::DCIM ::DCIM/100CAMERA
for photo in photos/*; do
  mcopy -i "$img" "$photo" "::DCIM/100CAMERA/$(basename "$photo")"
done
mdel -i "$img" '::DCIM/100CAMERA/*'
mmd -i "$img" ::Documents
mcopy -i "$img" files/notes.txt ::Documents/notes.txt
for file in files/*; do
  mcopy -i "$img" "$file" "::$(basename "$file")"
done
