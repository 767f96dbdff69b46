#!/bin/bash
# exFAT images: mkfs.exfat, then files written by exfat_writer.py (no mount
# needed), at sector 0 and inside an MBR partition at sector 2048, with a
# manifest of what a scan must report: state|folder path|name|size|content file.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/exfat"
cd "$out/exfat"
rm -f exfat.img exfat-part.img
truncate -s 16M exfat.img
mkfs.exfat -L TESTVOL exfat.img >/dev/null
PYTHONPATH="$here" python3 - exfat.img <<'PY'
import random, sys, os
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
os.makedirs('src', exist_ok=True)
def content(name, size, seed):
    r = random.Random(seed)
    data = bytes(r.randrange(256) for _ in range(size))
    open('src/' + name, 'wb').write(data)
    return data
root = v.root
rows = []
def add(state, folder, name, size, src=''):
    rows.append('%d|%s|%s|%d|%s' % (state, folder, name, size, src))

# A folder over two clusters, deleted at the end, whose first cluster a new
# live folder takes: only the sets wholly inside its second cluster survive.
spill = v.create(root, 'Spill', folder=True, clusters=2)
for i in range(60):
    v.create(spill, 'spill%02d.txt' % i, content('spill%02d.txt' % i, 50 + i, 200 + i))
v.create(root, 'hello.txt', content('hello.txt', 10000, 1), inc=150)
add(20, '', 'hello.txt', 10000, 'hello.txt')
v.create(root, 'frag.bin', content('frag.bin', 100000, 2), fragmented=True)
add(20, '', 'frag.bin', 100000, 'frag.bin')
docs = v.create(root, 'Docs', folder=True, fragmented=True, clusters=2)
add(20, '', 'Docs', 8192)
for i in range(50):
    name = 'note%02d.txt' % i
    v.create(docs, name, content(name, 100 + i, 100 + i))
    add(20, 'Docs', name, 100 + i, name)
sub = v.create(root, 'Sub', folder=True, clusters=3)
add(20, '', 'Sub', 12288)
v.create(sub, 'inner.dat', content('inner.dat', 5000, 3))
add(20, 'Sub', 'inner.dat', 5000, 'inner.dat')
gone = v.create(root, 'A long deleted file name.txt', content('deleted.txt', 3000, 4))
add(21, '', 'A long deleted file name.txt', 3000, 'deleted.txt')
td = v.create(root, 'ToDelete', folder=True, clusters=1)
inner = v.create(td, 'Inner', folder=True, clusters=1)
v.create(inner, '照片.jpg', content('photo.jpg', 7000, 5))
v.create(td, 'gone.txt', content('gone.txt', 2000, 6))
add(21, '', 'ToDelete', 4096)
add(21, 'ToDelete', 'Inner', 4096)
add(21, 'ToDelete\\Inner', '照片.jpg', 7000, 'photo.jpg')
add(21, 'ToDelete', 'gone.txt', 2000, 'gone.txt')
rb = v.create(root, '$RECYCLE.BIN', folder=True, clusters=1)
sid = v.create(rb, 'S-1-5-21-7', folder=True, clusters=1)
import struct
def index(path, size):
    p = (path + '\0').encode('utf-16-le')
    return struct.pack('<QQQI', 2, size, 0x01D7000000000000, len(p) // 2) + p
v.create(sid, '$RAB12CD.jpg', content('recycled.jpg', 5000, 7))
v.create(sid, '$IAB12CD.jpg', index('C:\\Users\\me\\holiday.jpg', 5000))
v.create(sid, '$RXY9.txt', content('recycled.txt', 300, 8))
idx = v.create(sid, '$IXY9.txt', index('C:\\notes\\plan.txt', 300))
add(20, '', '回收站', 4096)
add(20, '回收站\\S-1-5-21-7', 'holiday.jpg', 5000, 'recycled.jpg')
add(20, '回收站\\S-1-5-21-7', 'plan.txt', 300, 'recycled.txt')
# An original path of 600 characters: its index runs well past one kilobyte.
v.create(sid, '$RLONG7.txt', content('minutes.txt', 300, 9))
v.create(sid, '$ILONG7.txt', index('C:\\' + 'd' * 585 + '\\minutes.txt', 300))
add(20, '回收站\\S-1-5-21-7', 'minutes.txt', 300, 'minutes.txt')
v.delete(spill)
v.create(root, 'Reuse', folder=True, clusters=1)
add(21, '', 'Spill', 8192)
for i in range(43, 60):    # sets 0-41 lay in the reused cluster, set 42 straddled both
    add(21, 'Spill', 'spill%02d.txt' % i, 50 + i, 'spill%02d.txt' % i)
v.delete(gone)
v.delete(td)
v.delete(idx)
v.flush()
open('exfat.txt', 'w').write('\n'.join(rows) + '\n')
PY
truncate -s 17M exfat-part.img
echo 'start=2048, type=7' | sfdisk -q exfat-part.img >/dev/null
dd if=exfat.img of=exfat-part.img bs=1M seek=1 conv=notrunc,sparse status=none
fls -r -p -l exfat.img > exfat.fls

# A loop recorder's volume: recordings deleted and new files written into the
# freed clusters. REC1 is overwritten whole, REC3 (fragmented, its chain left in
# the FAT as exFAT leaves it) in its first cluster; REC2 and REC5 keep their bytes.
rm -f reuse.img
truncate -s 16M reuse.img
mkfs.exfat -L LOOPREC reuse.img >/dev/null
PYTHONPATH="$here" python3 - reuse.img <<'PY'
import random, sys
from exfat_writer import ExFat
v = ExFat(sys.argv[1])
def content(name, size, seed):
    r = random.Random(seed)
    data = bytes(r.randrange(256) for _ in range(size))
    open('src/' + name, 'wb').write(data)
    return data
dcim = v.create(v.root, 'DCIM', folder=True, clusters=1)
new = v.create(v.root, 'NEW', folder=True, clusters=1)
recs = [v.create(dcim, 'REC%d.BIN' % i, content('rec%d.bin' % i, 9000, 300 + i), fragmented=(i == 3))
        for i in range(6)]
v.delete(recs[1])
v.delete(recs[3])
v.create(new, 'NEWA.BIN', content('newa.bin', 9000, 310))
v.create(new, 'NEWB.BIN', content('newb.bin', 2000, 311))
v.delete(recs[2])
v.delete(recs[5])
v.flush()
PY
