#!/bin/bash
# Volumes whose files are scattered one cluster at a time, for recovery to
# read them back byte for byte:
#   fragmented/fat16.img  mkfs.fat and mtools, 512-byte clusters. INTER.BIN
#     fills the holes left by deleting every other small file (interleaved
#     fragments, then a contiguous tail); BACK.BIN and SHUF.BIN fill such
#     holes too, and then their clusters are moved so that the chain walks
#     them backwards, or in a shuffled order.
#   fragmented/exfat.img  mkfs.exfat (1 KiB clusters), then exfat_writer.py: BACK.BIN over
#     every other free cluster, backwards, SHUF.BIN shuffled among them;
#     fragmented/exfat512.img the same with 512-byte clusters (a cluster
#     shift of 0, which mkfs.exfat writes for -c 512).
# Every 512-byte block of a file spells its name and its block number.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/fragmented/src"
cd "$out/fragmented"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

stamp() {   # name bytes
    python3 - "src/$1" "$2" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
name = os.path.basename(path).encode()
data = b''.join((b'%-8s block %08d  ' % (name, i)) * 20 for i in range((size + 511) // 512))
open(path, 'wb').write(data[:size] if size else b'')
PY
}
stamp INTER.BIN 51200      # 100 clusters: 75 holes, then 25 more
stamp BACK.BIN 38400       # 75 clusters
stamp SHUF.BIN 38400
mkdir -p src/fill
for i in $(seq 1 150); do head -c 512 /dev/zero | tr '\0' 'f' > "src/fill/F$i.DAT"; done

rm -f fat16.img
truncate -s 16M fat16.img
mkfs.fat --invariant -i 12345678 -F 16 -s 1 fat16.img >/dev/null
holes() {   # folder: 150 one-cluster files, every other one deleted
    mmd -i fat16.img "::$1"
    mcopy -i fat16.img src/fill/F*.DAT "::$1/"
    local gone=()
    for i in $(seq 1 2 150); do gone+=("::$1/F$i.DAT"); done
    mdel -i fat16.img "${gone[@]}"
}
holes A
mcopy -i fat16.img src/INTER.BIN ::INTER.BIN
holes B
mcopy -i fat16.img src/BACK.BIN ::BACK.BIN
holes C
mcopy -i fat16.img src/SHUF.BIN ::SHUF.BIN
python3 - fat16.img <<'PY'
import random, struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
ss, spc, res, nfat, roots = struct.unpack_from('<HBHBH', d, 11)
spf = struct.unpack_from('<H', d, 22)[0]
root = (res + nfat * spf) * ss
data = root + roots * 32
cs = ss * spc
def fat_get(c):
    return struct.unpack_from('<H', d, res * ss + 2 * c)[0]
def fat_set(c, v):
    for k in range(nfat):
        struct.pack_into('<H', d, (res + k * spf) * ss + 2 * c, v)
def entry(short):
    for o in range(root, data, 32):
        if d[o:o + 11] == short:
            return o
    raise SystemExit('%r not found' % short)
def chain(c):
    out = []
    while 2 <= c < 0xFFF8:
        out.append(c)
        c = fat_get(c)
    return out
def reorder(short, order):
    e = entry(short)
    old = chain(struct.unpack_from('<H', d, e + 26)[0])
    new = order(list(old))
    blocks = [bytes(d[data + (c - 2) * cs:data + (c - 1) * cs]) for c in old]
    for c, b in zip(new, blocks):
        d[data + (c - 2) * cs:data + (c - 1) * cs] = b
    for a, b in zip(new, new[1:] + [0xFFFF]):
        fat_set(a, b)
    struct.pack_into('<H', d, e + 26, new[0])
    return new
inter = chain(struct.unpack_from('<H', d, entry(b'INTER   BIN') + 26)[0])
assert sum(b != a + 1 for a, b in zip(inter, inter[1:])) >= 50, 'INTER.BIN is not interleaved'
back = reorder(b'BACK    BIN', lambda c: c[::-1])
assert sum(b < a - 1 for a, b in zip(back, back[1:])) >= 50, 'BACK.BIN does not go backwards'
reorder(b'SHUF    BIN', lambda c: random.Random(5).sample(c, len(c)))
open(p, 'wb').write(d)
PY

for clusters in 1024 512; do
image=exfat.img
[ "$clusters" = 1024 ] || image=exfat$clusters.img
rm -f "$image"
truncate -s 8M "$image"
mkfs.exfat -c "$clusters" "$image" >/dev/null
PYTHONPATH="$here/../exfat" python3 - "$image" <<'PY'
import random, sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
def scattered(order):
    def allocate(n, gap=0):
        free = [c for c in range(2, v.count + 2) if not v.used(c)][:2 * n:2]
        got = order(free)
        for c in got:
            v.mark(c, True)
        return got
    return allocate
for name, order in (('BACK.BIN', lambda c: c[::-1]), ('SHUF.BIN', lambda c: random.Random(6).sample(c, len(c)))):
    v.allocate = scattered(order)
    v.create(v.root, name, open('src/' + name, 'rb').read(), fragmented=True)
v.flush()
PY
done
