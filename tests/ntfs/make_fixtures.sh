#!/usr/bin/env bash
# Unpacks the NTFS test images and writes what The Sleuth Kit sees in them:
# <image>.manifest (type, deleted, inode, size, path per fls entry) and the
# bytes of each file as icat gives them (expected/<image>-<inode>.bin).
set -euo pipefail
out=$1/ntfs
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/expected"
cd "$out"
for i in a f k; do
    xz -dc "$here/images/$i.img.xz" | cp --sparse=always /dev/stdin "$i.img"
done

# a.img again, as the partition of a disk that starts at sector 2048
size=$(stat -c %s a.img)
truncate -s $((1048576 + size)) p.img
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q p.img
dd if=a.img of=p.img bs=1M seek=1 conv=notrunc,sparse status=none

# a.img with every record after record 0 zeroed: no root folder is left
cp --sparse=always a.img zeroed.img
python3 - zeroed.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    mft = struct.unpack_from('<Q', boot, 0x30)[0]
    f.seek(mft * bps * spc + 1024)
    f.write(bytes(1024 * 63))
PY

# f.img without one record of fragmented.bin: nobase.img without its base
# record (65, VCN 0 on), noext.img without the extension record of VCN 5905
# to 12208 (69); the other records remain
for lost in nobase:65 noext:69; do
    cp --sparse=always f.img "${lost%:*}.img"
    python3 - "${lost%:*}.img" "${lost#*:}" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    mft = struct.unpack_from('<Q', boot, 0x30)[0]
    f.seek(mft * bps * spc + int(sys.argv[2]) * 1024)
    f.write(bytes(1024))
PY
done

# a.img whose metadata claims sizes far beyond its 16 MiB: the $FILE_NAME of
# $Secure (no unnamed $DATA, so that is its size) says 1 TiB, and the $DATA of
# docs/live.txt (one cluster) says 2^62 bytes
cp --sparse=always a.img claims.img
python3 - claims.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    mft = struct.unpack_from('<Q', boot, 0x30)[0] * bps * spc

    def patch(number, change):
        f.seek(mft + number * 1024)
        rec = bytearray(f.read(1024))
        usa, count = struct.unpack_from('<HH', rec, 4)
        for i in range(1, count):
            rec[512 * i - 2:512 * i] = rec[usa + 2 * i:usa + 2 * i + 2]
        change(rec)
        for i in range(1, count):
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[512 * i - 2:512 * i]
            rec[512 * i - 2:512 * i] = rec[usa:usa + 2]
        f.seek(mft + number * 1024)
        f.write(rec)

    def attributes(rec):
        a, used = struct.unpack_from('<H', rec, 0x14)[0], min(struct.unpack_from('<I', rec, 0x18)[0], len(rec))
        while a + 24 <= used:
            kind, length = struct.unpack_from('<II', rec, a)
            if kind == 0xFFFFFFFF or length == 0:
                return
            yield a, kind
            a += length

    def file_name_size(rec):
        for a, kind in attributes(rec):
            if kind == 0x30:
                value = a + struct.unpack_from('<H', rec, a + 0x14)[0]
                struct.pack_into('<QQ', rec, value + 40, 1 << 40, 1 << 40)

    def data_real_size(rec):
        for a, kind in attributes(rec):
            if kind == 0x80 and rec[a + 8] and rec[a + 9] == 0:
                struct.pack_into('<Q', rec, a + 0x30, 1 << 62)

    def record_named(name):
        for number in range(16, 256):
            f.seek(mft + number * 1024)
            rec = f.read(1024)
            if rec[:4] != b'FILE':
                continue
            for a, kind in attributes(rec):
                value = a + struct.unpack_from('<H', rec, a + 0x14)[0]
                if kind == 0x30 and rec[value + 66:value + 66 + 2 * rec[value + 64]] == name.encode('utf-16-le'):
                    return number

    patch(9, file_name_size)
    patch(record_named('live.txt'), data_real_size)
PY

# a.img followed by f.img, as the partition after it: a.img's $MFT run starts
# 4096 clusters further on (the high byte of its LCN changed), which is where
# the table of f.img lies
cat a.img f.img | cp --sparse=always /dev/stdin twovol.img
python3 - twovol.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    at = struct.unpack_from('<Q', boot, 0x30)[0] * bps * spc
    f.seek(at)
    rec = f.read(1024)
    old, new = bytes.fromhex('111b0400'), bytes.fromhex('211b0410')
    assert rec.count(old) == 1 and rec.index(old) + 4 <= 510
    f.seek(at + rec.index(old))
    f.write(new)
PY

# 64 KiB clusters with 1 KiB records: $MFTMirr holds a whole cluster of records
truncate -s 40M r.img
mkntfs -F -Q -q -c 65536 -s 512 r.img >/dev/null 2>&1

# a.img with $LogFile holding deletions (versions 1.1 and 2.0), each log
# first read by ntfsrecover, which must decode all eight records
log_lcn=$(istat -r a.img 2 | awk '/Starting address/ { sub(",", "", $3); print $3; exit }')
for v in 1.1 2.0; do
    img=c${v%%.*}.img
    python3 "$here/mklog.py" "log$v.bin" 2097152 "$v" a
    cp --sparse=always a.img "$img"
    dd if="log$v.bin" of="$img" bs=4096 seek="$log_lcn" conv=notrunc status=none
    first=$([ "$v" = 1.1 ] && echo 4 || echo 34)
    decoded=$(ntfsrecover -n -k -r "$first-$((first + 4))" -v "$img" 2>&1 | grep -c this_lsn || true)
    if [ "$decoded" != 8 ]; then
        echo "ntfsrecover decodes $decoded of 8 records in $img" >&2
        exit 1
    fi
done

# a.img grown by 300 MiB that all go to $LogFile, in two runs: the log's
# first 38399 clusters at LCN 42497, the rest at LCN 4096. The log's records
# lie in its last pages, beyond 256 MiB. Sparse; read by ntfsrecover too.
cp --sparse=always a.img bl.img
truncate -s $(((16 + 300) * 1048576 + 4096)) bl.img   # the last cluster for the backup boot sector
PYTHONPATH="$here" python3 - bl.img <<'PY'
import struct, sys
import mklog
RUNS = [(42497, 38399), (4096, 38401)]
clusters = sum(n for _, n in RUNS)

def signed(v):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return v.to_bytes(n, 'little', signed=True)

pairs, previous = b'', 0
for lcn, n in RUNS:
    length, delta = signed(n), signed(lcn - previous)
    pairs += bytes([len(delta) << 4 | len(length)]) + length + delta
    previous = lcn
pairs += b'\x00'

with open(sys.argv[1], 'r+b') as f:
    boot = bytearray(f.read(512))
    bps, spc = struct.unpack_from('<HB', boot, 11)
    cluster = bps * spc
    struct.pack_into('<Q', boot, 0x28, (4096 + clusters + 1) * cluster // bps - 1)
    f.seek(0)
    f.write(boot)
    at = struct.unpack_from('<Q', boot, 0x30)[0] * cluster + 2 * 1024
    f.seek(at)
    rec = bytearray(f.read(1024))
    usa, count = struct.unpack_from('<HH', rec, 4)
    for i in range(1, count):
        rec[512 * i - 2:512 * i] = rec[usa + 2 * i:usa + 2 * i + 2]
    a = struct.unpack_from('<H', rec, 0x14)[0]
    while struct.unpack_from('<I', rec, a)[0] != 0x80:
        a += struct.unpack_from('<I', rec, a + 4)[0]
    length, offset = struct.unpack_from('<IH', rec, a + 4)[0], struct.unpack_from('<H', rec, a + 0x20)[0]
    new_length = (offset + len(pairs) + 7) & ~7
    used = struct.unpack_from('<I', rec, 0x18)[0]
    tail = rec[a + length:used]   # the end marker
    rec = rec[:a + offset] + pairs + bytes(new_length - offset - len(pairs)) + tail
    rec += bytes(1024 - len(rec))
    struct.pack_into('<I', rec, 0x18, used + new_length - length)
    struct.pack_into('<I', rec, a + 4, new_length)
    size = clusters * cluster
    struct.pack_into('<QQ', rec, a + 0x10, 0, clusters - 1)
    struct.pack_into('<QQQ', rec, a + 0x28, size, size, size)
    for i in range(1, count):
        rec[usa + 2 * i:usa + 2 * i + 2] = rec[512 * i - 2:512 * i]
        rec[512 * i - 2:512 * i] = rec[usa:usa + 2]
    for copy in (at, struct.unpack_from('<Q', boot, 0x38)[0] * cluster + 2 * 1024):   # $MFT and $MFTMirr
        f.seek(copy)
        f.write(rec)

def place(at):
    k = at // cluster
    for lcn, n in RUNS:
        if k < n:
            return (lcn + k) * cluster + at % cluster
        k -= n

log = mklog.Log(size, 1, 1)
mklog.scenario_l(log)
log.write_into(sys.argv[1], place)
PY
[ "$(istat -r bl.img 2 | awk '/Starting address/ { printf "%s%s ", $3, $5 }')" = "42497,38399 4096,38401 " ] || {
    echo "bl.img: \$LogFile not moved" >&2; exit 1; }
decoded=$(ntfsrecover -n -k -r 76796-76800 -v bl.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 8 ] || { echo "ntfsrecover decodes $decoded of 8 records in bl.img" >&2; exit 1; }

# 4 KiB records, a record image spanning log pages (read by the unit tests)
python3 "$here/mklog.py" logb.bin 2097152 1.1 b
cp --sparse=always a.img b-check.img
dd if=logb.bin of=b-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v b-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 4 ] || { echo "ntfsrecover decodes $decoded of 4 records in logb.bin" >&2; exit 1; }
rm b-check.img

# every redo operation: a folder and a non-resident file written in two runs, both deleted
python3 "$here/mklog.py" logn.bin 2097152 1.1 n
cp --sparse=always a.img n-check.img
dd if=logn.bin of=n-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v n-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 43 ] || { echo "ntfsrecover decodes $decoded of 43 records in logn.bin" >&2; exit 1; }
rm n-check.img

# a resident value rewritten in place, cut twice and extended
python3 "$here/mklog.py" logr.bin 2097152 1.1 r
cp --sparse=always a.img r-check.img
dd if=logr.bin of=r-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v r-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 6 ] || { echo "ntfsrecover decodes $decoded of 6 records in logr.bin" >&2; exit 1; }
rm r-check.img

# a log that wraps inside a record (read forward by ntfsrecover from its restart area)
python3 "$here/mklog.py" logw.bin 2097152 1.1 w
cp --sparse=always a.img w-check.img
dd if=logw.bin of=w-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -f -v w-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 4 ] || { echo "ntfsrecover decodes $decoded of 4 records in logw.bin" >&2; exit 1; }
rm w-check.img

# the newest copy of the first record page in a tail page, an older one at its place
python3 "$here/mklog.py" logt.bin 2097152 1.1 t
cp --sparse=always a.img t-check.img
dd if=logt.bin of=t-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 2-5 -v t-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" -ge 8 ] || { echo "ntfsrecover decodes $decoded records in logt.bin" >&2; exit 1; }
rm t-check.img

for i in a f k p; do
    offset=0
    [ "$i" = p ] && offset=2048
    fls -o $offset -r -p -l "$i.img" | awk -F'\t' '{
        n = split($1, w, " "); t = substr(w[1], 3, 1); del = ($1 ~ /\*/) ? 1 : 0
        ino = w[n]; sub(/:$/, "", ino); split(ino, q, "-"); sub(/\(realloc\)/, "", q[1])
        if (t == "V" || $2 ~ /OrphanFile-[0-9]+$/) next
        print t "\t" del "\t" q[1] "\t" $7 "\t" $2 }' > "$i.manifest"
    # Bytes of ordinary files (no streams, no system files; a sample of the fill files).
    awk -F'\t' '$1 == "r" && $4 > 0 && $5 !~ /:/ && $5 !~ /^\$[^\/]*$/ && ($5 !~ /^fill\// || $5 ~ /f[0-9]?[0-9]$/) { print $3 }' \
        "$i.manifest" | sort -u | while read -r ino; do
        icat -o $offset "$i.img" "$ino" > "expected/$i-$ino.bin"
    done
done
