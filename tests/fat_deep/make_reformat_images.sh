#!/bin/bash
# Reformatted volumes for the deep detectors: pictures written under their
# names, then the volume quick-formatted again, so that only the old directory
# entries in raw sectors and the pictures' bytes remain. The first FAT32 format
# is tuned (-a -R) so that its data area starts where a formatter's layout puts
# it; the exFAT one uses a size at which mkfs.exfat's heap offset is that layout.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/reformat/src"
cd "$out/reformat"
export MTOOLS_SKIP_CHECK=1
for i in 1 2 3; do
    convert -seed $i -size 480x360 plasma:fractal -quality 92 "src/pic$i.jpg"
done
convert -seed 4 -size 300x200 plasma:fractal "src/pic4.png"
crops=()
for i in $(seq 0 42); do
    crops+=(\( mpr:src -crop "$((40 + i * 7))x$((30 + i * 5))+$((i * 11))+$((i * 6))" +repage -quality 85 \
            -write "src/cam$i.jpg" +delete \))
done
convert -seed 5 -size 640x480 plasma:fractal -write mpr:src +delete "${crops[@]}" -size 1x1 xc:black null:

# FAT32, 256 MiB, one sector per cluster: reserved sectors chosen so that the
# data area starts on a 2048-sector boundary the layout guess can reach.
rm -f fat32.img
truncate -s 256M fat32.img
found=
for r in $(seq 32 2 4096); do
    mkfs.fat --invariant -i 1234ABCD -F 32 -s 1 -a -R "$r" fat32.img >/dev/null
    ds=$(python3 -c "import struct,sys; d=open('fat32.img','rb').read(64); r,n=struct.unpack_from('<HB',d,14); f=struct.unpack_from('<I',d,36)[0]; print(r+n*f)")
    if [ $((ds % 2048)) -eq 0 ] && [ "$ds" -ge 8192 ]; then found=$ds; break; fi
done
[ -n "$found" ] || { echo "no reserved-sector count gives an aligned data area" >&2; exit 1; }
mmd -i fat32.img ::Photos
mcopy -i fat32.img src/pic1.jpg '::Photos/Holiday Picture 2023.jpg'
mcopy -i fat32.img src/pic2.jpg ::Photos/DSC0002.JPG
mcopy -i fat32.img src/pic4.png '::Photos/chart.png'
mkfs.fat --invariant -i 5678EF01 -F 32 -s 8 fat32.img >/dev/null
printf 'Holiday Picture 2023.jpg|pic1.jpg\nDSC0002.JPG|pic2.jpg\nchart.png|pic4.png\n' > fat32.txt

# exFAT, 64 MiB with 4 KiB clusters: the heap starts at sector 4096 as guessed.
rm -f exfat.img
truncate -s 64M exfat.img
mkfs.exfat -c 4K exfat.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - exfat.img <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
photos = v.create(v.root, 'Photos', folder=True, clusters=1)
v.create(photos, 'Holiday Picture 2023.jpg', open('src/pic1.jpg', 'rb').read())
v.create(photos, '照片.jpg', open('src/pic3.jpg', 'rb').read())
# A camera's folder outgrows its cluster: the next one is the next free one,
# after the pictures, and the set of the picture that did not fit crosses
# into it (its file entry ends the first cluster, the rest begins the second).
camera = v.create(v.root, 'Camera', folder=True, clusters=1)
names = ['Self-timer portrait.jpg'] + ['IMG_%04d.JPG' % i for i in range(1, 43)]
for i, name in enumerate(names):
    v.create(camera, name, open('src/cam%d.jpg' % i, 'rb').read(), grow=True)
assert len(camera.clusters) == 2 and camera.clusters[1] == camera.clusters[0] + 1 + sum(
    -(-len(open('src/cam%d.jpg' % i, 'rb').read()) // v.cs) for i in range(42))
v.flush()
with open('exfat.txt', 'w') as out:
    out.write('Holiday Picture 2023.jpg|pic1.jpg\n照片.jpg|pic3.jpg\n')
    out.writelines('%s|cam%d.jpg\n' % (name, i) for i, name in enumerate(names))
PY
mkfs.exfat -c 4K exfat.img >/dev/null
