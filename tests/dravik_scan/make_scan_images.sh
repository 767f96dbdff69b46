#!/bin/bash
# Disks for the disk page and the scan page, read through delver.dll:
#   disk.img   MBR with four FAT partitions (8 MiB each); the second holds
#              a few files, one of them deleted
#   card.img   MBR with one FAT32 partition, a removable card
#   manifest.txt  makes card.img removable and gives the drive letters C:
#              (first partition of disk.img) and E: (the card)
set -euo pipefail
out=$1/dravik_scan
rm -rf "$out"
mkdir -p "$out"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

starts() {   # image → "start size" per partition
    sfdisk -J "$1" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    print(p["start"], p["size"])'
}

truncate -s 40M disk.img
sfdisk -q disk.img >/dev/null <<'T'
label: dos
start=2048, size=8MiB, type=6
size=8MiB, type=6
size=8MiB, type=6
size=8MiB, type=6
T
mapfile -t parts < <(starts disk.img)
for p in "${parts[@]}"; do
    read -r s n <<<"$p"
    mkfs.fat -F 16 -s 2 --offset "$s" disk.img $((n / 2)) >/dev/null
done
read -r s n <<<"${parts[1]}"
img="disk.img@@$((s * 512))"
head -c 5000 /dev/urandom > kept.bin
head -c 7000 /dev/urandom > gone.bin
mmd -i "$img" ::Docs
mcopy -i "$img" kept.bin ::Docs/kept.bin
mcopy -i "$img" gone.bin ::Docs/gone.bin
mdel -i "$img" ::Docs/gone.bin
rm kept.bin gone.bin

truncate -s 40M card.img
sfdisk -q card.img >/dev/null <<'T'
label: dos
start=2048, type=c
T
read -r s n <<<"$(starts card.img)"
mkfs.fat -F 32 -s 1 --offset "$s" card.img $((n / 2)) >/dev/null

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
read -r s0 n0 <<<"${parts[0]}"
read -r sc nc <<<"$(starts card.img)"
cat > manifest.txt <<M
disk file=$(winpath "$out/card.img") removable=1
volume letter=C type=3 total=$((n0 * 512)) free=$((n0 * 256)) extents=0:$((s0 * 512)):$((n0 * 512))
volume letter=E type=2 total=$((nc * 512)) free=$((nc * 512)) extents=1:$((sc * 512)):$((nc * 512))
M
