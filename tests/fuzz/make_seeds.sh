#!/usr/bin/env bash
# Seed corpora for the fuzz targets, made by the real tools: small NTFS, FAT12,
# FAT16, FAT32 and exFAT volumes with live, deleted and nested entries, and
# MBR, extended and GPT disks. Usage: make_seeds.sh <folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
rm -rf "$out"
mkdir -p "$out"/{volume_fuzz,scan_fuzz,records_fuzz,log_fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'hello world\n' > small.txt
head -c 20000 /dev/urandom > big.bin

fat() {   # fat <bits> <size> <name> [sector size]
    truncate -s "$2" "$3.img"
    mkfs.fat -F "$1" -S "${4:-512}" -s 1 -n FUZZ "$3.img" >/dev/null 2>&1
    export MTOOLS_SKIP_CHECK=1
    mmd -i "$3.img" ::Docs ::Docs/Deeper ::Gone
    mcopy -i "$3.img" small.txt "::A long file name.txt"
    mcopy -i "$3.img" big.bin ::Docs/big.bin
    mcopy -i "$3.img" small.txt ::Docs/Deeper/x.txt
    mcopy -i "$3.img" small.txt ::Gone/y.txt
    mdel -i "$3.img" "::A long file name.txt" ::Gone/y.txt
    mrd -i "$3.img" ::Gone 2>/dev/null || true
}
fat 12 256K fat12
fat 16 3M fat16
fat 32 33M fat32
fat 12 2M fat12-4k 4096

truncate -s 4M exfat.img
# Clusters right after the table, so that the first MiB holds the whole tree.
mkfs.exfat -b 4096 -L FUZZ exfat.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - exfat.img <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
docs = v.create(v.root, 'Docs', folder=True, clusters=1)
v.create(docs, 'note.txt', b'note' * 100)
v.create(v.root, 'frag.bin', bytes(range(256)) * 40, fragmented=True)
gone = v.create(v.root, 'A long deleted file name.txt', b'x' * 3000)
v.delete(gone)
v.flush()
PY
truncate -s 1M exfat.img

truncate -s 1200K ntfs.img
mkntfs -F -q -s 512 -c 512 -H 1 -S 1 -L FUZZ ntfs.img >/dev/null 2>&1
ntfscp -q ntfs.img small.txt small.txt 2>/dev/null
ntfscp -q ntfs.img big.bin big.bin 2>/dev/null
truncate -s 2M ntfs-4k.img
mkntfs -F -q -s 4096 -c 4096 -H 1 -S 1 -L FUZZ ntfs-4k.img >/dev/null 2>&1
ntfscp -q ntfs-4k.img big.bin big.bin 2>/dev/null

# The last byte of a scan seed tells the target to use 4096-byte sectors.
for v in fat12-4k ntfs-4k; do
    head -c 1048575 $v.img > "$out/scan_fuzz/$v"
    printf '\002' >> "$out/scan_fuzz/$v"
done

for v in fat12 fat16 fat32 exfat ntfs; do
    head -c 1048576 $v.img > "$out/scan_fuzz/$v"
    # Slices of the metadata for the byte-level parsers.
    head -c 65536 $v.img > "$out/records_fuzz/$v"
done
dd if=ntfs.img of="$out/records_fuzz/ntfs-mft" bs=512 skip=$(( $(od -An -tu8 -j48 -N8 ntfs.img) )) count=64 status=none

# $LogFile contents with deletions to rebuild and guess, every redo operation
# among them (scenario n, and r for resident values in their three forms); the
# leading byte picks 4 KiB clusters with 1 KiB (scenarios a, n, r) or 4 KiB
# (scenario b) records. Version 2.0 logs start their records at page 34.
for v in 1.1 2.0; do
    size=$([ $v = 1.1 ] && echo 131072 || echo 262144)
    for s in a n r; do
        python3 "$here/../ntfs/mklog.py" log.bin $size $v $s
        { printf '\001'; cat log.bin; } > "$out/log_fuzz/log-$s-$v"
    done
done
python3 "$here/../ntfs/mklog.py" log.bin 131072 1.1 b
{ printf '\005'; cat log.bin; } > "$out/log_fuzz/log-b"
# Six files only the log describes, then 200 deallocations chained by their
# previous LSNs and initialisations after them.
python3 "$here/../ntfs/mklog.py" log.bin 131072 1.1 f200
{ printf '\001'; cat log.bin; } > "$out/log_fuzz/log-f"

truncate -s 1M mbr.img
printf 'label: dos\n64,256,c\n320,1600,E\n384,256,7\n704,256,83\n' | sfdisk -q mbr.img
truncate -s 4M gpt.img
sgdisk -a 1 -n 1:64:1087 -n 2:1088:2111 -n 3:4096:6143 gpt.img >/dev/null
mkdir -p "$out/disks"
for d in mbr gpt; do
    head -c 65536 $d.img > "$out/volume_fuzz/$d"
    cp --sparse=always $d.img "$out/disks/$d.img"
done
head -c 1048576 mbr.img > "$out/volume_fuzz/mbr-whole"
