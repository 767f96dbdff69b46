#!/usr/bin/env bash
# Partitioned disk images as users' disks are made, with The Sleuth Kit's
# view of each (mmls) beside them as the independent answer.
set -euo pipefail
out=$1/volume
mkdir -p "$out"
cd "$out"
rm -f ./*.img ./*.mmls ./*.part ./*.vol

# place <image> <start sector> <file-system image>
place() { dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none; }
fs_ntfs() { truncate -s $(($2 * 512)) "$1"; mkntfs -F -Q -q -s 512 -p "$3" -H 255 -S 63 -L vol "$1" >/dev/null 2>&1; }
fs_exfat() { truncate -s $(($2 * 512)) "$1"; mkfs.exfat "$1" >/dev/null; }

# MBR: a FAT16 primary, then an extended partition holding NTFS, exFAT and
# FAT12 logical drives, and free space at the end.
truncate -s 64M mbr_ext.img
sfdisk -q mbr_ext.img <<'T'
label: dos
unit: sectors
start=2048, size=32768, type=6
start=34816, size=88064, type=5
start=36864, size=32768, type=7
start=71680, size=16384, type=7
start=90112, size=4096, type=1
T
mkfs.fat -F 16 --offset 2048 -n P1 mbr_ext.img 16384 >/dev/null 2>&1
fs_ntfs p5.part 32768 36864 && place mbr_ext.img 36864 p5.part
fs_exfat p6.part 16384 && place mbr_ext.img 71680 p6.part
mkfs.fat -F 12 --offset 90112 -n P7 mbr_ext.img 2048 >/dev/null 2>&1

# GPT: FAT32, a BitLocker-signature volume, a gap, then NTFS.
truncate -s 100M gpt.img
sgdisk -n 1:2048:+36M -t 1:0700 -n 2:0:+4M -t 2:0700 -n 3:110592:+16M -t 3:0700 gpt.img >/dev/null 2>&1
mkfs.fat -F 32 -s 1 --offset 2048 -n P1 gpt.img $((36 * 1024)) >/dev/null 2>&1
printf '\xeb\x58\x90-FVE-FS-' | dd of=gpt.img bs=1 seek=$(((2048 + 73728) * 512)) conv=notrunc status=none
printf '\x55\xaa' | dd of=gpt.img bs=1 seek=$(((2048 + 73728) * 512 + 510)) conv=notrunc status=none
fs_ntfs p3.part 32768 110592 && place gpt.img 110592 p3.part

# A removable drive formatted without a partition table.
truncate -s 16M superfloppy.img
mkfs.fat -F 16 -s 2 -n FLOPPY superfloppy.img >/dev/null 2>&1

# Dynamic disks: the LDM type on GPT and type 0x42 on MBR.
truncate -s 64M ldm_gpt.img
sgdisk -n 1:2048:+1M -t 1:4201 -n 2:0:0 -t 2:4200 ldm_gpt.img >/dev/null 2>&1
truncate -s 64M ldm_mbr.img
printf 'label: dos\nstart=63, size=131009, type=42\n' | sfdisk -q ldm_mbr.img

# An MBR whose table holds no partition.
truncate -s 8M empty_mbr.img
printf 'label: dos\n' | sfdisk -q empty_mbr.img

# The BitLocker-signature partition as its own volume, read through a letter.
dd if=gpt.img of=gpt_p2.vol bs=512 skip=75776 count=8192 conv=sparse status=none

rm -f ./*.part
for img in mbr_ext gpt superfloppy ldm_gpt ldm_mbr empty_mbr; do
  mmls "$img.img" > "$img.mmls" 2>/dev/null || true
done
