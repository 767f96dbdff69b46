#!/bin/bash
# A camera card, quick-formatted and written again: a 128 MiB exFAT volume
# with 32 KiB clusters held a folder of pictures and clips of mixed sizes; the
# card was formatted again (same layout) and a few new pictures went over the
# first clusters. The old entry sets survive in the folder's clusters in the
# middle of the card, most of the old files survive whole, and some old entries
# point at clusters where a new picture now starts.
#
# Smaller guessed cluster sizes put some old entries exactly on other pictures'
# starts; three of those pictures are padded to the size of the picture the
# guess lands on, so that only the agreement of the other entries tells the
# right place. The generator checks that these cases are present.
#
# Writes card/card.img, card/src/*, card/card.txt (name|source of every file
# the deep pass must name) and card/card_gone.txt (old names whose data was
# written over: they must not be named).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out/card"
mkdir -p "$out/card/src" "$out/card/pool"
cd "$out/card"

# Pictures of mixed sizes, cropped from one fractal in a single ImageMagick run.
args=()
for i in $(seq 1 140); do
    w=$((64 + (i * 37) % 700)); h=$((48 + (i * 53) % 500))
    [ "$i" -le 130 ] || { w=$((64 + i % 7 * 20)); h=$((48 + i % 5 * 20)); }
    x=$(((i * 13) % 400)); y=$(((i * 29) % 300)); q=$((60 + (i * 7) % 38))
    args+=(\( mpr:src -crop "${w}x${h}+$x+$y" +repage -quality "$q" -write "pool/p$i.jpg" +delete \))
done
convert -seed 16 -size 1200x900 plasma:fractal -write mpr:src +delete "${args[@]}" -size 1x1 xc:black null:
for i in 1 2 3 4; do
    ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25" -t $((i + 1)) -c:v mpeg4 -q:v $((2 + i)) \
        -f mov "pool/m$i.mov"
done

truncate -s 128M card.img
mkfs.exfat -c 32K card.img >/dev/null
PYTHONPATH="$here/../exfat" python3 - card.img <<'PY'
import os, struct, sys
from exfat_writer import ExFat

img = sys.argv[1]
pool = lambda name: open('pool/' + name, 'rb').read()


def pad_jpeg(data, size):
    """The picture grown to exactly `size` bytes by comment segments after its
    first segment (a picture starts with SOI and APP0 or APP1)."""
    extra = size - len(data)
    assert data[:3] == b'\xff\xd8\xff' and extra >= 4
    at = 4 + struct.unpack_from('>H', data, 4)[0]
    segments = b''
    while extra:
        take = min(extra, 65537)
        if 0 < extra - take < 4:
            take = extra - 4
        segments += b'\xff\xfe' + struct.pack('>H', take - 2) + b' ' * (take - 4)
        extra -= take
    return data[:at] + segments + data[at:]


def place_at(v, cluster, make):
    """Runs `make` with every free cluster below `cluster` held, so that its
    allocation starts there."""
    held = [c for c in range(2, cluster) if not v.used(c)]
    for c in held:
        v.mark(c, True)
    node = make()
    for c in held:
        v.mark(c, False)
    return node


# The old volume.
v = ExFat(img)
assert v.cs == 32768 and v.heap == 4096 * 512, (v.cs, v.heap)
dcim = v.create(v.root, 'DCIM', folder=True, clusters=1)
camera = place_at(v, 150, lambda: v.create(dcim, '100CAMERA', folder=True, clusters=2))
old = []   # name, bytes, first cluster, cluster count
for i in range(1, 111):
    name, data = 'IMG_%04d.JPG' % i, pool('p%d.jpg' % i)
    if i % 28 == 0:
        name, data = 'MVI_%04d.MOV' % i, pool('m%d.mov' % (i // 28))
    node = v.create(camera, name, data)
    old.append((name, data, node.clusters[0], len(node.clusters)))
last_used = max(c + n for _, _, c, n in old)

# Three pictures where a guess of 16, 8 or 4 KiB clusters lands exactly on an
# earlier picture of the same size.
planted = []
spare = [pool('p%d.jpg' % i) for i in range(111, 131)]
for m in (2, 4, 8):
    for name_j, data_j, c_j, n_j in old:
        c_i = 2 + m * (c_j - 2)
        if not name_j.endswith('.JPG') or c_i < last_used + 4:
            continue
        if c_i + n_j > v.count + 2 or any(v.used(c) for c in range(c_i, c_i + n_j)):
            continue
        base = next((b for b in spare if len(b) + 4 <= len(data_j)), None)
        if base is None:
            continue
        spare.remove(base)
        data = pad_jpeg(base, len(data_j))
        name = 'IMG_%04d.JPG' % (900 + m)
        node = place_at(v, c_i, lambda: v.create(camera, name, data))
        assert node.clusters[0] == c_i
        planted.append((name, data, c_i, len(node.clusters)))
        break
assert len(planted) == 3, planted
# Their entries go first in the folder, so that they are judged before the
# pictures they could be mistaken for.
slot = lambda name: next(n.slot for n in camera.children if n.name == name)
for k, (name, _, _, _) in enumerate(planted):
    _, a, count = slot(name)
    _, b, _ = slot(old[k][0])
    set_a, set_b = v.read(v.entry_offset(camera, a), 32 * count), v.read(v.entry_offset(camera, b), 32 * count)
    v.write(v.entry_offset(camera, a), set_b)
    v.write(v.entry_offset(camera, b), set_a)
old += planted
v.flush()
v.f.close()

# Quick format, then new pictures: a new folder over the first old clusters,
# and new pictures of other sizes starting where old ones started.
os.system('mkfs.exfat -c 32K %s >/dev/null' % img)
v = ExFat(img)
dcim = v.create(v.root, 'DCIM', folder=True, clusters=1)
camera = v.create(dcim, '100CAMERA', folder=True, clusters=1)
new = []
for k, (name_o, data_o, c_o, n_o) in enumerate(old[1:7]):
    data = pool('p%d.jpg' % (131 + k))
    assert len(data) != len(data_o) and len(data) <= 32768
    node = place_at(v, c_o, lambda: v.create(camera, 'IMG_%04d.JPG' % (2001 + k), data))
    assert node.clusters[0] == c_o
    new.append(('IMG_%04d.JPG' % (2001 + k), data, c_o, 1))
v.flush()
v.f.close()

written = set(range(2, 7)) | {c for _, _, c, n in new for c in range(c, c + n)}
keep, gone = [], []
for name, data, c, n in old:
    (gone if written & set(range(c, c + n)) else keep).append((name, data, c, n))
for name, data, c, n in keep + new:
    open('src/' + name, 'wb').write(data)
open('card.txt', 'w').write(''.join('%s|%s\n' % (f[0], f[0]) for f in keep + new))
open('card_gone.txt', 'w').write(''.join(f[0] + '\n' for f in gone))

# The guessed layouts (cluster size, heap start) for this card, as the deep
# detector makes them, and where each puts every surviving entry.
n_sectors = os.path.getsize(img) // 512
starts = {512 * 4096 + (c - 2) * 32768: (name[-4:], len(data)) for name, data, c, n in keep + new}
in_play, same_size = set(), 0
spc = 1
while spc <= 65536:
    k = n_sectors // spc
    f = -(-(4 * k + 8) // 512)
    f = -(-f // spc) * spc
    ds = (f + 0xFFF) & ~0x7FF
    if spc != 64 and ds < n_sectors:
        for name, data, c, n in old + new:
            hit = starts.get(ds * 512 + (c - 2) * spc * 512)
            if hit and hit[0] == name[-4:]:
                in_play.add(spc)
                same_size += hit[1] == len(data)
    spc *= 2
assert len(in_play) >= 3 and same_size >= 3, (in_play, same_size)
print('card: %d named, %d written over, wrong guesses land under cluster sizes %s, %d of them on equal sizes'
      % (len(keep) + len(new), len(gone), sorted(s * 512 for s in in_play), same_size))
PY
