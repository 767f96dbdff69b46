#!/bin/bash
# Reformatted volumes whose old directory entries cross sector edges: FAT
# long-name chains whose short entry lies in the next sector, and exFAT entry
# sets that continue into the next sector. Pictures are written under long
# names, then the volume is quick-formatted again, so that only the deep
# detectors can find the names, on the carved pictures. straddle/*.txt lists
# the names.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/straddle/src"
cd "$out/straddle"
export MTOOLS_SKIP_CHECK=1
names=()
for i in $(seq 1 14); do
    convert -seed $((20 + i)) -size 160x120 plasma:fractal -quality 90 "src/p$i.jpg"
    # 13 characters per long-name part and 15 per exFAT name entry: lengths
    # that move the chains and sets across the 16 entries of a sector.
    names+=("$(printf 'Trip %02d %s.jpg' "$i" "$(head -c $((7 + i * 3)) < /dev/zero | tr '\0' 'x')")")
done
# Three names of four FAT entries each, then one of 244 characters as the
# last: its 19 long-name parts then fill the folder's sixth sector with
# nothing else, and its exFAT entries run on into a sector that holds no set
# of its own.
for i in 15 16 17; do
    convert -seed $((20 + i)) -size 160x120 plasma:fractal -quality 90 "src/p$i.jpg"
    names+=("Trip $i with a name of thirty.jpg")
done
convert -seed 38 -size 160x120 plasma:fractal -quality 90 src/p18.jpg
names+=("Trip 18 $(head -c 232 < /dev/zero | tr '\0' 'y').jpg")

# FAT32 as in the reformat fixture of the FAT tests: one sector per cluster,
# and a data area on a 2048-sector boundary, where the layout guess of the
# deep detector looks after the volume is formatted again.
rm -f fat32.img
truncate -s 256M fat32.img
found=
for r in $(seq 32 2 4096); do
    mkfs.fat --invariant -i 1234ABCD -F 32 -s 1 -a -R "$r" fat32.img >/dev/null
    ds=$(python3 -c "import struct,sys; d=open('fat32.img','rb').read(64); r,n=struct.unpack_from('<HB',d,14); f=struct.unpack_from('<I',d,36)[0]; print(r+n*f)")
    if [ $((ds % 2048)) -eq 0 ] && [ "$ds" -ge 8192 ]; then found=$ds; break; fi
done
[ -n "$found" ] || { echo "no reserved-sector count gives an aligned data area" >&2; exit 1; }
# The folder grows by empty files first, which take no clusters, so that its
# own clusters follow each other; the pictures then take their slots.
mmd -i fat32.img ::Trips
: > empty
for i in $(seq 1 24); do mcopy -i fat32.img empty "::Trips/placeholder number $i with a long name"; done
for i in $(seq 1 24); do mdel -i fat32.img "::Trips/placeholder number $i with a long name"; done
: > fat32.txt
for i in $(seq 1 18); do
    mcopy -i fat32.img "src/p$i.jpg" "::Trips/${names[$((i - 1))]}"
    printf '%s\n' "${names[$((i - 1))]}" >> fat32.txt
done
mkfs.fat --invariant -i 5678EF01 -F 32 -s 8 fat32.img >/dev/null

rm -f exfat.img
truncate -s 64M exfat.img
mkfs.exfat -c 4K exfat.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - exfat.img "${names[@]}" <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
trips = v.create(v.root, 'Trips', folder=True, clusters=1)
with open('exfat.txt', 'w') as listing:
    for i, name in enumerate(sys.argv[2:], 1):
        v.create(trips, name, open('src/p%d.jpg' % i, 'rb').read())
        listing.write(name + '\n')
v.flush()
PY
mkfs.exfat -c 4K exfat.img >/dev/null
