#!/usr/bin/env python3
"""A mutation survey of the $LogFile analysis: the files two or more builds
of the analysis make of the same damaged logs, compared file by file.

  bench/ntfs_log/mutants.py WORKDIR --build NAME=TREE [--build NAME=TREE ...]
                            [--mutants N] [--jobs J] [--seed S] [--sanitize]
                            [--logs NAME,...] [--list N]

Each TREE is a checkout of the project; its engine/ntfs/ntfs_log.cpp is built
natively with bench/ntfs_log/guess_list.cpp (clang, as the fuzz targets are;
--sanitize adds ASan and UBSan). The logs are those the test fixtures and the
fuzz seeds make with tests/ntfs/mklog.py (this tree's), N mutants of each,
every mutant changing one thing of one log record or page and protecting the
page again:
  prev   the previous LSN: another record of the same transaction, any record,
         0, itself or a value no record has
  trans  the transaction: another record's or a new one
  op     the redo operation
  field  an offset or length of the client data (redo, undo, record, attribute)
  value  a word of the redo or undo bytes (runs, names, sizes)
  length the client data length
  lsn    the record's own LSN
  page   a page cleared (0xFF), its protection broken, or its last LSN changed
The last build is compared with each one before it: per log, mutants whose
files are identical, better (every file of the other build kept with at least
its clusters, and more), worse (a file lost, or one with fewer of its
clusters) and other (files that differ otherwise), and every worse mutant is
listed with what it lost.
"""
import argparse
import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MKLOG = os.path.join(ROOT, 'tests/ntfs/mklog.py')

# name: (size, version, scenario, record size)
LOGS = {
    'log1.1': (2097152, '1.1', 'a', 1024), 'log2.0': (2097152, '2.0', 'a', 1024),
    'logb': (2097152, '1.1', 'b', 4096), 'logn': (2097152, '1.1', 'n', 1024),
    'logr': (2097152, '1.1', 'r', 1024), 'logw': (2097152, '1.1', 'w', 1024),
    'logt': (2097152, '1.1', 't', 1024), 'logf': (2097152, '1.1', 'f2000', 1024),
    'logp': (2097152, '1.1', 'p1100', 65536), 'logq': (2097152, '1.1', 'q24', 65536),
    'logx': (2097152, '1.1', 'x', 1024), 'logh': (2097152, '1.1', 'h', 1024),
    'logc5_100': (2097152, '1.1', 'c5_100', 1024), 'logc20_10': (2097152, '1.1', 'c20_10', 1024),
    'logc1000_5000': (2097152, '1.1', 'c1000_5000', 1024), 'logi5_100': (2097152, '1.1', 'i5_100', 1024),
    'logi20_10': (2097152, '1.1', 'i20_10', 1024), 'logc2000_5000': (2097152, '1.1', 'c2000_5000', 1024),
    'logxj': (2097152, '1.1', 'xj', 1024), 'logab': (4194304, '1.1', 'ab', 1024),
    'seed-a-1.1': (131072, '1.1', 'a', 1024), 'seed-n-1.1': (131072, '1.1', 'n', 1024),
    'seed-r-1.1': (131072, '1.1', 'r', 1024), 'seed-a-2.0': (262144, '2.0', 'a', 1024),
    'seed-n-2.0': (262144, '2.0', 'n', 1024), 'seed-r-2.0': (262144, '2.0', 'r', 1024),
    'seed-b': (131072, '1.1', 'b', 4096), 'seed-f': (131072, '1.1', 'f200', 1024),
}
CLUSTER = 4096
KINDS = ['prev', 'prev', 'trans', 'op', 'field', 'value', 'length', 'lsn', 'page']


def build(tree, out, sanitize):
    flags = ['-std=c++20', '-O1' if sanitize else '-O2', '-include', os.path.join(ROOT, 'tests/fuzz/shim/native_prelude.h'),
             '-I' + os.path.join(ROOT, 'tests/fuzz/shim'), '-I' + os.path.join(tree, 'engine')]
    if sanitize:
        flags += ['-g', '-fsanitize=address,undefined', '-fno-sanitize-recover=undefined']
    engine = os.path.join(tree, 'engine')
    sources = [os.path.join(HERE, 'guess_list.cpp'), os.path.join(ROOT, 'tests/fuzz/fuzz_device.cpp')] + [
        os.path.join(engine, p) for p in ('ntfs/ntfs_log.cpp', 'ntfs/ntfs_record.cpp', 'util/engine_util.cpp',
                                          'util/file_names.cpp', 'found/scan_state.cpp')]
    subprocess.run(['clang++-14'] + flags + sources + ['-o', out], check=True)


class Log:
    """The record pages of a log, unprotected, and where each record's header lies."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.page = struct.unpack_from('<I', data, 0x14)[0]
        area = struct.unpack_from('<H', data, 0x18)[0]
        self.bits = struct.unpack_from('<I', data, area + 0x10)[0]
        self.data_offset = struct.unpack_from('<H', data, area + 0x26)[0]
        self.pages = {}
        self.records = []   # (page offset, offset in page, lsn)
        for at in range(2 * self.page, len(data) - self.page + 1, self.page):
            if data[at:at + 4] != b'RCRD':
                continue
            page = self.unprotect(at)
            if page is None:
                continue
            self.pages[at] = page
            for q in range(self.data_offset, self.page - 48 + 1, 8):
                lsn = struct.unpack_from('<Q', page, q)[0]
                if lsn and self.offset_of(lsn) == at + q:
                    self.records.append((at, q, lsn))

    def offset_of(self, lsn):
        s = self.bits
        return ((lsn << s) & (2 ** 64 - 1)) >> (s - 3) if 3 <= s < 64 else None

    def unprotect(self, at):
        page = bytearray(self.data[at:at + self.page])
        usa, count = struct.unpack_from('<HH', page, 4)
        if usa + 2 * count > len(page) or count == 0:
            return None
        for i in range(1, count):
            if 512 * i > len(page):
                break
            page[512 * i - 2:512 * i] = page[usa + 2 * i:usa + 2 * i + 2]
        return page

    def protect(self, at):
        page = bytearray(self.pages[at])
        usa, count = struct.unpack_from('<HH', page, 4)
        for i in range(1, count):
            if 512 * i > len(page):
                break
            page[usa + 2 * i:usa + 2 * i + 2] = page[512 * i - 2:512 * i]
            page[512 * i - 2:512 * i] = page[usa:usa + 2]
        self.data[at:at + self.page] = page

    def header(self, rec):
        at, q, _ = rec
        page = self.pages[at]
        prev, undo_next, length, client, kind, trans = struct.unpack_from('<QQIIII', page, q + 8)
        return {'prev': prev, 'length': length, 'trans': trans}


def mutate(data, kind, rng):
    log = Log(data)
    if not log.records:
        return bytes(data)
    rec = rng.choice(log.records)
    at, q, lsn = rec
    page = log.pages[at]
    h = log.header(rec)
    client = q + 48
    room = log.page - client

    def put(fmt, offset, value):
        if offset + struct.calcsize(fmt) <= len(page):
            struct.pack_into(fmt, page, offset, value & ((1 << (8 * struct.calcsize(fmt))) - 1))

    def word(offset):
        return struct.unpack_from('<H', page, offset)[0] if offset + 2 <= len(page) else 0

    if kind == 'prev':
        same = [r[2] for r in log.records if r[2] != lsn and log.header(r)['trans'] == h['trans']]
        choice = rng.random()
        if same and choice < 0.6:
            value = rng.choice(same)
        elif choice < 0.8:
            value = rng.choice(log.records)[2]
        else:
            value = rng.choice([0, lsn, lsn + 8, rng.getrandbits(40)])
        put('<Q', q + 8, value)
    elif kind == 'trans':
        others = sorted({log.header(r)['trans'] for r in log.records})
        put('<I', q + 0x24, rng.choice(others + [0, h['trans'] + 1, rng.getrandbits(32)]))
    elif kind == 'op':
        put('<H', client + (0 if rng.random() < 0.8 else 2),
            rng.choice([0, 1, 2, 3, 5, 6, 7, 9, 11, 12, 13, 15, 17, 19, 22, 37, rng.getrandbits(16)]))
    elif kind == 'field':
        at_field = client + rng.choice([4, 6, 8, 0x0A, 0x0C, 0x10, 0x12])
        current = word(at_field)
        put('<H', at_field, rng.choice([current + rng.randint(1, 8), current - rng.randint(1, 8), rng.randrange(128),
                                        rng.randrange(64) * 8, 0, 0xFFFF]))
    elif kind == 'value':
        part, length = (word(client + 4), word(client + 6)) if rng.random() < 0.5 else (word(client + 8), word(client + 0x0A))
        if length >= 2 and part + length <= room:
            offset = client + part + 2 * rng.randrange(length // 2)
            if rng.random() < 0.5:
                put('<H', offset, rng.choice([0, 1, word(offset) + 1, word(offset) - 1, 0xFFFF, rng.getrandbits(16)]))
            else:
                put('<I', offset, rng.choice([0, 0xFFFFFFFF, rng.getrandbits(32), rng.getrandbits(12)]))
    elif kind == 'length':
        put('<I', q + 0x18, rng.choice([0, h['length'] + 8, h['length'] - 8, h['length'] + 1, 24, 0x10000, 0xFFFFFFF0]))
    elif kind == 'lsn':
        put('<Q', q, rng.choice([lsn + 1, lsn + 8, lsn - 8, 0, rng.choice(log.records)[2]]))
    elif kind == 'page':
        choice = rng.random()
        if choice < 0.4:
            log.data[at:at + log.page] = b'\xff' * log.page
            return bytes(log.data)
        if choice < 0.7:
            log.protect(at)
            sector = rng.randrange(1, max(2, log.page // 512))
            log.data[at + 512 * sector - 2] ^= 0x55
            return bytes(log.data)
        put('<Q', 8, rng.choice([0, lsn, rng.choice(log.records)[2], rng.getrandbits(40)]))
    log.protect(at)
    return bytes(log.data)


def files_of(text):
    """reference -> (kind, name, size, runs text)"""
    out = {}
    for line in text.splitlines():
        c = line.split('\t')
        if len(c) >= 5:
            out[(c[0], c[1])] = (c[2], int(c[3]), c[4])
    return out


def clusters(runs):
    s = set()
    for r in runs.split():
        lcn, n = (int(x) for x in r.split('+'))
        s.update(range(lcn, lcn + min(n, 1 << 20)))
    return s


def compare(old, new):
    """'identical', 'better', 'worse' or 'other', and what was lost."""
    if old == new:
        return 'identical', []
    lost = []
    for key, (name, size, runs) in old.items():
        if key not in new:
            lost.append(f'{key[0]} {key[1]} {name}: gone')
            continue
        n_name, n_size, n_runs = new[key]
        if runs != n_runs and not clusters(runs) <= clusters(n_runs):
            lost.append(f'{key[0]} {key[1]} {name}: runs {runs[:60]} -> {n_runs[:60]}')
    if lost:
        return 'worse', lost
    if all(new[k][0] == v[0] and new[k][1] == v[1] for k, v in old.items() if k in new):
        return 'better', []
    return 'other', []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('workdir')
    parser.add_argument('--build', action='append', required=True, help='NAME=TREE; the last is compared with the others')
    parser.add_argument('--mutants', type=int, default=220)
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--seed', type=int, default=0)
    parser.add_argument('--sanitize', action='store_true')
    parser.add_argument('--logs', help='comma-separated names (default: all)')
    parser.add_argument('--list', type=int, default=30, help='worse mutants listed per comparison')
    args = parser.parse_args()
    os.makedirs(os.path.join(args.workdir, 'logs'), exist_ok=True)
    builds = []
    for item in args.build:
        name, tree = item.split('=', 1)
        out = os.path.join(args.workdir, 'guess_list-' + name)
        build(os.path.abspath(tree), out, args.sanitize)
        builds.append((name, out))
    names = args.logs.split(',') if args.logs else list(LOGS)
    for name in names:
        path = os.path.join(args.workdir, 'logs', name + '.bin')
        if not os.path.exists(path):
            size, version, scenario, _ = LOGS[name]
            subprocess.run([sys.executable, MKLOG, path, str(size), version, scenario], check=True)

    def run(binary, path, record):
        p = subprocess.run([binary, path, str(CLUSTER), str(record)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=600)
        if p.returncode != 0:
            return None, p.stderr.decode('utf-8', 'replace')[-2000:]
        return files_of(p.stdout.decode('utf-8', 'replace')), None

    def one(job):
        name, i = job
        rng = random.Random(f'{args.seed}-{name}-{i}')
        with open(os.path.join(args.workdir, 'logs', name + '.bin'), 'rb') as f:
            data = f.read()
        kind = KINDS[i % len(KINDS)]
        mutant = mutate(data, kind, rng) if i >= 0 else data
        with tempfile.NamedTemporaryFile(dir=args.workdir, suffix='.bin', delete=False) as f:
            f.write(mutant)
            path = f.name
        try:
            results = [run(b, path, LOGS[name][3]) for _, b in builds]
            failed = [(builds[j][0], err) for j, (_, err) in enumerate(results) if err is not None]
            if failed:
                keep = os.path.join(args.workdir, f'failed-{name}-{i}.bin')
                os.replace(path, keep)
                return name, i, kind, None, failed
        finally:
            if os.path.exists(path):
                os.remove(path)
        # Verdicts at once: the files of a mutant may hold millions of runs.
        files = [r for r, _ in results]
        verdicts = [compare(f, files[-1]) + (len(f), len(files[-1])) for f in files[:-1]]
        return name, i, kind, [(v, lost[:3], n_old, n_new) for v, lost, n_old, n_new in verdicts], []

    jobs = [(name, i) for name in names for i in range(-1, args.mutants)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, jobs))
    newest = builds[-1][0]
    status = 0
    for j, (other, _) in enumerate(builds[:-1]):
        print(f'\n{newest} against {other}')
        print('log\tmutants\tidentical\tbetter\tworse\tother\tfiles (other)\tfiles (new)')
        totals = [0, 0, 0, 0, 0, 0, 0]
        worse = []
        for name in names:
            row = [0, 0, 0, 0, 0, 0, 0]
            for (n, i, kind, verdicts, failed) in results:
                if n != name or verdicts is None:
                    continue
                verdict, lost, n_old, n_new = verdicts[j]
                row[0] += 1
                row[['identical', 'better', 'worse', 'other'].index(verdict) + 1] += 1
                row[5] += n_old
                row[6] += n_new
                if verdict == 'worse':
                    worse.append((name, i, kind, lost))
            totals = [a + b for a, b in zip(totals, row)]
            print(name + '\t' + '\t'.join(map(str, row)))
        print('all\t' + '\t'.join(map(str, totals)))
        for name, i, kind, lost in worse[:args.list]:
            print(f'worse: {name} mutant {i} ({kind}): ' + '; '.join(lost[:3]) + (' ...' if len(lost) > 3 else ''))
        if len(worse) > args.list:
            print(f'... {len(worse) - args.list} more worse mutants')
        status |= bool(worse)
    failures = [r for r in results if r[4]]
    for name, i, kind, _, failed in failures:
        for build_name, err in failed:
            print(f'FAILED: {build_name} on {name} mutant {i} ({kind}):\n{err}')
    return 1 if failures else status


if __name__ == '__main__':
    sys.exit(main())
