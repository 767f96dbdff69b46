#!/bin/bash
# A disk for the recovery dialog's test through delver.dll: one FAT16
# partition (mkfs.fat, mtools) with nested folders, a deleted file and a
# folder and file with long names, so that the mirrored target paths pass
# the 260-character limit. The original bytes go to src/.
set -euo pipefail
out=$1/recover
rm -rf "$out"
# A folder link to the root of drive C:, seen through drive Z:. Wine makes
# no junctions, but a link of the host's stands in for one: the destination
# check must find the volume behind it. Kept apart from the disk's files, so
# that nothing walking those wanders into drive C:.
mkdir -p "$1/recover_link"
ln -sfn "${WINEPREFIX:-$1/../wineprefix}/drive_c" "$1/recover_link/link_to_c"
mkdir -p "$out/src"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

content() {   # name size seed
    python3 -c "import sys,random; r=random.Random($3); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($2)))" > "src/$1"
}
content b.txt 3000 11
content report.docx 9000 12
content gone.bin 5000 13
content long.bin 2000 14
long_folder=$(printf 'folder-with-a-long-name-%.0s' 1 2 3 4)   # 96 characters
long_file=$(printf 'file-with-a-long-name-%.0s' 1 2 3 4).bin  # 92 characters
echo "$long_folder" > long_folder.txt
echo "$long_file" > long_file.txt

truncate -s 20M recover.img
sfdisk -q recover.img >/dev/null <<'T'
label: dos
start=2048, size=16MiB, type=6
T
mkfs.fat -F 16 -s 4 --offset 2048 recover.img 16384 >/dev/null
img="recover.img@@$((2048 * 512))"
mmd -i "$img" ::Users ::Users/a ::Docs "::Docs/$long_folder"
mcopy -i "$img" src/b.txt ::Users/a/b.txt
mcopy -i "$img" src/report.docx ::Docs/report.docx
mcopy -i "$img" src/long.bin "::Docs/$long_folder/$long_file"
mcopy -i "$img" src/gone.bin ::Docs/gone.bin
mdel -i "$img" ::Docs/gone.bin
