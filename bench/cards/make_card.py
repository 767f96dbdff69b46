#!/usr/bin/env python3
"""A camera card that was used, quick-formatted and used again.

make_card.py --fs exfat|fat32|fat16 --pool POOL --out DIR [options, see --help]

Pictures (with Exif and a thumbnail, a comment of varied length), clips and
(optionally) recordings of one length are written in camera order into DCIM folders, then the card is quick-formatted
(optionally with another cluster size), or a third of its files are deleted,
or both, and new pictures are written. Writes DIR/card.img (MBR, one partition at
4 MiB), DIR/src/* (every file's bytes), DIR/names.txt and DIR/truth.tsv: one
line per file with whether it is old (before the format), deleted, live or
new, contiguous, whether its directory entry is read whole from its folder's
clusters (an exFAT set that crosses into the folder's next cluster is) and
still stands, whether its data still stands, its first cluster and size. Old
files may be moved into another folder first (--move-every): the entry left
behind is a deleted copy of the moved one's; DIR/moved.txt lists them.
exFAT is written through exfat-fuse on a loop device (root), FAT with mtools.
"""
import argparse, contextlib, hashlib, os, random, struct, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

SECTOR = 512
PART_START = 8192   # sectors: 4 MiB, as card formatters align
MOVED_TO = 'MOVED'   # the folder --move-every moves old files into


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


# ---------------------------------------------------------------- sources

def ifd(entries, base, next_ifd):
    """A little-endian TIFF IFD at `base` with out-of-line data after it."""
    count = len(entries)
    data_at = base + 2 + 12 * count + 4
    head, data = struct.pack('<H', count), b''
    for tag, typ, value in entries:
        if typ == 2:
            raw = value.encode() + b'\0'
            if len(raw) <= 4:
                head += struct.pack('<HHI', tag, 2, len(raw)) + raw.ljust(4, b'\0')
            else:
                head += struct.pack('<HHII', tag, 2, len(raw), data_at + len(data))
                data += raw + (b'\0' if len(raw) % 2 else b'')
        elif typ == 3:
            head += struct.pack('<HHIHH', tag, 3, 1, value, 0)
        else:
            head += struct.pack('<HHII', tag, 4, 1, value)
    return head + struct.pack('<I', next_ifd) + data


def exif_segment(number, thumb):
    make, model = 'Vexcam', 'Vexcam R%d' % (number % 7 + 1)
    stamp = '2023:%02d:%02d %02d:%02d:%02d' % (number % 12 + 1, number % 28 + 1, number % 24, number % 60, number * 7 % 60)
    entries0 = [(0x010F, 2, make), (0x0110, 2, model), (0x0132, 2, stamp), (0xA420, 2, '%032x' % (number * 2654435761))]
    ifd0 = ifd(entries0, 8, 0)
    ifd1_at = 8 + len(ifd0)
    ifd1_len = 2 + 12 * 3 + 4
    ifd0 = ifd(entries0, 8, ifd1_at)
    thumb_at = ifd1_at + ifd1_len
    ifd1 = ifd([(0x0103, 3, 6), (0x0201, 4, thumb_at), (0x0202, 4, len(thumb))], ifd1_at, 0)
    tiff = b'II*\0' + struct.pack('<I', 8) + ifd0 + ifd1 + thumb
    body = b'Exif\0\0' + tiff
    assert len(body) + 2 <= 65535
    return b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body


def photo(base, thumb, number, rng):
    """A camera picture: SOI, Exif with a thumbnail, a comment of varied length, the picture."""
    assert base[:2] == b'\xff\xd8'
    rest = base[2:]
    if rest[:2] == b'\xff\xe0':   # the encoder's JFIF header gives way to Exif
        rest = rest[2 + struct.unpack('>H', rest[2:4])[0]:]
    pad = rng.randrange(0, 60000)
    text = (('IMG %d ' % number) * (pad // 8 + 1)).encode()[:pad]
    com = b'\xff\xfe' + struct.pack('>H', len(text) + 2) + text if text else b''
    return b'\xff\xd8' + exif_segment(number, thumb) + com + rest


def pool_photos(args):
    return sorted(f for f in os.listdir(args.pool) if f.startswith(args.set) and f.endswith('.jpg'))


def write_picture(args, photos, rng, src, name, number):
    b = photos[rng.randrange(len(photos))]
    data = photo(open(os.path.join(args.pool, b), 'rb').read(), open(os.path.join(args.pool, 'th_' + b), 'rb').read(),
                 number, rng)
    open(os.path.join(src, name), 'wb').write(data)
    return len(data)


def make_sources(args, src):
    """Old files (pictures with a clip every K-th number) until the count or
    90 % of the card, then the new pictures, numbered on."""
    os.makedirs(src, exist_ok=True)
    pool = args.pool
    photos = pool_photos(args)
    clips = sorted(f for f in os.listdir(pool) if f.startswith('c') and f.endswith('.mov'))
    rng = random.Random(args.seed)
    budget = args.size_mib * 1024 * 1024 * args.fill
    clip_jobs, old, new, total, number, pictures = [], [], [], 0, 0, 0

    while pictures < args.photos and total < budget:
        number += 1
        if args.wav_every and number % args.wav_every == 0:
            # A voice recorder's clips of one length: every one the same size.
            name = 'REC_%04d.WAV' % number
            clip_jobs.append(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                              'sine=frequency=%d:sample_rate=48000' % (300 + number % 700), '-t', '10', '-ac', '2',
                              '-c:a', 'pcm_s16le', '-fflags', '+bitexact', '-flags', '+bitexact', '-map_metadata', '-1',
                              '-f', 'wav', os.path.join(src, name)])
            total += 1920044
        elif args.clip_every and number % args.clip_every == 0:
            name = 'MVI_%04d.MOV' % number
            c = clips[rng.randrange(len(clips))]
            clip_jobs.append(['ffmpeg', '-loglevel', 'error', '-y', '-i', os.path.join(pool, c), '-c', 'copy',
                              '-t', '%.2f' % rng.uniform(1, 10), '-metadata', 'title=' + name,
                              '-metadata', 'creation_time=2023-05-%02dT10:%02d:00Z' % (number % 28 + 1, number % 60),
                              '-f', 'mov', os.path.join(src, name)])
            total += os.path.getsize(os.path.join(pool, c))
        else:
            name = 'IMG_%04d.JPG' % number
            total += write_picture(args, photos, rng, src, name, number)
            pictures += 1
        old.append(name)
    for k in range(args.screens):
        # Screenshots of one screen, 24-bit BMP: every one the same size.
        name = 'SCR_%04d.BMP' % (k + 1)
        clip_jobs.append(['convert', '-size', '1920x1080', 'gradient:#%06x-#%06x' % (k * 2654435761 % 0xFFFFFF, k * 40503 % 0xFFFFFF),
                          '-pointsize', '96', '-annotate', '+200+500', 'screen %d' % (k + 1), '-type', 'TrueColor',
                          'bmp3:' + os.path.join(src, name)])
        new.append(name)
    for _ in range(args.new):
        number += 1
        name = 'IMG_%04d.JPG' % number
        write_picture(args, photos, rng, src, name, number)
        new.append(name)
    with ThreadPoolExecutor(6) as ex:
        list(ex.map(lambda j: subprocess.run(j, check=True), clip_jobs))
    return old, new


def more_new(args, src, old, new):
    """Reused sources with fewer new pictures than --new: the missing ones,
    numbered on, written as new files (the shared ones stay untouched)."""
    photos = pool_photos(args)
    rng = random.Random(args.seed * 7919 + len(new))
    number = max(int(n[4:8]) for n in old + new)
    added = []
    while len(new) + len(added) < args.new:
        number += 1
        name = 'IMG_%04d.JPG' % number
        write_picture(args, photos, rng, src, name, number)
        added.append(name)
    return new + added


# ---------------------------------------------------------------- layouts

class Volume:
    def __init__(self, img, fs):
        self.f = open(img, 'rb')
        self.fs = fs
        self.set_pieces = {}   # exFAT entry sets read: offset -> pieces
        b = self.read_abs(PART_START * SECTOR, 512)
        if fs == 'exfat':
            self.fat = struct.unpack_from('<I', b, 0x50)[0]
            self.heap = struct.unpack_from('<I', b, 0x58)[0]
            self.root = struct.unpack_from('<I', b, 0x60)[0]
            self.ss = 1 << b[0x6C]
            self.cs = self.ss << b[0x6D]
        else:
            self.ss = struct.unpack_from('<H', b, 11)[0]
            spc = b[13]
            reserved = struct.unpack_from('<H', b, 14)[0]
            roots = struct.unpack_from('<H', b, 17)[0]
            fsz = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
            self.fat = reserved
            self.root_area = (reserved + b[16] * fsz, roots * 32)
            self.heap = reserved + b[16] * fsz + roots * 32 // self.ss
            self.root = struct.unpack_from('<I', b, 44)[0] if fs == 'fat32' else None
            self.cs = self.ss * spc

    def entry(self, at, length):
        """Where the entry or entry set that begins at `at` lies, as read by
        entries(): (offset, length) pieces."""
        return self.set_pieces.get(at, [(at, length)])

    def read_pieces(self, pieces):
        return b''.join(self.read_abs(a, n) for a, n in pieces)

    def read_abs(self, at, n):
        self.f.seek(at)
        return self.f.read(n)

    def cluster_at(self, c):
        return PART_START * SECTOR + self.heap * self.ss + (c - 2) * self.cs

    def next_cluster(self, c):
        if self.fs == 'fat16':
            v = struct.unpack('<H', self.read_abs(PART_START * SECTOR + self.fat * self.ss + 2 * c, 2))[0]
            return None if v >= 0xFFF8 or v < 2 else v
        v = struct.unpack('<I', self.read_abs(PART_START * SECTOR + self.fat * self.ss + 4 * c, 4))[0]
        if self.fs == 'fat32':
            v &= 0x0FFFFFFF
            return None if v >= 0x0FFFFFF8 or v < 2 else v
        return None if v >= 0xFFFFFFF7 or v < 2 else v

    def chain(self, first, count=None):
        out, c = [], first
        while c and len(out) < (count or 1 << 22):
            out.append(c)
            c = self.next_cluster(c) if count is None or len(out) < count else None
            if c in out:
                break
        return out

    def dir_bytes(self, clusters):
        return [(self.cluster_at(c), self.read_abs(self.cluster_at(c), self.cs)) for c in clusters]

    def entries(self, clusters):
        """Files of one folder: name -> (first cluster, size, clusters, contiguous, entry offset, entry length)."""
        out = {}
        if clusters is None:   # the fixed root folder of FAT12/16
            at = PART_START * SECTOR + self.root_area[0] * self.ss
            raw = self.read_abs(at, self.root_area[1])
            where = lambda i: at + i
        else:
            raw = b''.join(d for _, d in self.dir_bytes(clusters))
            offsets = [self.cluster_at(c) for c in clusters]
            where = lambda i: offsets[i // self.cs] + i % self.cs

        def pieces(i, n):
            """Where a set's bytes lie: in one cluster, or on from the end of
            one folder cluster into the next, wherever that lies."""
            out = []
            while n > 0 and (clusters is None or i // self.cs < len(clusters)):
                take = n if clusters is None else min(n, self.cs - i % self.cs)
                out.append((where(i), take))
                i, n = i + take, n - take
            return out
        i = 0
        while i + 32 <= len(raw):
            t = raw[i]
            if self.fs == 'exfat':
                if t == 0:
                    break
                if t == 0x85:
                    n = raw[i + 1]
                    stream = raw[i + 32:i + 64]
                    flags, nl = stream[1], stream[3]
                    valid, first, length = struct.unpack_from('<Q', stream, 8)[0], struct.unpack_from('<I', stream, 20)[0], struct.unpack_from('<Q', stream, 24)[0]
                    name = b''.join(raw[i + 64 + 32 * k + 2:i + 64 + 32 * k + 32] for k in range(n - 1)).decode('utf-16-le')[:nl]
                    contiguous = bool(flags & 2)
                    count = -(-length // self.cs)
                    cl = list(range(first, first + count)) if contiguous else self.chain(first)
                    out[name] = (first, valid, cl, contiguous or cl == list(range(first, first + len(cl))),
                                 where(i), 32 * (n + 1), raw[i + 4] & 0x10)
                    self.set_pieces[where(i)] = pieces(i, 32 * (n + 1))
                    i += 32 * (n + 1)
                    continue
            else:
                if t == 0:
                    break
                attr = raw[i + 11]
                if t != 0xE5 and attr != 0x0F and not attr & 0x08:
                    base, ext = raw[i:i + 8].decode().rstrip(), raw[i + 8:i + 11].decode().rstrip()
                    name = base + ('.' + ext if ext else '')
                    hi, lo = struct.unpack_from('<H', raw, i + 20)[0], struct.unpack_from('<H', raw, i + 26)[0]
                    first, size = hi << 16 | lo, struct.unpack_from('<I', raw, i + 28)[0]
                    cl = self.chain(first) if first else []
                    out[name] = (first, size, cl, cl == list(range(first, first + len(cl))), where(i), 32, attr & 0x10)
            i += 32
        return out

    def extents(self, clusters, size):
        """Absolute byte ranges of a file's clusters, cut at its size."""
        out = []
        for c in clusters:
            take = min(self.cs, size)
            if take <= 0:
                break
            at = self.cluster_at(c)
            if out and out[-1][0] + out[-1][1] == at:
                out[-1] = (out[-1][0], out[-1][1] + take)
            else:
                out.append((at, take))
            size -= take
        return out

    def folder(self, path):
        clusters = self.chain(self.root) if self.root else None
        for part in path:
            e = self.entries(clusters)[part]
            clusters = e[2] if self.fs == 'exfat' and e[3] else self.chain(e[0])
        return clusters


# ---------------------------------------------------------------- writing

class Card:
    def __init__(self, args, img):
        self.args, self.img = args, img
        self.loop = None

    def partition(self):
        size = self.args.size_mib * 1024 * 1024
        with open(self.img, 'wb') as f:
            f.truncate(size)
        kind = '7' if self.args.fs == 'exfat' else 'c'
        run('sfdisk', '-q', self.img, input=('label: dos\nstart=%d, type=%s\n' % (PART_START, kind)).encode())
        self.part_bytes = size - PART_START * SECTOR

    def format(self, cluster_kib, boundary=None):
        """cluster_kib 0: the formatter's default for the card's size."""
        if self.args.fs == 'exfat':
            if not self.loop:
                self.loop = subprocess.run(['losetup', '-f', '--show', '-o', str(PART_START * SECTOR), '--sizelimit',
                                            str(self.part_bytes), self.img], check=True, capture_output=True, text=True).stdout.strip()
            boundary = self.args.exfat_boundary if boundary is None else boundary
            extra = ['-b', boundary] if boundary else []
            size = ['-c', '%dK' % cluster_kib] if cluster_kib else []
            run('mkfs.exfat', *size, *extra, '-L', 'CARD', self.loop, stdout=subprocess.DEVNULL)
            return
        blocks = self.part_bytes // 1024
        bits = '16' if self.args.fs == 'fat16' else '32'
        size = ['-s', str(cluster_kib * 2)] if cluster_kib else []
        common = ['mkfs.fat', '-F', bits, *size, '-n', 'CARD', '-h', str(PART_START), '--offset', str(PART_START)]
        if not self.args.align_fat:
            run(*common, self.img, str(blocks), stdout=subprocess.DEVNULL)
            return
        # The data area on a 4 MiB boundary of the partition, as card formatters lay it out.
        for r in range(32, 16384, 2):
            run(*common, '-a', '-R', str(r), self.img, str(blocks), stdout=subprocess.DEVNULL)
            with open(self.img, 'rb') as f:
                f.seek(PART_START * SECTOR)
                b = f.read(64)
            fsz = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
            ds = struct.unpack_from('<H', b, 14)[0] + b[16] * fsz + struct.unpack_from('<H', b, 17)[0] * 32 // 512
            if ds % 8192 == 0:
                return
        raise SystemExit('no reserved count aligns the data area')

    @contextlib.contextmanager
    def mounted(self):
        """The exFAT volume mounted through exfat-fuse."""
        mnt = tempfile.mkdtemp(prefix='card')
        run('mount.exfat-fuse', self.loop, mnt)
        try:
            yield mnt
        finally:
            run('umount', mnt)
            os.rmdir(mnt)

    def mtools(self):
        """The environment and the image target of an mtools command."""
        return dict(os.environ, MTOOLS_SKIP_CHECK='1'), '%s@@%d' % (self.img, PART_START * SECTOR)

    def delete(self, names, folders=None):
        folders = folders or {}
        if self.args.fs == 'exfat':
            with self.mounted() as mnt:
                for n in names:
                    os.remove(os.path.join(mnt, 'DCIM', folders.get(n, '100VEXCM'), n))
            return
        env, target = self.mtools()
        for k in range(0, len(names), 400):
            run('mdel', '-i', target, *['::DCIM/%s/%s' % (folders.get(n, '100VEXCM'), n) for n in names[k:k + 400]],
                env=env)

    def move(self, names, source, folder):
        """Moves files into another folder of DCIM (made after every file
        written so far): the entry goes there with its cluster, size and times,
        and the one left in the old folder is marked deleted."""
        if self.args.fs == 'exfat':
            with self.mounted() as mnt:
                os.makedirs(os.path.join(mnt, 'DCIM', folder), exist_ok=True)
                for n in names:
                    os.rename(os.path.join(mnt, 'DCIM', source, n), os.path.join(mnt, 'DCIM', folder, n))
            return
        env, target = self.mtools()
        run('mmd', '-i', target, '::DCIM/' + folder, env=env)
        for k in range(0, len(names), 400):
            run('mmove', '-i', target, *['::DCIM/%s/%s' % (source, n) for n in names[k:k + 400]],
                '::DCIM/%s/' % folder, env=env)

    def write(self, src, names, folders=None):
        folders = folders or {}
        if self.args.fs == 'exfat':
            with self.mounted() as mnt:
                for n in names:
                    folder = os.path.join(mnt, 'DCIM', folders.get(n, '100VEXCM'))
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(src, n), 'rb') as i, open(os.path.join(folder, n), 'wb') as o:
                        o.write(i.read())
            return
        env, target = self.mtools()
        groups = []
        for n in names:
            f = folders.get(n, '100VEXCM')
            if not groups or groups[-1][0] != f:
                groups.append((f, []))
            groups[-1][1].append(n)
        for f, group in groups:
            subprocess.run(['mmd', '-i', target, '::DCIM', '::DCIM/' + f], env=env, stderr=subprocess.DEVNULL)
            for k in range(0, len(group), 400):
                run('mcopy', '-i', target, '-m', *[os.path.join(src, n) for n in group[k:k + 400]], '::DCIM/%s/' % f,
                    env=env)

    def close(self):
        if self.loop:
            run('losetup', '-d', self.loop)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--fs', choices=['exfat', 'fat32', 'fat16'], required=True)
    p.add_argument('--mode', choices=['format', 'delete', 'delete-format'], default='format',
                   help='quick-format, delete a third of the old files, or delete them and then quick-format')
    p.add_argument('--delete-every', type=int, default=3)
    p.add_argument('--clear-high', action='store_true', help='FAT32: zero the high cluster word of the old entries')
    p.add_argument('--exfat-boundary', default='', help="mkfs.exfat -b, e.g. 4M as card formatters align")
    p.add_argument('--new-exfat-boundary', default=None, help="mkfs.exfat -b of the second format ('' for the "
                   "formatter's default; default: as the first)")
    p.add_argument('--per-folder', type=int, default=0, help='old files in folders of this many')
    p.add_argument('--move-every', type=int, default=0,
                   help='every N-th old file moved from DCIM/100VEXCM into DCIM/%s before the format '
                   '(not with --per-folder)' % MOVED_TO)
    p.add_argument('--new-cluster-kib', type=int, default=None, help='of the second format (default: as the first)')
    p.add_argument('--pool', required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--photos', type=int, default=3000)
    p.add_argument('--clip-every', type=int, default=11)
    p.add_argument('--set', default='s')
    p.add_argument('--new', type=int, default=50)
    p.add_argument('--wav-every', type=int, default=0, help='a recording of one length every N-th old file')
    p.add_argument('--screens', type=int, default=0,
                   help='screenshots of one size written into DCIM/SCREENS after the format, before the new photos')
    p.add_argument('--size-mib', type=int, default=2048)
    p.add_argument('--seed', type=int, default=7)
    p.add_argument('--align-fat', action='store_true')
    p.add_argument('--cluster-kib', type=int, default=32, help="0: the formatter's default for the card's size")
    p.add_argument('--fill', type=float, default=0.90, help='share of the card the old files may take')
    p.add_argument('--keep-src', action='store_true', help='reuse DIR/src and DIR/names.txt')
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    src = os.path.join(args.out, 'src')
    names_file = os.path.join(args.out, 'names.txt')
    if args.keep_src and os.path.exists(names_file):
        lines = open(names_file).read().split('\n')
        old = [l[4:] for l in lines if l.startswith('old ')]
        new = [l[4:] for l in lines if l.startswith('new ')]
        screens = [n for n in new if n.startswith('SCR_')][:args.screens]
        new = [n for n in new if not n.startswith('SCR_')]
        if len(new) < args.new:
            new = more_new(args, src, old, new)
        new = screens + new[:args.new]
        open(names_file, 'w').write(''.join('old %s\n' % n for n in old) + ''.join('new %s\n' % n for n in new))
    else:
        old, new = make_sources(args, src)
        open(names_file, 'w').write(''.join('old %s\n' % n for n in old) + ''.join('new %s\n' % n for n in new))
    img = os.path.join(args.out, 'card.img')
    card = Card(args, img)
    try:
        build(card, args, src, img, old, new)
    finally:
        card.close()


def masked(entry, fs):
    """Entry bytes without the in-use marks a deletion changes."""
    if fs == 'exfat':
        return bytes(b & 0x7F if i % 32 == 0 else b for i, b in enumerate(entry))
    return entry[1:]


def build(card, args, src, img, old, new):
    card.partition()
    card.format(args.cluster_kib)
    folders = {n: '%03dVEXCM' % (100 + k // args.per_folder) for k, n in enumerate(old)} if args.per_folder else {}
    card.write(src, old, folders)
    if args.move_every:
        moved = [n for k, n in enumerate(old) if k % args.move_every == args.move_every - 1 and n not in folders]
        card.move(moved, '100VEXCM', MOVED_TO)
        folders.update({n: MOVED_TO for n in moved})
        open(os.path.join(args.out, 'moved.txt'), 'w').write(''.join(n + '\n' for n in moved))
    v = Volume(img, args.fs)
    layout, folder = {}, []
    for f in sorted(set(folders.values()) | ({'100VEXCM'} if len(folders) < len(old) else set())):
        clusters = v.folder(['DCIM', f])
        folder += clusters
        layout.update(v.entries(clusters))
    before = {}
    for n, (first, size, cl, contiguous, at, length, _) in layout.items():
        # A set that crosses from one folder cluster into the next is read
        # whole too: the deep pass joins its two parts by their checksum.
        entry = v.entry(at, length)
        whole = sum(k for _, k in entry) == length
        before[n] = dict(extents=v.extents(cl, size), entry=entry, entry_bytes=v.read_pieces(entry),
                         contiguous=contiguous, whole=whole, first=first, size=size)
    if args.clear_high:
        # Deleted or damaged entries often keep only the low word of their first cluster.
        with open(img, 'r+b') as w:
            for n, b in before.items():
                at = b['entry'][0][0]
                w.seek(at + 20)
                w.write(b'\0\0')
                b['entry_bytes'] = b['entry_bytes'][:20] + b'\0\0' + b['entry_bytes'][22:]
    print('old volume: %d files, folder in %d clusters, cluster size %d, heap at sector %d' %
          (len(layout), len(folder), v.cs, v.heap))
    v.f.close()
    if args.mode == 'format':
        gone = old
    else:
        gone = [n for k, n in enumerate(old) if k % args.delete_every == 0]
        card.delete(gone, folders)
    if args.mode != 'delete':
        card.format(args.cluster_kib if args.new_cluster_kib is None else args.new_cluster_kib, args.new_exfat_boundary)
    screens = {n: 'SCREENS' for n in new if n.startswith('SCR_')}
    card.write(src, new, screens)

    v = Volume(img, args.fs)
    new_layout = v.entries(v.folder(['DCIM', '100VEXCM']))
    if screens:
        new_layout.update(v.entries(v.folder(['DCIM', 'SCREENS'])))
    with open(os.path.join(args.out, 'truth.tsv'), 'w') as t:
        t.write('name\tage\tcontiguous\tentry_whole\tentry_stands\tdata_stands\tfirst_cluster\tsize\n')
        counts = {}
        gone_set = set(gone)
        for n in old + new:
            if n in before and n not in new:
                b = before[n]
                age = 'deleted' if args.mode != 'format' and n in gone_set else ('live' if args.mode == 'delete' else 'old')
                entry = masked(v.read_pieces(b['entry']), args.fs) == masked(b['entry_bytes'], args.fs)
                contiguous, whole, first, size, extents = b['contiguous'], b['whole'], b['first'], b['size'], b['extents']
            else:
                first, size, cl, contiguous, at, length, _ = new_layout[n]
                age, entry, whole, extents = 'new', True, True, v.extents(cl, size)
            data = open(os.path.join(src, n), 'rb').read()
            assert len(data) == size, (n, len(data), size)
            stands = b''.join(v.read_abs(a, l) for a, l in extents) == data
            t.write('%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n' % (n, age, contiguous, whole, entry, stands, first, size))
            key = (age, contiguous, whole, entry, stands)
            counts[key] = counts.get(key, 0) + 1
    for k in sorted(counts):
        print('%s contiguous=%d entry_whole=%d entry=%d data=%d: %d' % (k + (counts[k],)))


if __name__ == '__main__':
    main()
