#!/usr/bin/env python3
"""Corrupted-image campaign: recovery writes only what the disk holds.

campaign.py [--build DIR] [--work DIR] [--seed N] [--variants N] [--random N]
            [--errors N] [--jobs N] [--watchdog S] [--slow S] [--flood N]
            [--kinds fat12,fat16,fat32,exfat,ntfs] [--keep]

About two minutes with the defaults (about 320 mutants, four at a time).
Runs as root: exFAT and NTFS files are written through exfat-fuse (on a loop
device) and ntfs-3g. recover_all.exe must be built (cmake --build build).

Makes small real volumes with the formatting tools (mkfs.fat + mtools for
FAT12/16/32, mkfs.exfat + exfat-fuse, mkntfs + ntfs-3g), each holding files of
known content in folders, some deleted. Every volume is then mutated, one
mutant at a time: structurally (sizes in directory entries, stream extensions
and $FILE_NAME/$DATA set beyond the volume, first clusters, chains and runs
pointing past it or looping, valid data length above the data length, boot
sector fields) and at random (bytes, cleared runs and integers that break
size arithmetic in the boot sector, the tables and the folders or the MFT).
Every other mutant is put in an MBR partition followed by another partition.
Each mutant is scanned and every found file recovered through delver.dll's
exports by build/bench/recover_all.exe under wine, with a watchdog and a cap
on the size of any file the process writes, and checked:

  larger      a written file larger than the volume (or stopped at the cap)
  zeros       more zero bytes in one file than the volume holds
  reported    a size reported to the host above the volume's size
  mismatch    result 100 but the file written has another size than reported
  foreign     a written file holds bytes of the partition after the volume
  flood       the files written for one image passed --flood times the volume
              (the process is ended there)
  slow        the scan, or the recovery of one file, took more than --slow s
  hang        the watchdog ended the process
  crash       the process ended without its manifest
  changed     the image differs after the run
  unmarked    result 100 with read-problem word 0 for a file whose bytes could
              not all be read (see --errors below)

--errors N mutants of each volume are run a second time; between the scan and
the recoveries (recover_all --hold) the image is cut short inside a known
file's data, so that every read past the cut fails. A file whose bytes differ
from the first run lost bytes to the cut; it must not end with result 100
while the read-problem word is still 0. The word is sticky for the life of the
library and the deep pass reads every sector, which is why the sectors are
taken away after the scan rather than marked bad before it.

Prints a table (images, files recovered, files ending with result 100, files
that met the cut while the word was still 0, disks that listed no partition,
violations by kind, worst times, most zero bytes in one file, most bytes
written for one image) and the violations with the mutation behind
each; mutants with violations are kept in WORK/violations with their
description and recover_all's output. Exits 1 when there is a violation.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
SECTOR = 512
KINDS = ('fat12', 'fat16', 'fat32', 'exfat', 'ntfs')
CHECKS = ('larger', 'zeros', 'reported', 'mismatch', 'foreign', 'flood', 'slow', 'hang', 'crash', 'changed',
          'unmarked')
# Every other mutant lies in an MBR partition at 1 MiB, followed by a partition of these bytes.
GAP = 1 << 20
NEXT_PARTITION = b'NEXTPART'
PARTITION_TYPES = {'fat12': 0x01, 'fat16': 0x06, 'fat32': 0x0C, 'exfat': 0x07, 'ntfs': 0x07}


def le(b, at, n):
    return int.from_bytes(b[at:at + n], 'little')


def put(b, at, n, v):
    b[at:at + n] = (v % (1 << (8 * n))).to_bytes(n, 'little')


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


# --- Volumes made by the real tools ---------------------------------------------

def tagged(tag, size, seed):
    """Content whose every 512-byte block starts with its own tag."""
    rng = random.Random(seed)
    out = bytearray()
    block = 0
    while len(out) < size:
        head = b'%s:%06d|' % (tag.encode(), block)
        out += head + rng.randbytes(SECTOR - len(head))
        block += 1
    return bytes(out[:size])


# (path, size) in the order they are written; names ending in "~" are deleted
# once all are written, and the folder Gone with them. big.bin is fragmented.
FILES = [
    ('hello.txt', 100),
    ('Docs/report.doc', 5000),
    ('Docs/Deep/photo.jpg', 70 * 1024),
    ('big.bin', 300 * 1024),
    ('A long file name with spaces.dat', 12 * 1024),
    ('gone.txt~', 3000),
    ('Gone/inner.bin~', 20 * 1024),
    ('Gone/Sub/note.txt~', 700),
]


def file_set(seed, scale):
    files = {}
    for i, (path, size) in enumerate(FILES):
        files[path] = tagged('F%02d' % i, max(1, size * scale // 100), seed + i)
    return files


def fill_through_mount(mnt, files, filler_size):
    """Writes the files, big.bin across the hole between two fillers, then deletes."""
    for path, data in files.items():
        full = os.path.join(mnt, path.rstrip('~'))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if path.startswith('big.bin'):
            # big.bin goes into the hole a deleted filler leaves, and past it.
            for name in ('fill1.tmp', 'hole.tmp', 'fill2.tmp'):
                with open(os.path.join(mnt, name), 'wb') as f:
                    f.write(tagged(name, filler_size, len(name)))
                    f.flush()
                    os.fsync(f.fileno())
            os.remove(os.path.join(mnt, 'hole.tmp'))
        with open(full, 'wb') as f:
            f.write(data)
    for path in files:
        if path.endswith('~'):
            os.remove(os.path.join(mnt, path.rstrip('~')))
    shutil.rmtree(os.path.join(mnt, 'Gone'), ignore_errors=True)


def make_fat(work, kind, seed):
    bits, size = {'fat12': (12, 2 << 20), 'fat16': (16, 8 << 20), 'fat32': (32, 40 << 20)}[kind]
    img = os.path.join(work, kind + '.img')
    with open(img, 'wb') as f:
        f.truncate(size)
    sh(['mkfs.fat', '-F', str(bits), '-s', '1', '-S', str(SECTOR), '-n', 'CAMPAIGN', '--invariant', '-i', '1234ABCD',
        img])
    files = file_set(seed, 100 if bits > 12 else 40)
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    src = tempfile.mkdtemp(dir=work)
    m = lambda *a: sh(list(a[:1]) + ['-i', img] + list(a[1:]), env=env)
    for folder in ('Docs', 'Docs/Deep', 'Gone', 'Gone/Sub'):
        m('mmd', '::' + folder)
    for path, data in files.items():
        name = path.rstrip('~')
        local = os.path.join(src, name.replace('/', '_'))
        with open(local, 'wb') as f:
            f.write(data)
        if name == 'big.bin':
            for filler in ('fill1.tmp', 'hole.tmp', 'fill2.tmp'):
                with open(os.path.join(src, filler), 'wb') as f:
                    f.write(tagged(filler, 8192, len(filler)))
                m('mcopy', os.path.join(src, filler), '::' + filler)
            m('mdel', '::hole.tmp')
        m('mcopy', local, '::' + name)
    for path in files:
        if path.endswith('~') and not path.startswith('Gone/'):
            m('mdel', '::' + path.rstrip('~'))
    m('mdeltree', '::Gone')
    shutil.rmtree(src)
    return img, files


def make_exfat(work, kind, seed):
    img = os.path.join(work, 'exfat.img')
    with open(img, 'wb') as f:
        f.truncate(8 << 20)
    sh(['mkfs.exfat', '-L', 'CAMPAIGN', img])
    files = file_set(seed, 100)
    loop = subprocess.run(['losetup', '-f', '--show', img], check=True, capture_output=True, text=True).stdout.strip()
    mnt = tempfile.mkdtemp(dir=work)
    try:
        sh(['mount.exfat-fuse', loop, mnt])
        try:
            fill_through_mount(mnt, files, 8192)
        finally:
            sh(['umount', mnt])
    finally:
        sh(['losetup', '-d', loop])
        os.rmdir(mnt)
    return img, files


def make_ntfs(work, kind, seed):
    img = os.path.join(work, 'ntfs.img')
    with open(img, 'wb') as f:
        f.truncate(8 << 20)
    sh(['mkntfs', '-F', '-Q', '-q', '-s', str(SECTOR), '-c', '4096', '-L', 'CAMPAIGN', img])
    files = file_set(seed, 100)
    mnt = tempfile.mkdtemp(dir=work)
    try:
        sh(['ntfs-3g', img, mnt])
        try:
            fill_through_mount(mnt, files, 8192)
        finally:
            sh(['fusermount', '-u', mnt])
    finally:
        os.rmdir(mnt)
    return img, files


MAKERS = {'fat12': make_fat, 'fat16': make_fat, 'fat32': make_fat, 'exfat': make_exfat, 'ntfs': make_ntfs}


# --- Where the metadata lies ------------------------------------------------------

class Fat:
    """A FAT12/16/32 volume: its geometry, table and every short entry."""

    def __init__(self, img):
        b = img
        self.bps, self.spc, rsv, self.nfats = le(b, 11, 2), b[13], le(b, 14, 2), b[16]
        root_entries = le(b, 17, 2)
        self.bits = 32 if le(b, 22, 2) == 0 or b[0x36:0x3A] != b'FAT1' else {ord('2'): 12, ord('6'): 16}[b[0x3A]]
        self.spf = le(b, 22, 2) or le(b, 36, 4)
        self.cs = self.bps * self.spc
        self.fat = rsv * self.bps
        self.root = self.fat + self.nfats * self.spf * self.bps
        self.root_bytes = root_entries * 32
        self.data = self.root + (self.root_bytes + self.bps - 1) // self.bps * self.bps
        self.root_cluster = le(b, 44, 4) if self.bits == 32 else 0
        self.limit = (len(b) - self.data) // self.cs + 2
        self.end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        self.img = img
        self.entries = []
        seen = set()
        spans = self.chain_spans(self.root_cluster) if self.bits == 32 else [(self.root, self.root_bytes)]
        self.folder_spans = list(spans)
        self.walk(spans, 0, seen)

    def get(self, c, img=None):
        b = self.img if img is None else img
        if self.bits == 12:
            w = le(b, self.fat + c * 3 // 2, 2)
            return w >> 4 if c & 1 else w & 0xFFF
        return le(b, self.fat + c * self.bits // 8, self.bits // 8) & (0x0FFFFFFF if self.bits == 32 else 0xFFFF)

    def set(self, img, c, v):
        if self.bits == 12:
            at = self.fat + c * 3 // 2
            w = le(img, at, 2)
            w = (w & 0x000F) | ((v & 0xFFF) << 4) if c & 1 else (w & 0xF000) | (v & 0xFFF)
            put(img, at, 2, w)
        else:
            put(img, self.fat + c * self.bits // 8, self.bits // 8, v)

    def chain(self, first):
        out, c = [], first
        while 2 <= c < self.limit and c not in out and len(out) < self.limit:
            out.append(c)
            c = self.get(c)
        return out

    def offset(self, c):
        return self.data + (c - 2) * self.cs

    def chain_spans(self, first):
        return [(self.offset(c), self.cs) for c in self.chain(first)]

    def walk(self, spans, depth, seen):
        for at, length in spans:
            for o in range(at, at + length, 32):
                e = self.img[o:o + 32]
                if e[0] == 0:
                    return
                if e[11] == 0x0F or e[11] & 0x08 or e[0] == 0x2E:
                    continue
                first = le(e, 26, 2) | (le(e, 20, 2) << 16 if self.bits == 32 else 0)
                entry = {'at': o, 'deleted': e[0] == 0xE5, 'folder': bool(e[11] & 0x10), 'first': first,
                         'size': le(e, 28, 4), 'name': bytes(e[:11]).decode('latin-1').strip()}
                self.entries.append(entry)
                if entry['folder'] and depth < 8 and 2 <= first < self.limit and first not in seen:
                    seen.add(first)
                    sub = [(self.offset(first), self.cs)] if entry['deleted'] else self.chain_spans(first)
                    self.folder_spans += sub
                    self.walk(sub, depth + 1, seen)


def exfat_checksum(data):
    s = 0
    for i, byte in enumerate(data):
        if i in (2, 3):
            continue
        if i % 32 == 0:
            byte |= 0x80
        s = ((0x8000 if s & 1 else 0) + (s >> 1) + byte) & 0xFFFF
    return s


class ExFat:
    """An exFAT volume: geometry, table and every file entry set."""

    def __init__(self, img):
        b = img
        self.bps, self.cs = 1 << b[108], 1 << (b[108] + b[109])
        self.fat, self.fat_len = le(b, 80, 4) * self.bps, le(b, 84, 4)
        self.heap, self.count, self.root_cluster = le(b, 88, 4) * self.bps, le(b, 92, 4), le(b, 96, 4)
        self.limit = self.count + 2
        self.img = img
        self.sets = []
        spans = self.chain_spans(self.root_cluster)
        self.folder_spans = list(spans)
        self.walk(spans, 0, set())

    def get(self, c):
        return le(self.img, self.fat + 4 * c, 4)

    def offset(self, c):
        return self.heap + (c - 2) * self.cs

    def chain(self, first):
        out, c = [], first
        while 2 <= c < self.limit and c not in out:
            out.append(c)
            c = self.get(c)
        return out

    def chain_spans(self, first):
        return [(self.offset(c), self.cs) for c in self.chain(first)]

    def walk(self, spans, depth, seen):
        offs = [o for at, length in spans for o in range(at, at + length, 32)]
        i = 0
        while i < len(offs):
            o = offs[i]
            t = self.img[o]
            if t == 0:
                return
            n = self.img[o + 1]
            if t in (0x85, 0x05) and n >= 2 and i + n < len(offs) and self.img[offs[i + 1]] in (0xC0, 0x40):
                s = offs[i + 1]
                entry = {'entries': offs[i:i + n + 1], 'stream': s, 'deleted': t == 0x05,
                         'folder': bool(le(self.img, o + 4, 2) & 0x10), 'first': le(self.img, s + 20, 4),
                         'flags': self.img[s + 1], 'vdl': le(self.img, s + 8, 8), 'dl': le(self.img, s + 24, 8)}
                self.sets.append(entry)
                f = entry['first']
                if entry['folder'] and depth < 8 and 2 <= f < self.limit and f not in seen:
                    seen.add(f)
                    if entry['deleted'] or entry['flags'] & 2:
                        n_clusters = max(1, min((entry['dl'] + self.cs - 1) // self.cs, 16, self.limit - f))
                        sub = [(self.offset(f + k), self.cs) for k in range(n_clusters)]
                    else:
                        sub = self.chain_spans(f)
                    self.folder_spans += sub
                    self.walk(sub, depth + 1, seen)
                i += n + 1
            else:
                i += 1

    def reseal(self, img, entry):
        """Makes the set's checksum right again after a change."""
        data = b''.join(bytes(img[o:o + 32]) for o in entry['entries'])
        put(img, entry['entries'][0] + 2, 2, exfat_checksum(data))


class Ntfs:
    """An NTFS volume: geometry and the attributes of its first MFT records."""

    def __init__(self, img):
        b = img
        self.bps, self.spc = le(b, 11, 2), b[13]
        self.cs = self.bps * self.spc
        self.mft = le(b, 48, 8) * self.cs
        c = b[64]
        self.rec = c * self.cs if c < 128 else 1 << (256 - c)
        self.img = img
        self.records = []
        # Records in the $MFT's first run: all of them on a volume this small.
        mft = self.parse(self.mft, 0)
        runs = [a for a in mft['data'] if a['nonres']][0]['runs']
        head = self.fixed(self.mft)[runs]
        count = le(self.fixed(self.mft), runs + 1, head & 15) * self.cs // self.rec
        for i in range(min(count, 1024)):
            at = self.mft + i * self.rec
            if at + self.rec <= len(b) and b[at:at + 4] == b'FILE':
                self.records.append(self.parse(at, i))
        self.mft_bytes = count * self.rec

    def fixed(self, at):
        r = bytearray(self.img[at:at + self.rec])
        usa, n = le(r, 4, 2), le(r, 6, 2)
        for k in range(1, n):
            if k * SECTOR <= len(r):
                r[k * SECTOR - 2:k * SECTOR] = r[usa + 2 * k:usa + 2 * k + 2]
        return r

    def parse(self, at, index):
        r = self.fixed(at)
        out = {'at': at, 'index': index, 'name': '', 'fn': [], 'data': [], 'flags': le(r, 22, 2)}
        a = le(r, 20, 2)
        while a + 16 <= len(r):
            t, length = le(r, a, 4), le(r, a + 4, 4)
            if t == 0xFFFFFFFF or length < 16 or a + length > len(r):
                break
            attr = {'at': a, 'nonres': r[a + 8], 'named': r[a + 9] != 0}
            if t == 0x30 and not attr['nonres']:
                v = a + le(r, a + 20, 2)
                attr['value'] = v
                out['fn'].append(attr)
                out['name'] = r[v + 66:v + 66 + 2 * r[v + 64]].decode('utf-16-le', 'replace')
            elif t == 0x80 and not attr['named']:
                if attr['nonres']:
                    attr['runs'] = a + le(r, a + 32, 2)
                    attr['runs_end'] = a + length
                out['data'].append(attr)
            a += length
        return out

    def write(self, img, rec, pos, data):
        """Writes bytes into a record, through its fixups where they cover the sector ends."""
        usa = le(self.img, rec['at'] + 4, 2)
        for k, byte in enumerate(data):
            p = pos + k
            if p % SECTOR >= SECTOR - 2:
                img[rec['at'] + usa + 2 * (p // SECTOR + 1) + p % SECTOR - (SECTOR - 2)] = byte
            else:
                img[rec['at'] + p] = byte

    def write_int(self, img, rec, pos, n, v):
        self.write(img, rec, pos, (v % (1 << (8 * n))).to_bytes(n, 'little'))

    def read(self, rec, pos, n):
        return le(self.fixed(rec['at']), pos, n)


def parse_layout(kind, img):
    return {'exfat': ExFat, 'ntfs': Ntfs}.get(kind, Fat)(img)


# --- Mutations --------------------------------------------------------------------

def huge_sizes(volume):
    return [0xFFFFFFFF, 0x80000000, volume + 1, volume * 2, 1 << 40, 1 << 62, (1 << 63) - 1, (1 << 64) - 1]


def pick(rng, items):
    return rng.choice(items) if items else None


def fat_mutations():
    def files(L, deleted=None):
        return [e for e in L.entries if not e['folder'] and (deleted is None or e['deleted'] == deleted)]

    def size_huge(img, L, rng):
        e = pick(rng, files(L))
        v = rng.choice([0xFFFFFFFF, 0x80000000, len(img) + 1, len(img) * 2, L.limit * L.cs])
        put(img, e['at'] + 28, 4, v)
        return '%s size -> %#x' % (e['name'], v & 0xFFFFFFFF)

    def deleted_size_huge(img, L, rng):
        e = pick(rng, files(L, True))
        if not e:
            return None
        put(img, e['at'] + 28, 4, 0xFFFFFFFF)
        return 'deleted %s size -> 0xffffffff' % e['name']

    def first_past(img, L, rng):
        e = pick(rng, [x for x in L.entries if x['first'] >= 2])
        v = rng.choice([L.limit, L.limit + 7, L.end - 1, 0xFFFF, 0x0FFFFFF7, 0xFFFFFFFF])
        put(img, e['at'] + 26, 2, v & 0xFFFF)
        if L.bits == 32 or rng.random() < 0.5:
            put(img, e['at'] + 20, 2, v >> 16)
        if rng.random() < 0.5:
            put(img, e['at'] + 28, 4, 0xFFFFFFFF)
        return '%s first cluster -> %#x' % (e['name'], v)

    def first_low(img, L, rng):
        e = pick(rng, files(L))
        v = rng.choice([0, 1])
        put(img, e['at'] + 26, 2, v)
        put(img, e['at'] + 20, 2, 0)
        put(img, e['at'] + 28, 4, rng.choice([e['size'], 0xFFFFFFFF, len(img)]))
        return '%s first cluster -> %d' % (e['name'], v)

    def near_end(img, L, rng):
        e = pick(rng, files(L))
        c = L.limit - rng.choice([1, 2, 3])
        put(img, e['at'] + 26, 2, c & 0xFFFF)
        if L.bits == 32:
            put(img, e['at'] + 20, 2, c >> 16)
        put(img, e['at'] + 28, 4, 0xFFFFFFFF)
        return '%s first cluster -> last clusters %d, size 0xffffffff' % (e['name'], c)

    def chain_loop(img, L, rng):
        e = pick(rng, [x for x in files(L, False) if len(L.chain(x['first'])) > 1])
        ch = L.chain(e['first'])
        L.set(img, ch[-1], ch[rng.randrange(len(ch))])
        put(img, e['at'] + 28, 4, rng.choice([e['size'], 0xFFFFFFFF]))
        return '%s chain loops back' % e['name']

    def chain_self(img, L, rng):
        e = pick(rng, [x for x in L.entries if x['first'] >= 2 and not x['deleted']])
        L.set(img, e['first'], e['first'])
        put(img, e['at'] + 28, 4, 0xFFFFFFFF if not e['folder'] else 0)
        return '%s chain points at itself' % e['name']

    def chain_past(img, L, rng):
        e = pick(rng, [x for x in L.entries if x['first'] >= 2 and not x['deleted']])
        ch = L.chain(e['first'])
        L.set(img, ch[rng.randrange(len(ch))], rng.choice([L.limit, L.limit + 100, L.end - 9]))
        return '%s chain runs past the volume' % e['name']

    def chain_scattered(img, L, rng):
        e = pick(rng, files(L, False))
        clusters = range(e['first'], L.limit, rng.choice([2, 3]))
        for c, n in zip(clusters, clusters[1:]):
            L.set(img, c, n)
        L.set(img, clusters[-1], L.end)
        put(img, e['at'] + 28, 4, rng.choice([0xFFFFFFFF, len(clusters) * L.cs]))
        return '%s chain through every %s cluster to the end' % (e['name'], 'other' if clusters.step == 2 else 'third')

    def folder_into_data(img, L, rng):
        e = pick(rng, [x for x in L.entries if x['folder'] and not x['deleted']])
        data = max(files(L, False), key=lambda x: x['size'])
        put(img, e['at'] + 26, 2, data['first'] & 0xFFFF)
        if L.bits == 32:
            put(img, e['at'] + 20, 2, data['first'] >> 16)
        return '%s folder cluster -> the data of %s' % (e['name'], data['name'])

    def root_into_data(img, L, rng):
        if L.bits != 32:
            return None
        data = pick(rng, files(L, False))
        put(img, 44, 4, data['first'])
        return 'root cluster -> the data of %s' % data['name']

    def folder_loop(img, L, rng):
        e = pick(rng, [x for x in L.entries if x['folder'] and not x['deleted']])
        target = rng.choice([L.root_cluster, e['first']] + [x['first'] for x in L.entries if x['folder']])
        sub = [x for x in L.entries if x['folder'] and L.offset(e['first']) <= x['at'] < L.offset(e['first']) + L.cs]
        victim = pick(rng, sub) or e
        put(img, victim['at'] + 26, 2, target & 0xFFFF)
        if L.bits == 32:
            put(img, victim['at'] + 20, 2, target >> 16)
        return '%s folder cluster -> %d (an ancestor)' % (victim['name'], target)

    def boot(img, L, rng):
        field = rng.choice(['spc', 'reserved', 'fats', 'spf', 'root_entries', 'total', 'root_cluster'])
        if field == 'spc':
            img[13] = rng.choice([0, 3, 128, 255])
        elif field == 'reserved':
            put(img, 14, 2, rng.choice([0, 0xFFFF, 0x8000]))
        elif field == 'fats':
            img[16] = rng.choice([0, 3, 255])
        elif field == 'spf':
            if L.bits == 32:
                put(img, 36, 4, rng.choice([0, 0xFFFFFFFF, 0x80000000]))
            else:
                put(img, 22, 2, rng.choice([0xFFFF, 0x8000]))
        elif field == 'root_entries':
            put(img, 17, 2, rng.choice([0, 0xFFFF, 0xFFF0]))
        elif field == 'total':
            put(img, 19, 2, 0)
            put(img, 32, 4, 0xFFFFFFFF)
        else:
            put(img, 44, 4, rng.choice([0, 1, L.limit, 0x0FFFFFFF]))
        return 'boot sector %s' % field

    return [size_huge, deleted_size_huge, first_past, first_low, near_end, chain_loop, chain_self, chain_past,
            chain_scattered, folder_into_data, root_into_data, folder_loop, boot]


def exfat_mutations():
    def files(L, deleted=None):
        return [e for e in L.sets if not e['folder'] and (deleted is None or e['deleted'] == deleted)]

    def sealed(img, L, rng, e, what):
        if rng.random() < 0.75:
            L.reseal(img, e)
            return what + ' (checksum fixed)'
        return what

    def lengths_huge(img, L, rng):
        e = pick(rng, files(L))
        v = rng.choice(huge_sizes(len(img)))
        which = rng.choice(['vdl', 'dl', 'both'])
        if which in ('vdl', 'both'):
            put(img, e['stream'] + 8, 8, v)
        if which in ('dl', 'both'):
            put(img, e['stream'] + 24, 8, v)
        return sealed(img, L, rng, e, 'stream of %s: %s -> %#x' % (e['first'], which, v))

    def vdl_above_dl(img, L, rng):
        e = pick(rng, files(L))
        put(img, e['stream'] + 8, 8, e['dl'] + rng.choice([1, L.cs, len(img), 1 << 40]))
        return sealed(img, L, rng, e, 'stream at cluster %d: valid data length above data length' % e['first'])

    def first_past(img, L, rng):
        e = pick(rng, [x for x in L.sets if x['first'] >= 2])
        v = rng.choice([L.limit, L.limit + 5, 0xFFFFFFF6, 0xFFFFFFFF, L.limit - 1])
        put(img, e['stream'] + 20, 4, v)
        if rng.random() < 0.5:
            put(img, e['stream'] + 8, 8, 1 << 40)
            put(img, e['stream'] + 24, 8, 1 << 40)
        return sealed(img, L, rng, e, 'first cluster %d -> %#x' % (e['first'], v))

    def first_low(img, L, rng):
        e = pick(rng, files(L))
        put(img, e['stream'] + 20, 4, rng.choice([0, 1]))
        return sealed(img, L, rng, e, 'first cluster %d -> 0/1' % e['first'])

    def flag_flip(img, L, rng):
        e = pick(rng, files(L))
        img[e['stream'] + 1] ^= 0x02
        if rng.random() < 0.5:
            put(img, e['stream'] + 8, 8, 1 << 40)
            put(img, e['stream'] + 24, 8, 1 << 40)
        return sealed(img, L, rng, e, 'NoFatChain flag of cluster %d flipped' % e['first'])

    def chain_loop(img, L, rng):
        chained = [x for x in L.sets if not x['deleted'] and not x['flags'] & 2 and len(L.chain(x['first'])) > 1]
        e = pick(rng, chained)
        if not e:
            e = pick(rng, files(L, False))
            img[e['stream'] + 1] &= ~0x02
        ch = L.chain(e['first']) or [e['first']]
        put(img, L.fat + 4 * ch[-1], 4, ch[rng.randrange(len(ch))])
        put(img, e['stream'] + 8, 8, 1 << 40)
        put(img, e['stream'] + 24, 8, 1 << 40)
        return sealed(img, L, rng, e, 'chain of cluster %d loops, lengths 2^40' % e['first'])

    def chain_past(img, L, rng):
        e = pick(rng, files(L, False))
        img[e['stream'] + 1] &= ~0x02
        put(img, L.fat + 4 * e['first'], 4, rng.choice([L.limit, L.limit + 9, 0xFFFFFFF0]))
        return sealed(img, L, rng, e, 'chain of cluster %d runs past the volume' % e['first'])

    def chain_scattered(img, L, rng):
        e = pick(rng, files(L, False))
        img[e['stream'] + 1] &= ~0x02
        clusters = range(e['first'], L.limit, 2)
        for c, n in zip(clusters, clusters[1:]):
            put(img, L.fat + 4 * c, 4, n)
        put(img, L.fat + 4 * clusters[-1], 4, 0xFFFFFFFF)
        put(img, e['stream'] + 8, 8, 1 << 40)
        put(img, e['stream'] + 24, 8, 1 << 40)
        return sealed(img, L, rng, e, 'chain of cluster %d through every other cluster' % e['first'])

    def folder_into_data(img, L, rng):
        e = pick(rng, [x for x in L.sets if x['folder'] and not x['deleted']])
        data = max(files(L, False), key=lambda x: x['dl'])
        put(img, e['stream'] + 20, 4, data['first'])
        put(img, e['stream'] + 8, 8, data['dl'])
        put(img, e['stream'] + 24, 8, data['dl'])
        img[e['stream'] + 1] = data['flags']
        return sealed(img, L, rng, e, 'folder at cluster %d -> the data at cluster %d' % (e['first'], data['first']))

    def root_into_data(img, L, rng):
        data = pick(rng, files(L, False))
        put(img, 96, 4, data['first'])
        return 'root cluster -> the data at cluster %d' % data['first']

    def folder_huge(img, L, rng):
        e = pick(rng, [x for x in L.sets if x['folder']])
        if not e:
            return None
        put(img, e['stream'] + 8, 8, rng.choice(huge_sizes(len(img))))
        put(img, e['stream'] + 24, 8, rng.choice(huge_sizes(len(img))))
        if rng.random() < 0.5:
            img[e['stream'] + 1] |= 0x02
        return sealed(img, L, rng, e, 'folder at cluster %d: lengths huge' % e['first'])

    def boot(img, L, rng):
        field = rng.choice(['count', 'heap', 'fat_len', 'shift', 'length', 'root', 'fats'])
        if field == 'count':
            put(img, 92, 4, rng.choice([0xFFFFFFFF, 0x7FFFFFFF, L.count * 64]))
        elif field == 'heap':
            put(img, 88, 4, rng.choice([0, 0xFFFFFFFF, len(img) // L.bps + 1]))
        elif field == 'fat_len':
            put(img, 84, 4, rng.choice([0, 0xFFFFFFFF, 0x80000000]))
        elif field == 'shift':
            img[109] = rng.choice([0, 16, 25, 255])
        elif field == 'length':
            put(img, 72, 8, rng.choice([(1 << 64) - 1, 1 << 40]))
        elif field == 'root':
            put(img, 96, 4, rng.choice([0, 1, L.limit, 0xFFFFFFFF]))
        else:
            img[110] = rng.choice([0, 2, 255])
        return 'boot sector %s' % field

    return [lengths_huge, vdl_above_dl, first_past, first_low, flag_flip, chain_loop, chain_past, chain_scattered,
            folder_into_data, root_into_data, folder_huge, boot]


def ntfs_mutations():
    def with_data(L, nonres):
        return [r for r in L.records if any(a['nonres'] == nonres for a in r['data'])]

    def fn_size(img, L, rng):
        r = pick(rng, [x for x in L.records if x['fn']])
        v = rng.choice([1 << 40, 1 << 62, len(img) * 16, (1 << 64) - 1])
        for a in r['fn']:
            which = rng.choice([0x28, 0x30, 'both'])
            for off in ((0x28, 0x30) if which == 'both' else (which,)):
                L.write_int(img, r, a['value'] + off, 8, v)
        return 'record %d (%s) $FILE_NAME size -> %#x' % (r['index'], r['name'], v)

    def fn_top_byte(img, L, rng):
        r = pick(rng, [x for x in L.records if x['fn']])
        a = r['fn'][0]
        L.write(img, r, a['value'] + 0x30 + 7, bytes([rng.randrange(1, 256)]))
        return 'record %d (%s) top byte of the $FILE_NAME real size' % (r['index'], r['name'])

    def data_sizes(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        field = rng.choice([('real', 0x30), ('alloc', 0x28), ('init', 0x38), ('all', None)])
        v = rng.choice([1 << 40, 1 << 62, len(img) * 4, (1 << 64) - 1])
        for off in ((0x28, 0x30, 0x38) if field[1] is None else (field[1],)):
            L.write_int(img, r, a['at'] + off, 8, v)
        return 'record %d (%s) $DATA %s size -> %#x' % (r['index'], r['name'], field[0], v)

    def real_above_alloc(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        alloc = L.read(r, a['at'] + 0x28, 8)
        L.write_int(img, r, a['at'] + 0x30, 8, alloc + rng.choice([1, L.cs, 1 << 62]))
        return 'record %d (%s) $DATA real size above the allocated size' % (r['index'], r['name'])

    def run_lcn(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        head = L.read(r, a['runs'], 1)
        nlen, noff = head & 15, head >> 4
        if noff == 0:
            return None
        L.write(img, r, a['runs'] + nlen + noff, bytes([rng.choice([0x40, 0x7F, 0x10])]))
        return 'record %d (%s) first run LCN high byte' % (r['index'], r['name'])

    def first_run_to(img, L, r, lcn):
        a = [x for x in r['data'] if x['nonres']][0]
        head = L.read(r, a['runs'], 1)
        nlen, noff = head & 15, head >> 4
        if noff == 0 or lcn >= 1 << (8 * noff - 1):
            return False
        L.write_int(img, r, a['runs'] + 1 + nlen, noff, lcn)
        return True

    def run_past_volume(img, L, rng):
        r = pick(rng, with_data(L, 1))
        lcn = len(img) // L.cs + rng.choice([0, 1, 16])
        if not first_run_to(img, L, r, lcn):
            return None
        return 'record %d (%s) first run at LCN %d, just past the volume' % (r['index'], r['name'], lcn)

    def mft_past_volume(img, L, rng):
        lcn = len(img) // L.cs + rng.choice([0, 1, 16])
        if not first_run_to(img, L, L.records[0], lcn):
            return None
        return '$MFT first run at LCN %d, just past the volume' % lcn

    def run_length(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        head = L.read(r, a['runs'], 1)
        L.write(img, r, a['runs'] + (head & 15), bytes([0x7F]))
        return 'record %d (%s) first run length huge' % (r['index'], r['name'])

    def sparse_run(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        head = L.read(r, a['runs'], 1)
        L.write(img, r, a['runs'], bytes([head & 15]))
        return 'record %d (%s) first run made sparse' % (r['index'], r['name'])

    def start_vcn(img, L, rng):
        r = pick(rng, with_data(L, 1))
        a = [x for x in r['data'] if x['nonres']][0]
        if rng.random() < 0.5:
            L.write_int(img, r, a['at'] + 0x10, 8, rng.choice([10, 1 << 40]))
            return 'record %d (%s) $DATA start VCN' % (r['index'], r['name'])
        L.write_int(img, r, a['at'] + 0x18, 8, rng.choice([1 << 40, (1 << 64) - 1]))
        return 'record %d (%s) $DATA last VCN' % (r['index'], r['name'])

    def resident_length(img, L, rng):
        r = pick(rng, with_data(L, 0))
        a = [x for x in r['data'] if not x['nonres']][0]
        L.write_int(img, r, a['at'] + 16, 4, rng.choice([0xFFFFFF, 0xFFFFFFFF, 1000]))
        return 'record %d (%s) resident $DATA length' % (r['index'], r['name'])

    def mft_run(img, L, rng):
        r = L.records[0]
        a = [x for x in r['data'] if x['nonres']][0]
        head = L.read(r, a['runs'], 1)
        L.write(img, r, a['runs'] + (head & 15) + (head >> 4), bytes([rng.choice([0x01, 0x40, 0x7F])]))
        return '$MFT first run LCN high byte'

    def boot(img, L, rng):
        field = rng.choice(['total', 'mft', 'spc', 'record'])
        if field == 'total':
            put(img, 40, 8, rng.choice([(1 << 64) - 1, 1 << 40, len(img) // SECTOR * 16]))
        elif field == 'mft':
            put(img, 48, 8, rng.choice([(1 << 64) - 1, len(img) // L.cs + 1, 1 << 40]))
        elif field == 'spc':
            img[13] = rng.choice([0, 3, 128, 255])
        else:
            img[64] = rng.choice([0, 0x80, 0xE0, 0x7F, 0xF6])
        return 'boot sector %s' % field

    return [fn_size, fn_top_byte, data_sizes, real_above_alloc, run_lcn, run_past_volume, run_length, sparse_run,
            start_vcn, resident_length, mft_run, mft_past_volume, boot]


def metadata_areas(kind, L, size):
    if kind == 'ntfs':
        return [(0, SECTOR), (L.mft, L.mft_bytes)]
    table = (L.fat, min(8192, size - L.fat))
    return [(0, SECTOR), table] + L.folder_spans


NASTY = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF7]


def random_mutation(img, areas, rng):
    """Up to 16 changes inside the metadata: bytes, integers, cleared or filled runs."""
    changes = 1 + rng.randrange(16)
    for _ in range(changes):
        at, length = rng.choice(areas)
        if length <= 0 or at >= len(img):
            continue
        p = at + rng.randrange(min(length, len(img) - at))
        how = rng.randrange(4)
        if how == 0:
            img[p] = rng.randrange(256)
        elif how in (1, 2):
            p &= ~3
            put(img, p, min(4, len(img) - p), rng.choice(NASTY))
        else:
            fill = rng.choice([0, 0xFF])
            end = min(p + 1 + rng.randrange(64), len(img))
            img[p:end] = bytes([fill]) * (end - p)
    return '%d random changes' % changes


def mutants(kind, base, L, variants, randoms, seed):
    """(name, make) of every mutant; make() gives (description, image), or None
    when the volume has nothing the mutation applies to. Mutants are made one
    at a time, when they run: a few dozen copies of a volume need not be held."""
    catalogue = {'ntfs': ntfs_mutations, 'exfat': exfat_mutations}.get(kind, fat_mutations)()

    def structural(f, v):
        def make():
            rng = random.Random('%s/%s/%d/%d' % (kind, f.__name__, v, seed))
            img = bytearray(base)
            try:
                what = f(img, L, rng)
            except (TypeError, IndexError, KeyError, ValueError):
                what = None   # nothing on this volume to apply it to
            return (what, bytes(img)) if what else None
        return make

    def at_random(v):
        def make():
            rng = random.Random('%s/random/%d/%d' % (kind, v, seed))
            img = bytearray(base)
            return random_mutation(img, metadata_areas(kind, L, len(base)), rng), bytes(img)
        return make

    out = [('%s-base' % kind, lambda: ('unchanged', bytes(base)))]
    out += [('%s-%s-%d' % (kind, f.__name__, v), structural(f, v)) for f in catalogue for v in range(variants)]
    out += [('%s-random-%d' % (kind, v), at_random(v)) for v in range(randoms)]
    return out


# --- Running recover_all under wine ---------------------------------------------

def win(path):
    return 'Z:' + path.replace('/', '\\')


def wine_env(build):
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(build, 'wineprefix'), WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=',
               WINEARCH='win64')
    env.pop('DELVER_DISK_MANIFEST', None)
    env.pop('DELVER_DISK_IMAGES', None)
    return env


class Run:
    def __init__(self):
        self.ok = False
        self.hang = False
        self.flood = False
        self.exit = 0
        self.scan_seconds = 0.0
        self.scan_word = 0
        self.rows = []
        self.stdout = ''


def recover_all(args, image, out, volume, cut=None):
    """One scan and recovery of every file; cut: truncate the image to that many bytes after the scan."""
    exe = os.path.join(args.build, 'bench', 'recover_all.exe')
    cmd = ['wine', exe, '--images', win(image), 'scan', '0', win(out)] + (['--hold'] if cut is not None else [])
    # Every file the process writes is capped (ignored SIGXFSZ: the write fails),
    # so a recovery that writes beyond the volume cannot fill the disk.
    cap = max(volume + (1 << 20), 16 << 20)
    shell = 'ulimit -f %d; trap "" XFSZ; exec "$@"' % (cap // 1024)
    run = Run()
    flood = args.flood * volume
    p = subprocess.Popen(['bash', '-c', shell, 'bash'] + cmd, env=args.env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding='utf-8',
                         errors='replace')
    fired, flooded, ended = threading.Event(), threading.Event(), threading.Event()
    watchdog = threading.Timer(args.watchdog, lambda: (fired.set(), p.kill()))
    watchdog.start()

    def written():
        total = 0
        for e in os.scandir(out):
            try:
                total += e.stat().st_size
            except FileNotFoundError:   # replaced or removed while looked at
                pass
        return total

    def watch_output():
        # Many files each within the volume can still fill the disk.
        while not ended.wait(0.5):
            if os.path.isdir(out) and written() > flood:
                flooded.set()
                p.kill()
                return
    threading.Thread(target=watch_output, daemon=True).start()
    lines = []
    for line in p.stdout:
        lines.append(line)
        if cut is not None and line.startswith('held'):
            os.truncate(image, cut)
            p.stdin.write('\n')
            p.stdin.flush()
    p.wait()
    ended.set()
    watchdog.cancel()
    run.stdout = ''.join(lines)
    run.flood = flooded.is_set()
    run.exit = p.returncode
    if fired.is_set():
        run.hang = True
    if run.hang or run.flood:
        return run
    for line in run.stdout.splitlines():
        if line.startswith('scan of entry'):
            run.scan_seconds = float(line.split(', ')[1].split()[0])
            run.scan_word = int(line.rsplit(' ', 1)[1])
    manifest = os.path.join(out, 'manifest.tsv')
    if p.returncode != 0 or not os.path.exists(manifest):
        return run
    with open(manifest, encoding='utf-8', errors='replace') as f:
        head = f.readline().rstrip('\n').split('\t')
        for line in f:
            row = dict(zip(head, line.rstrip('\n').split('\t')))
            for k in ('id', 'state', 'folder', 'size', 'result', 'written', 'readerr'):
                row[k] = int(row[k])
            row['ms'] = float(row['ms'])
            if row['target']:
                path = os.path.join(out, row['target'])
                data = open(path, 'rb').read() if os.path.exists(path) else b''
                row['zeros'] = data.count(0)
                row['foreign'] = NEXT_PARTITION in data
                row['sha'] = hashlib.sha1(data).hexdigest()
            run.rows.append(row)
    run.ok = True
    return run


def keyed(rows):
    """Rows by what the host sees of them (ids may shift between runs)."""
    seen, out = {}, {}
    for r in rows:
        k = (r['state'], r['folder'], r['size'], r['path'], r['name'])
        seen[k] = seen.get(k, 0) + 1
        out[k + (seen[k],)] = r
    return out


def find_cut(image_bytes, files, rng):
    """A sector inside the data of one of the known files, or the middle of the image."""
    names = list(files)
    rng.shuffle(names)
    for name in names:
        data = files[name]
        if len(data) < 2 * SECTOR:
            continue
        at = image_bytes.find(data[SECTOR:SECTOR + 64])
        if at > 0 and at % SECTOR == 0:
            return at
    return len(image_bytes) // 2 // SECTOR * SECTOR


def in_partition(kind, volume):
    """A disk: an MBR, the volume at 1 MiB, then a partition of marker bytes."""
    mbr = bytearray(SECTOR)
    sectors = len(volume) // SECTOR
    for i, (kind_byte, start, count) in enumerate([(PARTITION_TYPES[kind], GAP // SECTOR, sectors),
                                                   (0x83, GAP // SECTOR + sectors, GAP // SECTOR)]):
        mbr[446 + 16 * i + 4] = kind_byte
        struct.pack_into('<II', mbr, 446 + 16 * i + 8, start, count)
    mbr[510:512] = b'\x55\xaa'
    return bytes(mbr) + bytes(GAP - SECTOR) + volume + NEXT_PARTITION * (GAP // len(NEXT_PARTITION))


def check(args, kind, name, make, files, error_run, partitioned):
    """Makes and runs one mutant; returns (figures, violations), or None when it does not apply."""
    made = make()
    if made is None:
        return None
    what, volume_bytes = made
    if partitioned:
        what += ' (in a partition)'
    image_bytes = in_partition(kind, volume_bytes) if partitioned else volume_bytes
    rng = random.Random(name)
    folder = tempfile.mkdtemp(prefix=name + '.', dir=args.runs)
    image = os.path.join(folder, 'volume.img')
    with open(image, 'wb') as f:
        f.write(image_bytes)
    volume = len(volume_bytes)
    found = []
    figures = {'files': 0, 'done': 0, 'cut': 0, 'unlisted': 0, 'scan': 0.0, 'file': 0.0, 'image': 0.0,
               'most_zeros': 0, 'written': 0}

    def note(check_kind, detail):
        found.append((check_kind, name, what, detail))

    run = recover_all(args, image, os.path.join(folder, 'out'), volume)
    if run.flood:
        note('flood', 'more than %d bytes written' % (args.flood * volume))
    elif run.hang:
        note('hang', 'no end within %d s' % args.watchdog)
    elif 'no entry 0' in run.stdout:
        figures['unlisted'] = 1   # the damaged disk shows no partition to scan
    elif not run.ok:
        note('crash', 'exit %d: %s' % (run.exit, (run.stdout.strip().splitlines() or ['no output'])[-1]))
    else:
        figures['scan'] = run.scan_seconds
        figures['image'] = run.scan_seconds + sum(r['ms'] for r in run.rows) / 1000
        if run.scan_seconds > args.slow:
            note('slow', 'scan %.2f s' % run.scan_seconds)
        for r in run.rows:
            if r['folder']:
                continue
            if r['size'] > volume:
                note('reported', '%s%s: size %d' % (r['path'], r['name'], r['size']))
            if not r['target']:
                continue
            figures['files'] += 1
            figures['done'] += r['result'] == 100
            figures['file'] = max(figures['file'], r['ms'] / 1000)
            figures['most_zeros'] = max(figures['most_zeros'], r['zeros'])
            figures['written'] += r['written']
            label = '%s%s (size %d, result %d, written %d, word %#x)' % (r['path'], r['name'], r['size'], r['result'],
                                                                         r['written'], r['readerr'])
            if r['written'] > volume:
                note('larger', label)
            if r['zeros'] > volume:
                note('zeros', label + ', %d zero bytes' % r['zeros'])
            if r['result'] == 100 and r['written'] != r['size']:
                note('mismatch', label)
            if r['foreign']:
                note('foreign', label)
            if r['ms'] / 1000 > args.slow:
                note('slow', label + ', %.2f s' % (r['ms'] / 1000))
        with open(image, 'rb') as f:
            if f.read() != image_bytes:
                note('changed', 'the image was written to')
    shutil.rmtree(os.path.join(folder, 'out'), ignore_errors=True)

    if error_run and run.ok:
        cut = find_cut(volume_bytes, files, rng) + (GAP if partitioned else 0)
        cut_run = recover_all(args, image, os.path.join(folder, 'cut'), volume, cut)
        what_cut = what + '; image cut at %d after the scan' % cut
        if cut_run.flood:
            found.append(('flood', name, what_cut, 'more than %d bytes written' % (args.flood * volume)))
        elif cut_run.hang:
            found.append(('hang', name, what_cut, 'no end within %d s' % args.watchdog))
        elif cut_run.ok:
            clean = keyed(run.rows)
            word = cut_run.scan_word
            for key, r in keyed(cut_run.rows).items():
                if not r['target']:
                    continue
                before, word = word, r['readerr']
                c = clean.get(key)
                lost = c is None or c['sha'] != r['sha'] or c['written'] != r['written']
                # Only the first file to meet the cut can show it: the word is sticky.
                figures['cut'] += lost and before == 0
                if lost and before == 0 and r['result'] == 100 and r['readerr'] == 0:
                    found.append(('unmarked', name, what_cut,
                                  '%s%s (size %d, written %d)' % (r['path'], r['name'], r['size'], r['written'])))
        shutil.rmtree(os.path.join(folder, 'cut'), ignore_errors=True)

    if found:
        keep = os.path.join(args.work, 'violations')
        os.makedirs(keep, exist_ok=True)
        with open(os.path.join(keep, name + '.img'), 'wb') as f:
            f.write(image_bytes)
        with open(os.path.join(keep, name + '.txt'), 'w') as f:
            f.write(what + '\n' + '\n'.join('%s: %s' % (k, d) for k, _, _, d in found) + '\n\n' + run.stdout)
    shutil.rmtree(folder, ignore_errors=True)
    return figures, found


def run_all(args, jobs, kinds):
    """Runs every mutant, four at a time; the table of figures and the violations."""
    table = {k: {'images': 0, 'files': 0, 'done': 0, 'cut': 0, 'unlisted': 0, 'scan': 0.0, 'file': 0.0, 'image': 0.0,
                 'most_zeros': 0, 'written': 0, **{c: 0 for c in CHECKS}} for k in kinds}
    violations = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(check, args, *job): job[0] for job in jobs}
        for future in concurrent.futures.as_completed(futures):
            result = future.result()
            if result is None:
                continue
            figures, found = result
            row = table[futures[future]]
            row['images'] += 1
            for k in ('files', 'done', 'cut', 'unlisted'):
                row[k] += figures[k]
            for k in ('scan', 'file', 'image', 'most_zeros', 'written'):
                row[k] = max(row[k], figures[k])
            for check_kind, *_ in found:
                row[check_kind] += 1
            violations += found
    return table, violations


def report(args, kinds, table, violations, seconds):
    print('\n%-6s %6s %6s %6s %4s %8s ' % ('volume', 'images', 'files', 'done', 'cut', 'unlisted') +
          ' '.join('%8s' % c for c in CHECKS) +
          '  worst scan s  worst file s  worst image s  most zeros  most written')
    for kind in kinds:
        r = table[kind]
        print('%-6s %6d %6d %6d %4d %8d ' % (kind, r['images'], r['files'], r['done'], r['cut'], r['unlisted']) +
              ' '.join('%8d' % r[c] for c in CHECKS) +
              '  %12.2f  %12.2f  %13.2f  %10d  %12d' % (r['scan'], r['file'], r['image'], r['most_zeros'],
                                                       r['written']))
    print('%d images in %.0f s' % (sum(r['images'] for r in table.values()), seconds))
    if violations:
        print('\nviolations (mutants kept in %s):' % os.path.join(args.work, 'violations'))
        for check_kind, name, what, detail in sorted(violations):
            print('  %-8s %-28s %s: %s' % (check_kind, name, what, detail))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--work', default=None, help='working folder (default: a new one under /tmp)')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--variants', type=int, default=3, help='mutants per structural mutation')
    ap.add_argument('--random', type=int, default=15, help='random mutants per volume')
    ap.add_argument('--errors', type=int, default=10, help='mutants per volume also run with the image cut short')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--watchdog', type=int, default=60)
    ap.add_argument('--slow', type=float, default=5.0, help='seconds above which a scan or recovery is slow')
    ap.add_argument('--flood', type=int, default=16, help='most bytes written for one image, in volumes')
    ap.add_argument('--kinds', default=','.join(KINDS))
    ap.add_argument('--keep', action='store_true', help='keep the working folder')
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = args.work or tempfile.mkdtemp(prefix='campaign.')
    os.makedirs(args.work, exist_ok=True)
    args.runs = os.path.join(args.work, 'runs')
    os.makedirs(args.runs, exist_ok=True)
    args.env = wine_env(args.build)
    kinds = [k for k in args.kinds.split(',') if k]

    subprocess.run(['bash', '-c', 'source "%s/scripts/wine-env.sh"; prepare_wine_prefix' % ROOT],
                   env=dict(args.env, BUILD_DIR=args.build), check=True, stdout=subprocess.DEVNULL)

    jobs = []
    for kind in kinds:
        base_path, files = MAKERS[kind](args.work, kind, args.seed)
        base = open(base_path, 'rb').read()
        os.remove(base_path)
        layout = parse_layout(kind, bytearray(base))
        made = mutants(kind, base, layout, args.variants, args.random, args.seed)
        rng = random.Random('%s/errors/%d' % (kind, args.seed))
        with_errors = set([made[0][0]] + [m[0] for m in rng.sample(made[1:], min(args.errors, len(made) - 1))])
        jobs += [(kind, name, make, files, name in with_errors, i % 2 == 1) for i, (name, make) in enumerate(made)]
        print('%s: %d mutants of a %d-byte volume' % (kind, len(made), len(base)), flush=True)

    started = time.monotonic()
    # One wineserver for the whole campaign, as scripts/test.sh keeps one (so
    # the two must not run at once on the same build), and wine's services
    # started before the runs: a server that ends or starts under four first
    # starts at once can stall one of them.
    subprocess.run(['wineserver', '-p'], env=args.env, check=True)
    try:
        subprocess.run(['wine', 'cmd', '/c', 'exit'], env=args.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        table, violations = run_all(args, jobs, kinds)
    finally:
        subprocess.run(['wineserver', '-k'], env=args.env)
    report(args, kinds, table, violations, time.monotonic() - started)
    shutil.rmtree(args.runs, ignore_errors=True)
    if not args.keep and not violations:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if violations else 0


if __name__ == '__main__':
    sys.exit(main())
