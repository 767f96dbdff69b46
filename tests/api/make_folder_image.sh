#!/usr/bin/env bash
# A FAT32 volume (mkfs.fat, mtools) for the folder and recycle-bin scans:
# photos/, photosx/ and music/ with live and deleted files, and a recycle bin
# holding a $R/$I pair and a temporary $R file without an index.
set -euo pipefail
out="$1/api_folder"
rm -rf "$out"
mkdir -p "$out/src"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

content() {   # name size seed
    python3 -c "import sys,random; r=random.Random($3); sys.stdout.buffer.write(r.randbytes($2))" > "src/$1"
}
content a.jpg 5000 1
content b.jpg 7000 2
content x.txt 3000 3
content song.mp3 9000 4
content gone.txt 4000 5
content held.jpg 6000 6
content temp.bin 2000 7
python3 - <<'PY'
import struct
path = 'C:\\Users\\me\\holiday.jpg\0'.encode('utf-16-le')
open('src/index.bin', 'wb').write(struct.pack('<QQQI', 2, 6000, 0x01D7000000000000, len(path) // 2) + path)
PY

img=folder.img
mkfs.fat --invariant -F 32 -s 1 -C "$img" 66000 >/dev/null
mmd -i "$img" ::photos ::photosx ::music '::$RECYCLE.BIN' '::$RECYCLE.BIN/S-1-5-21-9'
mcopy -i "$img" src/a.jpg ::photos/A.JPG
mcopy -i "$img" src/gone.txt ::photos/GONE.TXT
mcopy -i "$img" src/b.jpg ::photosx/B.JPG
mcopy -i "$img" src/x.txt ::photosx/X.TXT
mcopy -i "$img" src/song.mp3 ::music/SONG.MP3
mcopy -i "$img" src/held.jpg '::$RECYCLE.BIN/S-1-5-21-9/$RAB12CD.jpg'
mcopy -i "$img" src/index.bin '::$RECYCLE.BIN/S-1-5-21-9/$IAB12CD.jpg'
mcopy -i "$img" src/temp.bin '::$RECYCLE.BIN/S-1-5-21-9/$RAB.tmp'
mdel -i "$img" ::photos/GONE.TXT
rm -rf src
