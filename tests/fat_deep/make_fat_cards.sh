#!/bin/bash
# Camera cards in the layouts mkfs.fat gives by default, used, quick-formatted
# again and given a few new pictures, made by bench/cards/make_card.py at a
# small size (a partition at sector 8192 of a 46 MiB disk):
#   fat32:         FAT32 as mkfs.fat -F 32 lays it out (data area off the 2048-sector grid);
#   fat16:         FAT16 as mkfs.fat -F 16 lays it out;
#   fat32_1k:      FAT32 with 1 KiB clusters, formatted again with the default
#                  512 bytes (a 76 MiB disk: mtools needs 65525 clusters);
#   fat32_deleted: a third of the old files deleted before the format;
#   fat32_moved:   every seventh old file moved into another folder before
#                  the format (mmove: the entry left behind is marked deleted).
# The old files fill the card past its last 4 MiB boundary, so that the last
# of them are carved only after the pass's last regular placement run.
# Writes <card>/card.img, <card>/src/* and <card>/truth.tsv (see make_card.py).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
make_card=$here/../../bench/cards/make_card.py
mkdir -p "$out/fat_cards/pool"
cd "$out/fat_cards"

# Pictures of mixed sizes cropped from one fractal in a single ImageMagick
# run, a thumbnail of each, and two short clips.
args=()
for i in $(seq 1 24); do
    w=$((320 + (i * 97) % 900)); h=$((240 + (i * 61) % 600)); q=$((70 + (i * 7) % 25))
    x=$(((i * 13) % 300)); y=$(((i * 29) % 200))
    args+=(\( mpr:src -crop "${w}x${h}+$x+$y" +repage -quality "$q" -write "pool/s$i.jpg" +delete \))
    args+=(\( mpr:src -crop "${w}x${h}+$x+$y" +repage -resize 160x120 -quality 75 -write "pool/th_s$i.jpg" +delete \))
done
convert -seed 27 -size 1600x1200 plasma:fractal -write mpr:src +delete "${args[@]}" -size 1x1 xc:black null:
for i in 1 2; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=320x240:rate=25" -t $((i + 2)) -c:v mpeg4 -q:v $((3 + i)) \
        -f mov "pool/c$i.mov"
done

card() {
    local name=$1; shift
    rm -rf "$name"
    python3 "$make_card" --pool pool --out "$name" --photos 800 --clip-every 23 --new 6 --fill 0.86 "$@" >"$name.log"
}
card fat32 --fs fat32 --size-mib 46 --cluster-kib 0
card fat16 --fs fat16 --size-mib 46 --cluster-kib 0
card fat32_1k --fs fat32 --size-mib 76 --cluster-kib 1 --new-cluster-kib 0
card fat32_deleted --fs fat32 --size-mib 46 --cluster-kib 0 --mode delete-format
card fat32_moved --fs fat32 --size-mib 46 --cluster-kib 0 --move-every 7
