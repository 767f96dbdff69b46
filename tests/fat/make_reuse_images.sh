#!/bin/bash
# Loop-recorder volumes (FAT12, FAT16, FAT32) made with mkfs.fat and mtools:
# recordings written, the volume filled, some recordings deleted and new files
# written into the freed clusters, one recording moved to another folder (its
# old entry stays, deleted, on the live clusters), two more deleted last.
# REC1 is overwritten whole, REC3 in its first clusters, REC4 moved;
# REC2 and REC5 keep their bytes.
set -euo pipefail
out=$1
mkdir -p "$out/fat_reuse"
cd "$out/fat_reuse"
rm -rf src ./*.img && mkdir src
export MTOOLS_SKIP_CHECK=1 TZ=UTC

for i in 0 1 2 3 4 5 6; do
    python3 -c "import sys,random; r=random.Random($i); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(5000)))" > src/rec$i.bin
done
head -c 2000 src/rec0.bin > src/part.bin

make() {   # image fat-bits size-KiB mkfs-options...
    local i=$1 bits=$2 kib=$3
    shift 3
    mkfs.fat --invariant -i 1234ABCD -F "$bits" "$@" -C "$i" "$kib" >/dev/null
    mmd -i "$i" ::DCIM ::NEW
    for n in 0 1 2 3 4 5; do mcopy -i "$i" "src/rec$n.bin" "::DCIM/REC$n.BIN"; done
    # A full volume: the next files can only take the clusters freed below.
    local free
    free=$(mdir -i "$i" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
    head -c "$free" /dev/zero > fill.bin
    mcopy -i "$i" fill.bin ::FILL.BIN
    rm fill.bin
    mdel -i "$i" ::DCIM/REC1.BIN ::DCIM/REC3.BIN
    mcopy -i "$i" src/rec6.bin ::NEW/NEWA.BIN
    mcopy -i "$i" src/part.bin ::NEW/NEWB.BIN
    mmove -i "$i" ::DCIM/REC4.BIN ::NEW/REC4.BIN
    mdel -i "$i" ::DCIM/REC2.BIN ::DCIM/REC5.BIN
}
make fat12.img 12 4096
make fat16.img 16 16384
make fat32.img 32 40960 -s 1
# The Sleuth Kit's view of every sector: a (allocated) or f, one character each.
for i in fat12 fat16 fat32; do
    blkls -l -e "$i.img" | awk -F'|' 'NR > 3 { printf "%s", $2 }' > "$i.alloc"
done

# A deleted folder whose cluster a live file holds now: the file is a copy of
# the folder's cluster, so its bytes parse as the folder's entries.
i=folder32.img
mkfs.fat --invariant -i 1234ABCD -F 32 -s 1 -C "$i" 40960 >/dev/null
mmd -i "$i" ::NEW ::OLD
mcopy -i "$i" src/part.bin ::OLD/GONE.BIN
free=$(mdir -i "$i" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
head -c "$free" /dev/zero > fill.bin
mcopy -i "$i" fill.bin ::FILL.BIN
rm fill.bin
old=$(fls "$i" | sed -n 's/^d\/d \([0-9]*\):\tOLD$/\1/p')
icat "$i" "$old" | head -c 512 > src/oldcluster.bin
mdeltree -i "$i" ::OLD
mcopy -i "$i" src/oldcluster.bin ::NEW/NEWC.BIN
