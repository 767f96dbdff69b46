#!/usr/bin/env bash
# A disk whose one partition holds the NTFS volume the NTFS tests build with
# mkntfs and ntfs-3g (live and deleted files in nested folders, hard links, a
# recycle bin), and what The Sleuth Kit lists in it:
#   disk.img  MBR, the volume at sector 2048
#   disk.fls  fls -r -p -l of the volume
set -euo pipefail
out=$1/dravik_model
src_root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
xz -dc "$src_root/tests/ntfs/images/a.img.xz" | cp --sparse=always /dev/stdin volume.img
truncate -s $((1048576 + $(stat -c %s volume.img))) disk.img
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q disk.img
dd if=volume.img of=disk.img bs=1M seek=1 conv=notrunc,sparse status=none
rm volume.img
fls -r -p -l -o 2048 disk.img > disk.fls
