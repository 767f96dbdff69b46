#!/bin/bash
# fat_cards.sh POOL OUT: the reformatted FAT camera cards of the README's
# table, made with make_card.py from the pictures and clips of make_pool.sh
# (3,000 photos and a clip every 11th number, quick-formatted again, 50 new
# photos). All share one set of files (hard links to the first card's src).
#   fat32:         2 GiB partition, mkfs.fat -F 32 with no other options (4 KiB clusters)
#   fat16:         2047 MiB partition, mkfs.fat -F 16 with no other options (32 KiB)
#   fat32_aligned: the same FAT32 card with its data area on a 4 MiB boundary
#   fat32_16k:     FAT32 with 16 KiB clusters, formatted again with the default 4 KiB
#   fat32_deleted: a third of the old files deleted before the format
# Then, for each: run.sh OUT/<card> card.img (this engine) and
# tsk_compare.py OUT/<card> (The Sleuth Kit).
set -euo pipefail
pool=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
card() {
    local name=$1; shift
    local keep=()
    if [ "$name" != fat32 ]; then
        rm -rf "${out:?}/$name"
        mkdir -p "$out/$name"
        cp -al "$out/fat32/src" "$out/$name/src"
        cp "$out/fat32/names.txt" "$out/$name/"
        keep=(--keep-src)
    fi
    python3 "$here/make_card.py" --pool "$pool" --out "$out/$name" "${keep[@]}" "$@" | tee "$out/$name.log"
}
card fat32 --fs fat32 --size-mib 2052 --cluster-kib 0
card fat16 --fs fat16 --size-mib 2051 --cluster-kib 0
card fat32_aligned --fs fat32 --size-mib 2052 --cluster-kib 0 --align-fat
card fat32_16k --fs fat32 --size-mib 2052 --cluster-kib 16 --new-cluster-kib 0
card fat32_deleted --fs fat32 --size-mib 2052 --cluster-kib 0 --mode delete-format
