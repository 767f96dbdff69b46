#!/bin/bash
# fat_cards.sh POOL OUT [CARD...]: the reformatted FAT and exFAT camera cards
# of the README's table (all, or the named ones; fat32 is made first when
# missing), made with make_card.py from the pictures and clips of
# make_pool.sh (3,000 photos and a clip every 11th number, quick-formatted
# again, 50 new photos unless said). All share one set of files (hard links to
# the first card's src; the extra new photos of a card are its own).
#   fat32:         2 GiB partition, mkfs.fat -F 32 with no other options (4 KiB clusters)
#   fat16:         2047 MiB partition, mkfs.fat -F 16 with no other options (32 KiB)
#   fat32_aligned: the same FAT32 card with its data area on a 4 MiB boundary
#   fat32_aligned_clear: the same with the old entries' high cluster words cleared
#   fat32_16k:     FAT32 with 16 KiB clusters, formatted again with the default 4 KiB
#   fat32_deleted: a third of the old files deleted before the format
#   fat32_moved:   every 20th old file moved into DCIM/MOVED (mmove) before
#                  the format: its entry there, a deleted copy left behind
#   fat32_to16k:   mkfs.fat -F 32 (4 KiB), formatted again with 16 KiB
#                  clusters, then 2,000 new photos: more new files than old
#                  entries that still stand
#   exfat, exfat_128k, exfat_aligned: 2 GiB exFAT, 32 KiB clusters, formatted
#                  again the same way, with 128 KiB clusters, or both times
#                  with the heap on a 4 MiB boundary (sector 16384)
#   exfat_to128k:  2 GiB exFAT, 32 KiB clusters, heap on a 4 MiB boundary
#                  (sector 16384), formatted again with mkfs.exfat's default
#                  128 KiB-cluster layout, then 2,000 new photos
#   mixed_exfat:   2 GiB exFAT, 32 KiB clusters, heap on a 4 MiB boundary, old
#                  photos, clips and a 10 s recording every 13th file (all of
#                  one size), formatted again with mkfs.exfat's default 128 KiB,
#                  then 100 screenshots of one size (24-bit BMP, DCIM/SCREENS)
#                  and 150 photos (its own set of files)
#   mixed_fat32:   the same files on FAT32 as mkfs.fat lays it out (4 KiB),
#                  formatted again with 16 KiB clusters
#   reuse_exfat, reuse_fat32, loop_exfat, loop_fat32, three_formats,
#   three_kinds: cards of one-size recordings, screenshots and pictures
#                  written, deleted and written over through several formats
#                  (make_rounds.py, which says how; no pool needed)
#   stale_fat32:   2100 MiB FAT32, 4 KiB, 6,000 entries whose files were
#                  written over ahead of a folder of 3,000 photos, formatted
#                  again with 32 KiB clusters (make_stale.py, which says how)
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
    if [ "$name" = mixed_fat32 ] && [ -e "$out/mixed_exfat/names.txt" ]; then
        rm -rf "${out:?}/$name"
        mkdir -p "$out/$name"
        cp -al "$out/mixed_exfat/src" "$out/$name/src"
        cp "$out/mixed_exfat/names.txt" "$out/$name/"
        keep=(--keep-src)
    elif [ "$name" = mixed_exfat ] || [ "$name" = mixed_fat32 ]; then
        rm -rf "${out:?}/$name"
        mkdir -p "$out/$name"
    elif [ "$name" != fat32 ]; then
        rm -rf "${out:?}/$name"
        mkdir -p "$out/$name"
        cp -al "$out/fat32/src" "$out/$name/src"
        cp "$out/fat32/names.txt" "$out/$name/"
        keep=(--keep-src)
    fi
    python3 "$here/make_card.py" --pool "$pool" --out "$out/$name" "${keep[@]}" "$@" | tee "$out/$name.log"
}
make_one() {
    case $1 in
    reuse_exfat|reuse_fat32|loop_exfat|loop_fat32|three_formats|three_kinds)
        rm -rf "${out:?}/$1"
        python3 "$here/make_rounds.py" --card "$1" --out "$out/$1" | tee "$out/$1.log" ;;
    fat32) card fat32 --fs fat32 --size-mib 2052 --cluster-kib 0 ;;
    fat16) card fat16 --fs fat16 --size-mib 2051 --cluster-kib 0 ;;
    fat32_aligned) card fat32_aligned --fs fat32 --size-mib 2052 --cluster-kib 0 --align-fat ;;
    fat32_aligned_clear) card fat32_aligned_clear --fs fat32 --size-mib 2052 --cluster-kib 0 --align-fat --clear-high ;;
    exfat) card exfat --fs exfat --size-mib 2048 --cluster-kib 32 ;;
    exfat_128k) card exfat_128k --fs exfat --size-mib 2048 --cluster-kib 32 --new-cluster-kib 128 ;;
    exfat_aligned) card exfat_aligned --fs exfat --size-mib 2048 --cluster-kib 32 --exfat-boundary 4M ;;
    fat32_16k) card fat32_16k --fs fat32 --size-mib 2052 --cluster-kib 16 --new-cluster-kib 0 ;;
    fat32_deleted) card fat32_deleted --fs fat32 --size-mib 2052 --cluster-kib 0 --mode delete-format ;;
    fat32_moved) card fat32_moved --fs fat32 --size-mib 2052 --cluster-kib 0 --move-every 20 ;;
    fat32_to16k) card fat32_to16k --fs fat32 --size-mib 2052 --cluster-kib 0 --new-cluster-kib 16 --new 2000 ;;
    exfat_to128k) card exfat_to128k --fs exfat --size-mib 2048 --cluster-kib 32 --exfat-boundary 4M \
                      --new-cluster-kib 128 --new-exfat-boundary '' --new 2000 ;;
    mixed_exfat) card mixed_exfat --fs exfat --size-mib 2048 --cluster-kib 32 --exfat-boundary 4M --new-cluster-kib 128 \
                     --new-exfat-boundary '' --wav-every 13 --screens 100 --new 150 --seed 11 ;;
    mixed_fat32) card mixed_fat32 --fs fat32 --size-mib 2052 --cluster-kib 0 --new-cluster-kib 16 --wav-every 13 \
                     --screens 100 --new 150 --seed 11 ;;
    stale_fat32)
        rm -rf "${out:?}/$1"
        python3 "$here/make_stale.py" --pool "$pool" --out "$out/$1" | tee "$out/$1.log" ;;
    *) echo "no card $1" >&2; return 1 ;;
    esac
}
shift 2
cards=("$@")
[ ${#cards[@]} -gt 0 ] || cards=(fat32 fat16 fat32_aligned fat32_aligned_clear fat32_16k fat32_deleted fat32_to16k
                                 exfat exfat_128k exfat_aligned exfat_to128k)
if [ ! -e "$out/fat32/names.txt" ] && [ "${cards[0]}" != fat32 ] && [[ "${cards[0]}" != mixed_* ]] &&
   [[ ! "${cards[0]}" =~ ^(reuse|loop|three|stale)_ ]]; then
    make_one fat32
fi
for c in "${cards[@]}"; do
    make_one "$c"
done
