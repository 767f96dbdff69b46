#!/bin/bash
# A disk image of many small files for recover_bench: one FAT32 partition
# (sfdisk, mkfs.fat, mtools) holding <files> photo-sized files of 2-16 KiB in
# folders of 100, as a camera card or a photo folder holds them.
#   bench/browser/make_recover_image.sh <image> [files (default 10000)]
set -euo pipefail
image=$1
files=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC

python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
r = random.Random(7)
for i in range(count):
    folder = os.path.join(root, "DCIM", "%03dPHOTO" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "IMG_%05d.JPG" % i), "wb") as f:
        f.write(r.randbytes(r.randrange(2048, 16384)))
PY

megabytes=$(( files * 20 / 1024 + 64 ))
rm -f "$image"
truncate -s "$((megabytes + 1))M" "$image"
sfdisk -q "$image" >/dev/null <<T
label: dos
start=2048, size=${megabytes}MiB, type=c
T
mkfs.fat -F 32 --offset 2048 "$image" $((megabytes * 1024)) >/dev/null
mcopy -s -i "$image@@$((2048 * 512))" "$work/tree/DCIM" ::/
echo "$image: $files files"
