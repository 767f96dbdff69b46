#!/usr/bin/env python3
"""An NTFS data disk in daily use: made with mkntfs, filled and emptied through
ntfs-3g, then judged by The Sleuth Kit.

make_ntfs.py --pool POOL --out DIR [--small 20000]

DIR/disk.img: MBR, NTFS partition 1 (768 MiB at 1 MiB), partition 2 a FAT16
volume of marker bytes. Files: photos, clips, a fragmented 96 MiB file, a
sparse file, resident and tiny files, 20,000 small files in 200 folders,
Unicode and long names. Then a third of the small files, a whole folder tree
and some photos are deleted, and 300 new files are written.
DIR/truth.tsv: name, age (live/deleted), expect (1 when fls still lists the
file and icat's bytes equal the source).
"""
import argparse, os, random, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(__file__))
from make_card import photo
import mft

SECTOR = 512
P1, P1_SECTORS = 2048, 768 * 2048


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--pool', required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--small', type=int, default=20000)
    p.add_argument('--reformat', choices=['ntfs', 'ntfs64k', 'exfat'], help='quick-format so before the new files')
    args = p.parse_args()
    out = args.out
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, 'src')
    os.makedirs(src)
    img = os.path.join(out, 'disk.img')
    rng = random.Random(5)
    with open(img, 'wb') as f:
        f.truncate(1024 * 1024 * 1024)
    run('sfdisk', '-q', img, input=('label: dos\nstart=%d, size=%d, type=7\nstart=%d, type=6\n' %
                                    (P1, P1_SECTORS, P1 + P1_SECTORS)).encode())
    p2 = P1 + P1_SECTORS
    p2_kib = (1024 * 1024 * 1024 - p2 * SECTOR) // 1024
    run('mkfs.fat', '-F', '16', '-h', str(p2), '--offset', str(p2), img, str(p2_kib), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    with open(os.path.join(out, 'marker.bin'), 'wb') as m:
        m.write(b'NEXTPART' * (200 * 1024 * 1024 // 8))
    run('mcopy', '-i', '%s@@%d' % (img, p2 * SECTOR), os.path.join(out, 'marker.bin'), '::MARKER.BIN',
        env=dict(os.environ, MTOOLS_SKIP_CHECK='1'))
    os.remove(os.path.join(out, 'marker.bin'))

    loop = run('losetup', '-f', '--show', '-o', str(P1 * SECTOR), '--sizelimit', str(P1_SECTORS * SECTOR), img,
               capture_output=True, text=True).stdout.strip()
    mnt = tempfile.mkdtemp(prefix='ntfs')
    files = {}   # name -> relative path

    def put(rel, data):
        name = os.path.basename(rel)
        assert name not in files, name
        files[name] = rel
        open(os.path.join(src, name), 'wb').write(data)
        path = os.path.join(mnt, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(data)

    try:
        run('mkntfs', '-Q', '-F', '-L', 'DATA', '-p', str(P1), '-H', '255', '-S', '63', loop, stdout=subprocess.DEVNULL)
        run('ntfs-3g', loop, mnt)
        pool = args.pool
        bases = sorted(f for f in os.listdir(pool) if f[0] in 'sb' and f.endswith('.jpg'))
        for i in range(40):
            b = bases[rng.randrange(len(bases))]
            put('Photos/2023/%s/DSC%05d.JPG' % ('Summer' if i < 20 else 'Winter', i),
                photo(open(os.path.join(pool, b), 'rb').read(), open(os.path.join(pool, 'th_' + b), 'rb').read(), i, rng))
        for i, c in enumerate(sorted(f for f in os.listdir(pool) if f.endswith('.mov'))[:8]):
            put('Videos/clip_%02d.mov' % i, open(os.path.join(pool, c), 'rb').read())
        # Resident, tiny and boundary sizes.
        for n in (0, 1, 100, 400, 600, 700, 740, 800, 1023, 1024, 4095, 4096, 4097):
            put('Docs/size_%d.bin' % n, os.urandom(n))
        put('Docs/报告 2023年度.txt', ('年度报告 ' * 3000).encode('utf-8'))
        put('Docs/' + 'L' * 200 + '.txt', b'long name\n' * 500)
        put('Docs/Ünïcödé ñame.txt', b'unicode\n' * 700)
        # Two files written in turns: each ends up in many runs.
        fa, fb = os.path.join(mnt, 'Big', 'frag_a.bin'), os.path.join(mnt, 'Big', 'frag_b.bin')
        os.makedirs(os.path.dirname(fa))
        da, db = bytearray(), bytearray()
        with open(fa, 'wb') as a, open(fb, 'wb') as b:
            for k in range(96):
                for f, d in ((a, da), (b, db)):
                    chunk = os.urandom(1024 * 1024)
                    f.write(chunk)
                    f.flush()
                    os.fsync(f.fileno())
                    d += chunk
        files['frag_a.bin'], files['frag_b.bin'] = 'Big/frag_a.bin', 'Big/frag_b.bin'
        open(os.path.join(src, 'frag_a.bin'), 'wb').write(da)
        open(os.path.join(src, 'frag_b.bin'), 'wb').write(db)
        # A sparse file: data at three places of 64 MiB.
        sp = bytearray(64 * 1024 * 1024)
        with open(os.path.join(mnt, 'Big', 'sparse.vhd'), 'wb') as f:
            for at in (0, 20 * 1024 * 1024 + 4096, 64 * 1024 * 1024 - 70000):
                chunk = os.urandom(70000)
                f.seek(at)
                f.write(chunk)
                sp[at:at + len(chunk)] = chunk
        files['sparse.vhd'] = 'Big/sparse.vhd'
        open(os.path.join(src, 'sparse.vhd'), 'wb').write(sp)
        # Many small files.
        for i in range(args.small):
            put('Work/proj%03d/note_%05d.txt' % (i % 200, i), os.urandom(rng.randrange(1, 20000)))
        for i in range(30):
            put('Old/Tree/sub%d/old_%02d.dat' % (i % 3, i), os.urandom(rng.randrange(5000, 300000)))
        run('sync')

        deleted = set()
        for name, rel in list(files.items()):
            if rel.startswith('Work/') and int(name[5:10]) % 3 == 0:
                deleted.add(name)
            if rel.startswith('Photos/') and int(name[3:8]) % 4 == 1:
                deleted.add(name)
            if name in ('clip_03.mov', 'frag_a.bin', 'sparse.vhd', 'size_400.bin', 'size_4097.bin', '报告 2023年度.txt'):
                deleted.add(name)
        for name in sorted(deleted):
            os.remove(os.path.join(mnt, files[name]))
        shutil.rmtree(os.path.join(mnt, 'Old'))
        deleted |= {n for n, r in files.items() if r.startswith('Old/')}
        run('sync')
        if args.reformat:
            run('umount', mnt)
            before = snapshot(img, files, src)
            if args.reformat == 'exfat':
                run('mkfs.exfat', '-L', 'DATA', loop, stdout=subprocess.DEVNULL)
                run('mount.exfat-fuse', loop, mnt)
            else:
                extra = ['-c', '65536'] if args.reformat == 'ntfs64k' else []
                run('mkntfs', '-Q', '-F', *extra, '-L', 'DATA', '-p', str(P1), '-H', '255', '-S', '63', loop,
                    stdout=subprocess.DEVNULL)
                run('ntfs-3g', loop, mnt)
        new = []
        for i in range(300):
            rel = 'New/after_%03d.txt' % i
            put(rel, os.urandom(rng.randrange(100, 50000)))
            new.append(rel)
    finally:
        subprocess.run(['umount', mnt])
        os.rmdir(mnt)
        subprocess.run(['losetup', '-d', loop])

    if args.reformat:
        judge_reformatted(img, out, files, src, before, set(os.path.basename(r) for r in new), deleted)
        return
    # The Sleuth Kit's view: what a careful tool still finds through the MFT.
    tsk = os.path.join(out, 'tsk')
    run('tsk_recover', '-e', '-o', str(P1), img, tsk, stdout=subprocess.DEVNULL)
    found = {}
    for root, _, names in os.walk(tsk):
        for n in names:
            found.setdefault(n, []).append(os.path.join(root, n))
    with open(os.path.join(out, 'truth.tsv'), 'w') as t:
        t.write('name\tage\texpect\tpath\n')
        counts = {}
        for name, rel in sorted(files.items()):
            age = 'deleted' if name in deleted else 'live'
            data = open(os.path.join(src, name), 'rb').read()
            want = int(any(open(p, 'rb').read() == data for p in found.get(name, [])))
            t.write('%s\t%s\t%d\t%s\n' % (name, age, want, rel))
            counts[age, want] = counts.get((age, want), 0) + 1
    shutil.rmtree(tsk)
    print('files (age, sleuth kit recovers them):', counts)


def snapshot(img, files, src):
    """Where each file's record and bytes lie before the format."""
    f, rs, cs, ext = mft.mft_layout(img, P1)
    out = {}
    for at, length in ext:
        for off in range(at, at + length, rs):
            f.seek(off)
            raw = f.read(rs)
            r = mft.parse_record(raw)
            if not r or r['name'] not in files or r['base'] or r['size'] is None:
                continue
            if r['resident'] is not None:
                extents = []
            else:
                extents, left = [], r['size']
                for lcn, n in r['runs']:
                    take = min(n * cs, left)
                    if take <= 0:
                        break
                    extents.append((None if lcn is None else P1 * SECTOR + lcn * cs, take))
                    left -= take
            out[r['name']] = dict(record=(off, raw), extents=extents, in_use=r['flags'] & 1)
    return out


def judge_reformatted(img, out, files, src, before, new, deleted):
    f = open(img, 'rb')
    counts = {}
    with open(os.path.join(out, 'truth.tsv'), 'w') as t:
        t.write('name\tage\trecord_stands\tdata_stands\tpath\n')
        for name, rel in sorted(files.items()):
            data = open(os.path.join(src, name), 'rb').read()
            if name in new:
                age, rec_ok, data_ok = 'new', 1, 1
            elif name not in before:
                age, rec_ok, data_ok = 'old-no-record', 0, 0
            else:
                b = before[name]
                age = 'old-deleted' if name in deleted else 'old'
                f.seek(b['record'][0])
                rec_ok = int(f.read(len(b['record'][1])) == b['record'][1])
                got = b''
                for at, n in b['extents']:
                    if at is None:
                        got += bytes(n)
                    else:
                        f.seek(at)
                        got += f.read(n)
                data_ok = int(not b['extents'] or got == data)
            t.write('%s\t%s\t%d\t%d\t%s\n' % (name, age, rec_ok, data_ok, rel))
            counts[age, rec_ok, data_ok] = counts.get((age, rec_ok, data_ok), 0) + 1
    print('files (age, record stands, data stands):', sorted(counts.items()))


if __name__ == '__main__':
    main()
