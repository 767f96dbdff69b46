#!/usr/bin/env bash
# Small real volumes and disks (the fuzz seeds) for the mutation test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1/robustness
"$here/../fuzz/make_seeds.sh" "$out.tmp"
rm -rf "$out"
mkdir -p "$out"
for v in ntfs fat12 fat16 fat32 exfat; do cp "$out.tmp/scan_fuzz/$v" "$out/$v.img"; done
cp "$out.tmp"/disks/*.img "$out/"
rm -rf "$out.tmp"
