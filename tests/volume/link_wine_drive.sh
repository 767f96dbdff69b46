#!/usr/bin/env bash
# Drive Q: of the test prefix: a folder as its file system and an NTFS image
# as its device ("q::"), the way Wine presents a drive's raw volume.
set -euo pipefail
out=$1/wine_drive_q
: "${WINEPREFIX:?the wine prefix of the test run}"
rm -rf "$out"
mkdir -p "$out/root" "$WINEPREFIX/dosdevices"
truncate -s 16M "$out/volume.img"
mkntfs -F -Q -q -H 255 -S 63 -L q "$out/volume.img" >/dev/null 2>&1
ln -sfn "$out/root" "$WINEPREFIX/dosdevices/q:"
ln -sfn "$out/volume.img" "$WINEPREFIX/dosdevices/q::"
