#!/bin/bash
# An exFAT volume (64 MiB, 4 KiB clusters, the heap where the layout guess
# puts it) formatted again in its own layout, whose new files took the
# clusters of an old recording but its first: the old recording's header
# still stands, and with it the size it states, yet the bytes after it are a
# new file's (a pattern no carving knows). Old photos beside it keep theirs
# (but the one the new folder was written over),
# and the new format holds a photo of its own in a folder.
#   live_data/exfat.img, src/*, named.txt (name|source: must be named on
#   those bytes), unnamed.txt (names that must not be given)
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/live_data/src"
cd "$out/live_data"
for i in 1 2 3; do
    convert -seed $((40 + i)) -size 400x300 plasma:fractal -quality 90 "src/old$i.jpg"
done
convert -seed 44 -size 360x240 plasma:fractal -quality 90 src/new.jpg
python3 - <<'PY'
import random, struct, wave
r = random.Random(45)
with wave.open('src/old.wav', 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(r.randrange(256) for _ in range(120000)))
PY
rm -f exfat.img
truncate -s 64M exfat.img
mkfs.exfat -c 4K exfat.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - exfat.img <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
photos = v.create(v.root, 'Photos', folder=True, clusters=1)
v.create(photos, 'Old Picture 1.jpg', open('src/old1.jpg', 'rb').read())
wav = v.create(photos, 'Old Recording.wav', open('src/old.wav', 'rb').read())
v.create(photos, 'Old Picture 2.jpg', open('src/old2.jpg', 'rb').read())
v.create(photos, 'Old Picture 3.jpg', open('src/old3.jpg', 'rb').read())
v.flush()
open('wav_clusters', 'w').write('%d %d' % (wav.clusters[0], len(wav.clusters)))
PY
mkfs.exfat -c 4K exfat.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - exfat.img <<'PY'
import sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
first, count = map(int, open('wav_clusters').read().split())
# Clusters up to the recording's first one are held while the new file is
# written, so that it lands on the rest of the recording; they are never written.
held = [c for c in range(2, first + 1) if not v.used(c)]
for c in held:
    v.mark(c, True)
v.create(v.root, 'DATA.BIN', b'\x5a' * ((count - 1) * v.cs + 7000))
# A folder and a photo of the new format past the new file.
new = v.create(v.root, 'New', folder=True, clusters=1)
v.create(new, 'New Picture.jpg', open('src/new.jpg', 'rb').read())
for c in held:
    v.mark(c, False)
v.flush()
PY
rm -f wav_clusters
printf 'Old Picture 1.jpg|old1.jpg\nOld Picture 3.jpg|old3.jpg\nNew Picture.jpg|new.jpg\n' > named.txt
printf 'Old Recording.wav\n' > unnamed.txt
