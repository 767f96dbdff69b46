#!/bin/bash
# FAT12/16/32 images made with mkfs.fat and mtools (no mount), at sector 0 and
# inside a partition at sector 2048, plus a manifest per image of what a scan
# must report: state|folder path below the volume|name|size|content file.
set -euo pipefail
out=$1
mkdir -p "$out/fat"
cd "$out/fat"
rm -rf src && mkdir src
export MTOOLS_SKIP_CHECK=1 TZ=UTC

make_content() {   # name size seed
    python3 -c "import sys,random; r=random.Random($3); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($2)))" > "src/$1"
    touch -d '2021-03-04 05:06:08' "src/$1"
}
make_content small.txt 300 1
make_content photo.jpg 5000 2
make_content filler.bin 6000 3
make_content fragment.bin 20000 4
make_content inner.dat 1500 5
make_content gone.dat 2500 6
make_content deep.txt 700 7
make_content old.log 900 9
make_content Long_File_Name_Over_Thirteen.dat 1234 8

# Recycle-bin index files (version 2: size, time, name length, name).
index_file() {   # file original-path size
    python3 - "$@" <<'PY'
import struct, sys
path = (sys.argv[2] + '\0').encode('utf-16-le')
open(sys.argv[1], 'wb').write(struct.pack('<QQQI', 2, int(sys.argv[3]), 0x01D7000000000000, len(path) // 2) + path)
PY
    touch -d '2021-03-04 05:06:08' "$1"
}
index_file 'src/$IAB12CD.jpg' 'C:\Users\me\holiday.jpg' 5000
index_file 'src/$IXY9.txt' 'C:\notes\plan.txt' 300
# An original path of 600 characters: its index runs well past one kilobyte.
index_file 'src/$ILONG7.txt' "C:\\$(printf 'd%.0s' $(seq 585))\\minutes.txt" 300

# Writes the same tree on the image at spec (file or file@@offset).
fill() {
    local i=$1
    mcopy -m -i "$i" src/small.txt ::SMALL.TXT
    mcopy -m -i "$i" src/photo.jpg ::photo.jpg
    mcopy -m -i "$i" src/filler.bin ::FILLER.BIN
    mcopy -m -i "$i" src/old.log ::OLD.LOG
    # One recycled file with its index, one whose index gets deleted too (last,
    # so that no later file takes its cluster).
    mmd -i "$i" '::$RECYCLE.BIN' '::$RECYCLE.BIN/S-1-5-21-7'
    mcopy -m -i "$i" src/photo.jpg '::$RECYCLE.BIN/S-1-5-21-7/$RAB12CD.jpg'
    mcopy -m -i "$i" 'src/$IAB12CD.jpg' '::$RECYCLE.BIN/S-1-5-21-7/$IAB12CD.jpg'
    mcopy -m -i "$i" src/small.txt '::$RECYCLE.BIN/S-1-5-21-7/$RXY9.txt'
    mcopy -m -i "$i" 'src/$IXY9.txt' '::$RECYCLE.BIN/S-1-5-21-7/$IXY9.txt'
    mcopy -m -i "$i" src/small.txt '::$RECYCLE.BIN/S-1-5-21-7/$RLONG7.txt'
    mcopy -m -i "$i" 'src/$ILONG7.txt' '::$RECYCLE.BIN/S-1-5-21-7/$ILONG7.txt'
    mmd -i "$i" ::Docs ::Docs/Sub ::Trash ::Trash/Nested ::Empty ::Holder ::Holder/EmptyToo
    mcopy -m -i "$i" src/inner.dat ::Docs/Sub/INNER.DAT
    mcopy -m -i "$i" src/Long_File_Name_Over_Thirteen.dat ::Docs/Long_File_Name_Over_Thirteen.dat
    mcopy -m -i "$i" src/gone.dat ::Trash/GONE.DAT
    mcopy -m -i "$i" src/deep.txt ::Trash/Nested/DEEP.TXT
    # Freeing FILLER.BIN leaves a hole that the next file fills first, then
    # continues behind SMALL.TXT's neighbours: a fragmented chain.
    mdel -i "$i" ::FILLER.BIN
    mcopy -m -i "$i" src/fragment.bin ::FRAGMENT.BIN
    mdeltree -i "$i" ::Trash
    mdel -i "$i" ::OLD.LOG
    mdel -i "$i" '::$RECYCLE.BIN/S-1-5-21-7/$IXY9.txt'
}

manifest() {
    cat > "$1" <<M
10||SMALL.TXT|300|small.txt
10||photo.jpg|5000|photo.jpg
10||FRAGMENT.BIN|20000|fragment.bin
10||Docs|0|
10|Docs|Sub|0|
10|Docs\\Sub|INNER.DAT|1500|inner.dat
10|Docs|Long_File_Name_Over_Thirteen.dat|1234|Long_File_Name_Over_Thirteen.dat
10||Holder|0|
11||\$LD.LOG|900|old.log
11||Trash|0|
11|Trash|\$ONE.DAT|2500|gone.dat
11|Trash|Nested|0|
11|Trash\\Nested|\$EEP.TXT|700|deep.txt
10||回收站|0|
10|回收站\\S-1-5-21-7|holiday.jpg|5000|photo.jpg
10|回收站\\S-1-5-21-7|plan.txt|300|small.txt
10|回收站\\S-1-5-21-7|minutes.txt|300|small.txt
M
}

make_image() {   # name fat-bits size-MiB extra-mkfs-args...
    local name=$1 bits=$2 mib=$3; shift 3
    rm -f "$name.img"
    truncate -s "${mib}M" "$name.img"
    mkfs.fat --invariant -i 12345678 -F "$bits" "$@" "$name.img" >/dev/null
    fill "$name.img"
    manifest "$name.txt"
    # The same volume inside an MBR partition at sector 2048.
    rm -f "$name-part.img"
    truncate -s "$((mib + 1))M" "$name-part.img"
    echo 'start=2048, type=c' | sfdisk -q "$name-part.img" >/dev/null
    dd if="$name.img" of="$name-part.img" bs=1M seek=1 conv=notrunc,sparse status=none
}

make_image fat12 12 2 -s 1
make_image fat16 16 16 -s 2
make_image fat32 32 40 -s 1

# FAT32 whose deleted entries lost their high cluster word, as Windows often
# leaves them: a second copy of fat32.img with bytes 0x14-0x15 of every deleted
# short entry cleared, folders found by walking the tree.
cp fat32.img fat32-high.img
python3 - fat32-high.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
ss, spc, res, nfat = struct.unpack_from('<HBHB', d, 11)
spf, root = struct.unpack_from('<I', d, 36)[0], struct.unpack_from('<I', d, 44)[0]
data = (res + nfat * spf) * ss
cs = ss * spc
fat = res * ss
def chain(c):
    out = []
    while 2 <= c < 0x0FFFFFF8 and c not in out:
        out.append(c)
        c = struct.unpack_from('<I', d, fat + 4 * c)[0] & 0x0FFFFFFF
    return out
seen = set()
def walk(clusters, deleted_dir):
    for c in clusters:
        if c in seen: continue
        seen.add(c)
        base = data + (c - 2) * cs
        for o in range(base, base + cs, 32):
            e = d[o:o + 32]
            if e[0] == 0: return
            if e[11] == 0x0F or e[0:2] in (b'. ', b'..'): continue
            first = (struct.unpack_from('<H', e, 20)[0] << 16) | struct.unpack_from('<H', e, 26)[0]
            if e[0] == 0xE5:
                d[o + 20:o + 22] = b'\0\0'
            if e[11] & 0x10 and first >= 2:
                walk([first] if (e[0] == 0xE5 or deleted_dir) else chain(first), e[0] == 0xE5 or deleted_dir)
walk(chain(root), False)
open(p, 'wb').write(d)
PY
cp fat32.txt fat32-high.txt

# The deleted OLD.LOG's cluster field cleared (high word too), inside the
# partitioned copies: an entry that names no data cluster. FAT12/16 have no
# high word to lose, so nothing on the volume is its bytes; on FAT32 the
# cleared high word may still be restored by relocation.
for i in fat12 fat16 fat32; do
    cp "$i-part.img" "$i-zero-part.img"
    python3 - "$i-zero-part.img" <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
base = 2048 * 512
ss, spc, res, nfat, roots = struct.unpack_from('<HBHBH', d, base + 11)
spf = struct.unpack_from('<H', d, base + 22)[0]
if spf:
    root, count = base + (res + nfat * spf) * ss, roots
else:
    spf, cluster = struct.unpack_from('<II', d, base + 36)[0], struct.unpack_from('<I', d, base + 44)[0]
    root, count = base + (res + nfat * spf) * ss + (cluster - 2) * spc * ss, spc * ss // 32
for o in range(root, root + count * 32, 32):
    if d[o] == 0xE5 and d[o + 1:o + 11] == b'LD     LOG':
        struct.pack_into('<H', d, o + 20, 0)
        struct.pack_into('<H', d, o + 26, 0)
        break
else:
    raise SystemExit('deleted OLD.LOG not found')
open(p, 'wb').write(d)
PY
done

# TSK's view of each image, for the tests to compare names and sizes against.
for i in fat12 fat16 fat32; do
    fls -r -p -l "$i.img" > "$i.fls"
done

# Damaged FAT32: Docs\Sub's entry points back at Docs, and Docs's chain loops
# onto itself. A scan must end and still list the rest.
cp fat32.img fat32-loop.img
python3 - fat32-loop.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
ss, spc, res, nfat = struct.unpack_from('<HBHB', d, 11)
spf, root = struct.unpack_from('<I', d, 36)[0], struct.unpack_from('<I', d, 44)[0]
data, cs, fat = (res + nfat * spf) * ss, ss * spc, res * ss
def find(cluster, short):
    base = data + (cluster - 2) * cs
    for o in range(base, base + cs, 32):
        if d[o:o + 11] == short:
            return o
    raise SystemExit('entry %r not found' % short)
e = find(root, b'DOCS       ')
docs = struct.unpack_from('<H', d, e + 26)[0] | (struct.unpack_from('<H', d, e + 20)[0] << 16)
s = find(docs, b'SUB        ')
struct.pack_into('<HH', d, s + 20, docs >> 16, 0)
struct.pack_into('<H', d, s + 26, docs & 0xFFFF)
for copy in range(nfat):
    struct.pack_into('<I', d, fat + copy * spf * ss + 4 * docs, docs)
open(p, 'wb').write(d)
PY

# Damaged 4 MiB FAT12 cards inside an MBR disk, followed by a second partition
# whose every byte spells NEXTPART: what a recovery reads past the card's end
# would come from there.
make_content clip1.bin 65536 10
make_content clip2.bin 65536 11
make_card() {   # name
    local name=$1
    rm -f "$name.part" "$name-disk.img"
    truncate -s 4M "$name.part"
    mkfs.fat --invariant -i 12345678 -F 12 "$name.part" >/dev/null
    mmd -i "$name.part" ::DCIM
    mcopy -m -i "$name.part" src/photo.jpg ::DCIM/PHOTO.JPG
    mcopy -m -i "$name.part" src/clip1.bin ::DCIM/CLIP1.BIN
    mcopy -m -i "$name.part" src/clip2.bin ::DCIM/CLIP2.BIN
    mcopy -m -i "$name.part" src/fragment.bin ::KEEP.BIN
    mcopy -m -i "$name.part" src/filler.bin ::GONE.JPG
    mdel -i "$name.part" ::GONE.JPG
    truncate -s 10M "$name-disk.img"
    printf 'start=2048, size=8192, type=1\nstart=10240, size=8192, type=83\n' | sfdisk -q "$name-disk.img" >/dev/null
    dd if="$name.part" of="$name-disk.img" bs=1M seek=1 conv=notrunc status=none
    python3 -c "import sys; sys.stdout.buffer.write(b'NEXTPART' * (4 << 17))" |
        dd of="$name-disk.img" bs=1M seek=5 conv=notrunc status=none
    rm -f "$name.part"
}
# The deleted entry's size reads 0xFFFFFFFF.
make_card fat12-hugesize
python3 - fat12-hugesize-disk.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
base = 2048 * 512
ss, spc, res, nfat, roots = struct.unpack_from('<HBHBH', d, base + 11)
spf = struct.unpack_from('<H', d, base + 22)[0]
root = base + (res + nfat * spf) * ss
for o in range(root, root + roots * 32, 32):
    if d[o] == 0xE5 and d[o + 1:o + 11] == b'ONE    JPG':
        struct.pack_into('<I', d, o + 28, 0xFFFFFFFF)
        break
else:
    raise SystemExit('deleted GONE.JPG not found')
open(p, 'wb').write(d)
PY
# The boot sector's root-entry count grows: the data area seems to start 32 KiB
# later, so the read of DCIM's cluster lands in the clips' bytes, which read
# as entries of any size.
make_card fat12-rootcount
python3 - fat12-rootcount-disk.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
base = 2048 * 512
roots = struct.unpack_from('<H', d, base + 17)[0]
struct.pack_into('<H', d, base + 17, roots + 1024)
open(p, 'wb').write(d)
PY

# The live KEEP.BIN's cluster field is cleared, as a tool that truncates a
# file in place leaves it: its size still reads 20000, but no byte of it is
# anywhere on the card.
make_card fat12-nocluster
python3 - fat12-nocluster-disk.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
base = 2048 * 512
ss, spc, res, nfat, roots = struct.unpack_from('<HBHBH', d, base + 11)
spf = struct.unpack_from('<H', d, base + 22)[0]
root = base + (res + nfat * spf) * ss
for o in range(root, root + roots * 32, 32):
    if d[o:o + 11] == b'KEEP    BIN':
        struct.pack_into('<H', d, o + 26, 0)
        break
else:
    raise SystemExit('KEEP.BIN not found')
open(p, 'wb').write(d)
PY

# FAT32 with more than 0x30000 clusters whose deleted folders $1 to $4 all
# read cluster L with a cleared high word, L being the live folder LIVE's
# cluster. The candidates L + k * 0x10000 hold copies of real folder clusters:
# k = 1 of BETA (3 files), k = 2 of GAMMA (3 files), k = 3 of ALPHA (1 file).
# The search skips L (used by LIVE, though it has the most entries), gives $1
# BETA's entries (the first of the richest), and $2 and $3 the largest
# remaining candidates without comparing (ALPHA's, then GAMMA's); $4 finds
# none left and stays empty.
rm -f fat32-search.img
truncate -s 110M fat32-search.img
mkfs.fat --invariant -i 12345678 -F 32 -s 1 fat32-search.img >/dev/null
mmd -i fat32-search.img ::LIVE ::ALPHA ::BETA ::GAMMA ::D1 ::D2 ::D3 ::D4
for n in 1 2 3 4 5; do mcopy -m -i fat32-search.img src/small.txt "::LIVE/L$n.TXT"; done
mcopy -m -i fat32-search.img src/small.txt ::ALPHA/A1.TXT
for n in 1 2 3; do
    mcopy -m -i fat32-search.img src/small.txt "::BETA/B$n.TXT"
    mcopy -m -i fat32-search.img src/small.txt "::GAMMA/G$n.TXT"
done
mdeltree -i fat32-search.img ::D1 ::D2 ::D3 ::D4
python3 - fat32-search.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
ss, spc, res, nfat = struct.unpack_from('<HBHB', d, 11)
spf, root = struct.unpack_from('<I', d, 36)[0], struct.unpack_from('<I', d, 44)[0]
data, cs = (res + nfat * spf) * ss, ss * spc
limit = (len(d) // ss - (res + nfat * spf)) // spc + 2
at = lambda c: data + (c - 2) * cs
entries = {}
for o in range(at(root), at(root) + cs, 32):
    if d[o + 11] != 0x0F:
        entries[bytes(d[o + 1:o + 11])] = o
def cluster(name):
    o = entries[name[1:].ljust(10).encode()]
    return (struct.unpack_from('<H', d, o + 20)[0] << 16) | struct.unpack_from('<H', d, o + 26)[0]
L = cluster('LIVE')
assert L < 0x10000 and L + 0x30000 < limit, (L, limit)
for k, name in ((1, 'BETA'), (2, 'GAMMA'), (3, 'ALPHA')):
    src = at(cluster(name))
    d[at(L + k * 0x10000):at(L + k * 0x10000) + cs] = d[src:src + cs]
for name in ('D1', 'D2', 'D3', 'D4'):
    o = entries[name[1:].ljust(10).encode()]
    assert d[o] == 0xE5
    struct.pack_into('<H', d, o + 20, 0)
    struct.pack_into('<H', d, o + 26, L)
open(p, 'wb').write(d)
PY
