#!/usr/bin/env python3
"""A mutation campaign over NTFS volumes: scans each damaged copy through
build/bench/recover_all.exe (delver.dll by its exports, under wine), recovers
the found files, and sums up what came back.

  bench/ntfs_mutants.py WORKDIR [--mutants N] [--jobs J] [--seed S]
                        [--limit SECONDS] [--dll WINDOWS_PATH]

Bases: a 64 MiB volume made here (mkntfs, ntfscp) and the NTFS fixtures of the
tests when they are built (build/fixtures/ntfs/a.img: deletions, links, a
recycle bin; f.img: a fragmented table and a file whose data spans three
records; of its 5,800 files only the system files and a few others are
recovered, all are reported). N mutants per base, each changing it in one
way, chosen by its number and made from its seed:
  byte   1 to 4 bytes of the first FILE records set at random (the fix-up may break)
  size   a size of a $FILE_NAME or non-resident attribute set to a large value
  run    one byte of a mapping pair (length or LCN field) set at random
  vcn    the start VCN of a non-resident attribute set to a large or nearby value
  lose   one FILE record cleared: an extension record where there are any
  boot   the $MFT cluster or the cluster size in the boot sector
Records keep a valid fix-up except for `byte`. Printed per base and kind:
mutants, hangs (no end within the limit), failed runs, the longest run, scan
and recovery, the largest reported size, written file and run of zeros in a
written file (each against the volume's size), and the files done (100) with
the read-problem word still 0 whose bytes differ from the same file's on the
undamaged volume; then every file written larger than its volume. --dll runs
another build's delver.dll (to compare before and after a change).
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SYSTEM_FILES = ['$MFT', '$MFTMirr', '$LogFile', '$Volume', '$AttrDef', '$Bitmap', '$Boot', '$BadClus', '$Secure',
                '$UpCase', '$Quota', '$ObjId', '$Reparse', '$RmMetadata', '$Repair', '$Tops', '$TxfLog', '$Txf']
LARGE = [0xFFFFFFFF, 1 << 32, 1 << 40, 1 << 48, 1 << 62, (1 << 63) - 1, (1 << 64) - 1]


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def make_m64(path):
    """64 MiB, 4 KiB clusters: a 3 MB file, a 200 KB one, a resident one."""
    subprocess.run(['truncate', '-s', '64M', path], check=True)
    subprocess.run(['mkntfs', '-F', '-Q', '-q', '-c', '4096', '-s', '512', path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rng = random.Random(1)
    for name, size in (('big.bin', 3000000), ('mid.bin', 200000), ('small.txt', 40)):
        src = os.path.join(os.path.dirname(path), name)
        with open(src, 'wb') as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(size)))
        subprocess.run(['ntfscp', '-q', path, src, name], check=True)
        os.remove(src)


class Volume:
    def __init__(self, data):
        self.data = data
        bps, spc = struct.unpack_from('<HB', data, 11)
        self.cluster = bps * spc
        self.mft = struct.unpack_from('<Q', data, 0x30)[0] * self.cluster
        c = struct.unpack_from('<b', data, 0x40)[0]
        self.record_size = c * self.cluster if c > 0 else 1 << -c

    def record(self, number):
        at = self.mft + number * self.record_size
        rec = bytearray(self.data[at:at + self.record_size])
        if rec[:4] != b'FILE':
            return None
        usa, count = struct.unpack_from('<HH', rec, 4)
        if usa + 2 * count > len(rec):
            return None
        for i in range(1, count):
            rec[512 * i - 2:512 * i] = rec[usa + 2 * i:usa + 2 * i + 2]
        return rec

    def put_record(self, number, rec):
        usa, count = struct.unpack_from('<HH', rec, 4)
        rec = bytearray(rec)
        for i in range(1, count):
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[512 * i - 2:512 * i]
            rec[512 * i - 2:512 * i] = rec[usa:usa + 2]
        at = self.mft + number * self.record_size
        self.data[at:at + self.record_size] = rec

    @staticmethod
    def attributes(rec):
        a, used = struct.unpack_from('<H', rec, 0x14)[0], min(struct.unpack_from('<I', rec, 0x18)[0], len(rec))
        while a + 24 <= used:
            kind, length = struct.unpack_from('<II', rec, a)
            if kind == 0xFFFFFFFF or length == 0 or a + length > used:
                return
            yield a, kind, length
            a += length

    def records_with(self, want, limit=256):
        """(number, record, attribute offset, kind, length) of every attribute `want` accepts."""
        found = []
        for number in range(limit):
            rec = self.record(number)
            if rec is None:
                continue
            for a, kind, length in self.attributes(rec):
                if want(rec, a, kind):
                    found.append((number, rec, a, kind, length))
        return found


def non_resident(rec, a, kind):
    return rec[a + 8] != 0


def mutate(base, kind, rng):
    data = bytearray(base)
    v = Volume(data)
    if kind == 'byte':
        for _ in range(rng.randint(1, 4)):
            data[v.mft + rng.randrange(40 * v.record_size)] = rng.randrange(256)
    elif kind == 'size':
        choices = v.records_with(lambda rec, a, k: k == 0x30 or (k == 0x80 and non_resident(rec, a, k)))
        number, rec, a, k, _ = rng.choice(choices)
        value = rng.choice(LARGE + [len(data), len(data) + v.cluster])
        if k == 0x30:
            at = a + struct.unpack_from('<H', rec, a + 0x14)[0] + rng.choice([40, 48])
        else:
            at = a + rng.choice([0x28, 0x30, 0x38])
        struct.pack_into('<Q', rec, at, value)
        if rng.random() < 0.5 and k != 0x30:   # allocated and real both
            struct.pack_into('<QQ', rec, a + 0x28, value, value)
        v.put_record(number, rec)
    elif kind == 'run':
        number, rec, a, k, length = rng.choice(v.records_with(non_resident))
        pairs = a + struct.unpack_from('<H', rec, a + 0x20)[0]
        fields, p = [], pairs
        while p < a + length and rec[p]:
            fields.extend(range(p + 1, p + 1 + (rec[p] & 0x0F) + (rec[p] >> 4)))
            p += 1 + (rec[p] & 0x0F) + (rec[p] >> 4)
        if fields:
            rec[rng.choice(fields[-4:] if rng.random() < 0.5 else fields)] = rng.randrange(256)
            v.put_record(number, rec)
    elif kind == 'vcn':
        number, rec, a, k, _ = rng.choice(v.records_with(non_resident))
        start = struct.unpack_from('<Q', rec, a + 0x10)[0]
        struct.pack_into('<Q', rec, a + 0x10, rng.choice(LARGE + [start + 1, start + 1000, 5]))
        v.put_record(number, rec)
    elif kind == 'lose':
        numbers = [n for n in range(24, 256) if v.record(n) is not None]
        extensions = [n for n in numbers if struct.unpack_from('<Q', v.record(n), 0x20)[0] & 0xFFFFFFFFFFFF]
        number = rng.choice(extensions or numbers)
        at = v.mft + number * v.record_size
        data[at:at + v.record_size] = bytes(v.record_size)
    elif kind == 'boot':
        if rng.random() < 0.5:
            struct.pack_into('<Q', data, 0x30, rng.choice(LARGE + [len(data) // v.cluster, 1 << 52 | 4]))
        else:
            data[13] = rng.choice([0, 3, 128, 255])
    return bytes(data)


def wine_environment(workdir):
    """The tests' wine settings with a prefix of the campaign's own, so that a
    test run ending its wineserver leaves these runs alone."""
    env = dict(os.environ, WINEPREFIX=os.path.join(os.path.abspath(workdir), 'wineprefix'), LC_ALL='zh_CN.UTF-8')
    script = f'source "{ROOT}/scripts/wine-env.sh" && prepare_wine_prefix >/dev/null 2>&1 && env -0'
    listing = subprocess.run(['bash', '-c', script], env=env, stdout=subprocess.PIPE, check=True).stdout
    return dict(item.split('=', 1) for item in listing.decode().split('\0') if '=' in item)


def run_one(job):
    image, out, names, limit, env, extra = job
    shutil.rmtree(out, ignore_errors=True)
    started = time.monotonic()
    command = ['wine', os.path.join(ROOT, 'build/bench/recover_all.exe'), '--images', windows_path(image), 'scan', '0',
               windows_path(out)] + extra
    if names:
        command += ['--names', windows_path(names)]
    try:
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=limit, env=env)
        text, rc = p.stdout.decode('utf-8', 'replace'), p.returncode
    except subprocess.TimeoutExpired:
        text, rc = '', 'hang'
    seconds = time.monotonic() - started
    files = []
    manifest = os.path.join(out, 'manifest.tsv')
    if os.path.exists(manifest):
        with open(manifest, encoding='utf-8', errors='replace') as f:
            next(f)
            for line in f:
                c = line.rstrip('\n').split('\t')
                if len(c) < 11 or c[2] == '1':
                    continue
                target = os.path.join(out, c[8]) if c[8] else None
                files.append({'key': (c[9], c[10], c[3]), 'size': int(c[3]), 'result': int(c[4]), 'written': int(c[5]),
                              'word': int(c[6]), 'ms': float(c[7]), 'name': c[10], 'zeros': longest_zero_run(target),
                              'sha': digest(target)})
    found = re.search(r'result \d+, ([\d.]+) s', text)
    scan = float(found.group(1)) if found else 0.0
    shutil.rmtree(out, ignore_errors=True)
    return {'rc': rc, 'seconds': seconds, 'scan': scan, 'files': files}


def digest(path):
    if not path or not os.path.exists(path):
        return None
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        while block := f.read(1 << 22):
            h.update(block)
    return h.hexdigest()


def longest_zero_run(path):
    if not path or not os.path.exists(path):
        return 0
    best = carry = 0
    with open(path, 'rb') as f:
        while block := f.read(1 << 22):
            ending = 0
            for m in re.finditer(rb'\x00+', block):
                n = m.end() - m.start() + (carry if m.start() == 0 else 0)
                best = max(best, n)
                if m.end() == len(block):
                    ending = n
            carry = ending
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('workdir')
    parser.add_argument('--mutants', type=int, default=60, help='per base')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--seed', type=int, default=0)
    parser.add_argument('--limit', type=int, default=300, help='seconds before a run counts as a hang')
    parser.add_argument('--dll', help='Windows path of the delver.dll to run (default: the build\'s)')
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    bases = {}
    m64 = os.path.join(args.workdir, 'm64.img')
    if not os.path.exists(m64):
        make_m64(m64)
    bases['m64'] = m64
    for name in ('a', 'f'):
        fixture = os.path.join(ROOT, 'build/fixtures/ntfs', name + '.img')
        if os.path.exists(fixture):
            bases[name] = fixture
    # f.img holds 5,800 small files: only the system files, the file spread
    # over three records and a few others are recovered (all are reported).
    names = {'f': os.path.join(args.workdir, 'f.names')}
    with open(names['f'], 'w', encoding='utf-8') as f:
        f.write('\n'.join(SYSTEM_FILES + ['fragmented.bin', 'f1', 'f2', 'f3']) + '\n')
    extra = ['--dll', args.dll] if args.dll else []
    env = wine_environment(args.workdir)
    kinds = ['byte', 'size', 'run', 'vcn', 'lose', 'boot']
    # The bytes each file has on the undamaged volume.
    truth = {}
    for base, path in bases.items():
        r = run_one((path, os.path.join(args.workdir, base + '.out'), names.get(base), args.limit, env, extra))
        truth[base] = {f['key']: f['sha'] for f in r['files'] if f['result'] == 100}
    def run_mutant(job):
        base, kind, seed = job
        image = os.path.join(args.workdir, f'{base}-{kind}-{seed}.img')
        with open(bases[base], 'rb') as f:
            original = f.read()
        with open(image, 'wb') as f:
            f.write(mutate(original, kind, random.Random(f'{base}-{seed}')))
        result = run_one((image, image[:-4] + '.out', names.get(base), args.limit, env, extra))
        os.remove(image)
        return dict(result, base=base, kind=kind, image=os.path.basename(image), volume=len(original))

    jobs = [(base, kinds[i % len(kinds)], args.seed * 1000003 + i) for base in bases for i in range(args.mutants)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(run_mutant, jobs))
    subprocess.run(['wineserver', '-k'], env=env)   # whatever a hang left running
    summary, larger = {}, []
    for r in results:
        volume = r['volume']
        s = summary.setdefault((r['base'], r['kind']), {'n': 0, 'hang': 0, 'failed': 0, 'wall': 0.0, 'scan': 0.0,
                                                        'ms': 0.0, 'size': 0, 'written': 0, 'zeros': 0, 'wrong': 0,
                                                        'files': 0, 'volume': volume})
        s['n'] += 1
        s['hang'] += r['rc'] == 'hang'
        s['failed'] += r['rc'] not in (0, 'hang')
        s['wall'] = max(s['wall'], r['seconds'])
        s['scan'] = max(s['scan'], r['scan'])
        for f in r['files']:
            s['files'] += 1
            s['ms'] = max(s['ms'], f['ms'])
            s['size'] = max(s['size'], f['size'])
            s['written'] = max(s['written'], f['written'])
            s['zeros'] = max(s['zeros'], f['zeros'])
            # Done with the read-problem word still 0 (it only ever gains
            # bits, so later files cannot be judged once it has some), yet
            # not the bytes the same file has on the undamaged volume. The
            # system files hold the changed metadata itself.
            known = None if f['name'].startswith('$') else truth[r['base']].get(f['key'])
            s['wrong'] += f['result'] == 100 and f['word'] == 0 and known is not None and f['sha'] != known
            if f['written'] > volume:
                larger.append((r['image'], f['name'], f['size'], f['written']))
    print('base\tkind\tmutants\thangs\tfailed\tfiles\trun s\tscan s\trecover ms\tsize/vol\twritten/vol\tzeros/vol'
          '\tother bytes, word 0')
    for (base, kind), s in sorted(summary.items()):
        vol = s['volume']
        print(f"{base}\t{kind}\t{s['n']}\t{s['hang']}\t{s['failed']}\t{s['files']}\t{s['wall']:.1f}\t{s['scan']:.2f}\t"
              f"{s['ms']:.0f}\t{s['size'] / vol:.3g}\t{s['written'] / vol:.3g}\t{s['zeros'] / vol:.3g}\t{s['wrong']}")
    print(f'{len(larger)} files written larger than their volume')
    for line in larger:
        print('\t'.join(map(str, line)))
    return 1 if larger or any(s['hang'] for s in summary.values()) else 0


if __name__ == '__main__':
    sys.exit(main())
