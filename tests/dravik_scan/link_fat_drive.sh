#!/usr/bin/env bash
# Drive L: of the running Wine: a folder as its file system and a FAT32 image
# as its device, which Wine reads to tell the volume's kind: a volume that
# keeps no access lists. $2 is define_wine_drive.exe.
set -euo pipefail
out=$1/wine_drive_l
: "${WINEPREFIX:?the wine prefix of the test run}"
rm -rf "$out"
mkdir -p "$out/root"
truncate -s 40M "$out/volume.img"
mkfs.fat -F 32 -n FATSTICK "$out/volume.img" >/dev/null
wine "$2" l "$out/root" "$out/volume.img"
