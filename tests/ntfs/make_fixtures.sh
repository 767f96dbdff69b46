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
with open(sys.argv[1], 'r+b') as f:
    boot = bytearray(f.read(512))
    bps, spc = struct.unpack_from('<HB', boot, 11)
    struct.pack_into('<Q', boot, 0x28, (4096 + clusters + 1) * spc - 1)
    f.seek(0)
    f.write(boot)
mklog.set_logfile_runs(sys.argv[1], RUNS)
log = mklog.Log(clusters * mklog.CLUSTER, 1, 1)
mklog.scenario_l(log)
log.write_into(sys.argv[1], mklog.place_in_runs(RUNS))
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

# a.img whose log holds six deleted files that only it describes, then 2,000
# deallocations of one transaction chained by their previous LSNs, the first
# to the sixth file's, and after them an initialisation of every other one;
# the six files' data stamped into free clusters (expected/fl-N.bin)
python3 "$here/mklog.py" logf.bin 2097152 1.1 f2000
cp --sparse=always a.img fl.img
dd if=logf.bin of=fl.img bs=4096 seek="$log_lcn" conv=notrunc status=none
PYTHONPATH="$here" python3 - fl.img expected <<'PY'
import sys
import mklog
clusters, files = mklog.six_files_data()
with open(sys.argv[1], 'r+b') as f:
    for lcn, data in sorted(clusters.items()):
        f.seek(lcn * mklog.CLUSTER)
        f.write(data)
for i, (name, _, _) in enumerate(mklog.six_files_runs()):
    with open('%s/fl-%d.bin' % (sys.argv[2], i), 'wb') as out:
        out.write(files[name])
PY
for lcn in 3400 3412 3425; do
    blkstat a.img $lcn | grep -q "Not Allocated" || { echo "a.img: cluster $lcn is in use" >&2; exit 1; }
done
decoded=$(ntfsrecover -n -k -r 4-100 -v fl.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 3019 ] || { echo "ntfsrecover decodes $decoded of 3019 records in fl.img" >&2; exit 1; }

# 1,100 files initialised and then deallocated, with 64 KiB records (read by the unit tests)
python3 "$here/mklog.py" logp.bin 2097152 1.1 p1100
cp --sparse=always a.img p-check.img
dd if=logp.bin of=p-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-200 -v p-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 2200 ] || { echo "ntfsrecover decodes $decoded of 2200 records in logp.bin" >&2; exit 1; }
rm p-check.img

# 24 files with 64 KiB records initialised from images of 63 KiB, then
# deallocated (read by the unit tests)
python3 "$here/mklog.py" logq.bin 2097152 1.1 q24
cp --sparse=always a.img q-check.img
dd if=logq.bin of=q-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-1023 -v q-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 48 ] || { echo "ntfsrecover decodes $decoded of 48 records in logq.bin" >&2; exit 1; }
rm q-check.img

# one transaction that deallocates an extension record and then its base,
# and a chain of deallocations that runs into another transaction (read by the unit tests)
python3 "$here/mklog.py" logx.bin 2097152 1.1 x
cp --sparse=always a.img x-check.img
dd if=logx.bin of=x-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v x-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 8 ] || { echo "ntfsrecover decodes $decoded of 8 records in logx.bin" >&2; exit 1; }
rm x-check.img

# chains whose newest deallocation points back past what an older one's walk
# found (read by the unit tests)
python3 "$here/mklog.py" logxj.bin 2097152 1.1 xj
cp --sparse=always a.img xj-check.img
dd if=logxj.bin of=xj-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v xj-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 8 ] || { echo "ntfsrecover decodes $decoded of 8 records in logxj.bin" >&2; exit 1; }
rm xj-check.img

# one transaction that frees a file's runs and deallocates k extension
# records before its base, the runs freed all first (c) or between the
# deallocations (i) (read by the unit tests)
for s in c5_100 c20_10 c1000_5000 c2000_5000 i5_100 i20_10; do
    python3 "$here/mklog.py" "log$s.bin" 2097152 1.1 "$s"
done
# c2000_5000, then another transaction that deallocates a base before its extension
python3 "$here/mklog.py" logab.bin 4194304 1.1 ab
cp --sparse=always a.img c-check.img
dd if=logc5_100.bin of=c-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-12 -v c-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 107 ] || { echo "ntfsrecover decodes $decoded of 107 records in logc5_100.bin" >&2; exit 1; }
rm c-check.img

# guesses that claim more than the volume holds (read by the unit tests)
python3 "$here/mklog.py" logh.bin 2097152 1.1 h
cp --sparse=always a.img h-check.img
dd if=logh.bin of=h-check.img bs=4096 seek="$log_lcn" conv=notrunc status=none
decoded=$(ntfsrecover -n -k -r 4-8 -v h-check.img 2>&1 | grep -c this_lsn || true)
[ "$decoded" = 9 ] || { echo "ntfsrecover decodes $decoded of 9 records in logh.bin" >&2; exit 1; }
rm h-check.img

# c1.img whose $LogFile claims the whole volume: its runs go on from the log
# over every cluster and its real size says so, its allocated size stays the
# log's 2 MiB, and the restart area claims 1 TiB
cp --sparse=always c1.img cx.img
PYTHONPATH="$here" python3 - cx.img "$log_lcn" <<'PY'
import struct, sys
import mklog
log_lcn = int(sys.argv[2])
volume = 4095
mklog.set_logfile_runs(sys.argv[1], [(log_lcn, 512), (0, volume - 512)], allocated=512 * mklog.CLUSTER,
                       real=volume * mklog.CLUSTER)
with open(sys.argv[1], 'r+b') as f:
    for page in range(2):
        f.seek(log_lcn * mklog.CLUSTER + page * mklog.PAGE + 0x30 + 0x18)
        f.write(struct.pack('<Q', 1 << 40))
PY

# c1.img behind 1 MiB that holds a picture: the deep pass carves the picture
# before it comes to the volume, whose log the rescan then analyses
python3 - cd.img expected/cd-picture.png <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
side = 64
rows = b''.join(b'\x00' + bytes((x * 7 + y * 13 + c * 50) & 255 for x in range(side) for c in range(3))
                for y in range(side))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
image = bytearray(1 << 20)
image[65536:65536 + len(png)] = png
open(sys.argv[1], 'wb').write(image)
open(sys.argv[2], 'wb').write(png)
PY
cat c1.img >> cd.img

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
