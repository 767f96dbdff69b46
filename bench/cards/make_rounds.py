#!/usr/bin/env python3
"""Cards used through several formats, deletions and reused clusters.

make_rounds.py --card NAME --out DIR

Cards of one-size files (recordings, screenshots, pictures) written, deleted
and written over through exfat-fuse or mtools, as make_card.py writes its
camera cards, in rounds:
  reuse_exfat, reuse_fat32: a voice recorder's format (recordings of one
      length with long names: 100 in one folder, 50 in the next, the 60
      oldest deleted, 60 more into the second folder, which take the deleted
      ones' clusters; every third of those deleted again), quick-formatted
      in the same layout, then 40 new recordings of that length with short
      names: old entries stand over clusters the new recordings fill, at the
      same starts (exFAT 32 KiB clusters, FAT32 16 KiB)
  loop_exfat, loop_fat32: a loop recorder: folders of 20 recordings of one
      length until the card is full, then, for each new recording, the
      oldest deleted and the new one written into the next folder
  three_formats: exFAT formatted three times in one layout (32 KiB): the
      recorder's format above, then 90 recordings of the same length with
      short names (every third deleted), then formatted again and left empty
  three_kinds: exFAT with 32 KiB clusters and its heap on a 4 MiB boundary,
      three folders of 40 BMP, 80 WAV and 20 PNG (each kind of one size),
      then formatted with mkfs.exfat's defaults
Writes DIR/card.img (MBR, one partition at 4 MiB), DIR/src/*, DIR/truth.tsv
in make_card.py's columns: the files written since the last format are
"new", earlier ones "old" or "deleted" (on a card of one format "live" or
"deleted"); a deleted FAT file whose name took long-name entries is listed
by its short name, which is all the deleted entry keeps. mtools allocates
after the last cluster it took; FAT writes here take the first free one, as
cameras do (FSInfo's next-free hint is cleared before each).
"""
import argparse, datetime, os, random, struct, subprocess, tempfile, time
from concurrent.futures import ThreadPoolExecutor

import make_card
from make_card import Card, Volume, PART_START, SECTOR, masked, run


# ---------------------------------------------------------------- sources

def recording(path, number, seconds):
    """A voice recording of `seconds`: every one of one length the same size."""
    return ['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
            'sine=frequency=%.2f:sample_rate=48000' % (150 + number * 1.37), '-t', str(seconds), '-ac', '2',
            '-c:a', 'pcm_s16le', '-fflags', '+bitexact', '-flags', '+bitexact', '-map_metadata', '-1', '-f', 'wav', path]


def screenshot(path, number):
    """A 24-bit BMP of one screen size."""
    return ['convert', '-size', '800x600', 'gradient:#%06x-#%06x' % (number * 2654435761 % 0xFFFFFF, number * 40503 % 0xFFFFFF),
            '-pointsize', '48', '-annotate', '+100+300', 'screen %d' % number, '-type', 'TrueColor', 'bmp3:' + path]


def picture(path, number):
    """A PNG stored without compression: every one of one size."""
    return ['convert', '-size', '480x360', 'gradient:#%06x-#%06x' % (number * 97531 % 0xFFFFFF, number * 2654435761 % 0xFFFFFF),
            '-pointsize', '40', '-annotate', '+60+180', 'picture %d' % number, '-depth', '8', '-type', 'TrueColor',
            '-strip', '-define', 'png:compression-level=0', '-define', 'png:exclude-chunks=date,time', 'png:' + path]


def make_sources(src, jobs):
    os.makedirs(src, exist_ok=True)
    todo = [j for n, j in jobs if not os.path.exists(os.path.join(src, n))]
    with ThreadPoolExecutor(4) as ex:
        list(ex.map(lambda j: subprocess.run(j, check=True), todo))
    sizes = {}
    for n, _ in jobs:
        kind = n.rsplit('.', 1)[1]
        sizes.setdefault(kind, set()).add(os.path.getsize(os.path.join(src, n)))
    assert all(len(s) == 1 for s in sizes.values()), sizes


# ---------------------------------------------------------------- the card

OPEN = []


class Rounds:
    """A card written in steps; remembers every file's entry and bytes as written."""

    def __init__(self, out, fs, size_mib):
        self.out, self.fs = out, fs
        self.src = os.path.join(out, 'src')
        self.img = os.path.join(out, 'card.img')
        self.args = argparse.Namespace(fs=fs, size_mib=size_mib, exfat_boundary='', align_fat=False)
        self.card = Card(self.args, self.img)
        OPEN.append(self.card)
        self.card.partition()
        self.files = {}      # name -> what was written, in order
        self.clock = datetime.datetime(2021, 3, 1, 9, 0, 0)
        self.round = 0

    def format(self, cluster_kib, boundary=''):
        self.round += 1
        self.card.format(cluster_kib, boundary)

    def stamp(self, name):
        """Each write a minute after the last: the entries carry the order they were written in."""
        self.clock += datetime.timedelta(minutes=1)
        t = time.mktime(self.clock.timetuple())
        os.utime(os.path.join(self.src, name), (t, t))
        return t

    # Steps are (op, name, folder): op 'w' writes src/name into DCIM/folder, 'd' deletes it.
    def steps(self, steps):
        if self.fs == 'exfat':
            mnt = tempfile.mkdtemp(prefix='card')
            run('mount.exfat-fuse', self.card.loop, mnt)
            try:
                for op, name, folder in steps:
                    path = os.path.join(mnt, 'DCIM', folder)
                    if op == 'd':
                        os.remove(os.path.join(path, name))
                        continue
                    os.makedirs(path, exist_ok=True)
                    if name is None:
                        continue
                    t = self.stamp(name)
                    with open(os.path.join(self.src, name), 'rb') as i, open(os.path.join(path, name), 'wb') as o:
                        o.write(i.read())
                    os.utime(os.path.join(path, name), (t, t))
            finally:
                run('umount', mnt)
                os.rmdir(mnt)
        else:
            env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
            target = '%s@@%d' % (self.img, PART_START * SECTOR)
            made = set()
            batch = []   # consecutive writes into one folder go in one mcopy

            def flush():
                if batch:
                    first_fit(self.img)
                    run('mcopy', '-i', target, '-m', *[os.path.join(self.src, n) for n in batch], '::DCIM/%s/' % batch_folder[0],
                        env=env)
                    batch.clear()
            batch_folder = [None]
            for op, name, folder in steps:
                if folder not in made:
                    flush()
                    subprocess.run(['mmd', '-i', target, '::DCIM', '::DCIM/' + folder], env=env, stderr=subprocess.DEVNULL)
                    made.add(folder)
                if op == 'd':
                    flush()
                    run('mdel', '-i', target, '::DCIM/%s/%s' % (folder, name), env=env)
                elif name is not None:
                    if batch_folder[0] != folder or len(batch) >= 200:
                        flush()
                    batch_folder[0] = folder
                    self.stamp(name)
                    batch.append(name)
            flush()
        # What each written file's entry and bytes were right after its round.
        v = Volume(self.img, self.fs)
        written = {}
        for op, name, folder in steps:
            if op == 'w' and name is not None:
                written.setdefault(folder, []).append(name)
        for folder, names in written.items():
            listed = entries(v, v.folder(['DCIM', folder]))
            for name in names:
                first, size, cl, contiguous, at, length, short = listed[name]
                entry = v.entry(at, length)
                self.files[name] = dict(round=self.round, first=first, size=size, contiguous=contiguous,
                                        whole=sum(k for _, k in entry) == length,
                                        entry=entry, entry_bytes=v.read_pieces(entry),
                                        extents=v.extents(cl, size), short=short, deleted=False)
        v.f.close()
        for op, name, folder in steps:
            if op == 'd':
                self.files[name]['deleted'] = True

    def write(self, names, folder):
        self.steps([('w', n, folder) for n in names])

    def delete(self, names, folder):
        self.steps([('d', n, folder) for n in names])

    def truth(self, one_format=False):
        v = Volume(self.img, self.fs)
        last = self.round   # a format left empty makes every file old
        counts = {}
        with open(os.path.join(self.out, 'truth.tsv'), 'w') as t, open(os.path.join(self.out, 'names.txt'), 'w') as nt:
            t.write('name\tage\tcontiguous\tentry_whole\tentry_stands\tdata_stands\tfirst_cluster\tsize\n')
            shown_names = set()
            standing = lambda f: masked(v.read_pieces(f['entry']), self.fs) == masked(f['entry_bytes'], self.fs)
            for name, f in sorted(self.files.items(), key=lambda kv: not standing(kv[1])):
                if f['deleted']:
                    age = 'deleted'
                elif f['round'] == last and not one_format:
                    age = 'new'
                else:
                    age = 'live' if one_format else 'old'
                shown = name
                if f['deleted'] and self.fs != 'exfat' and f['short'] != name and f['short'] not in shown_names:
                    # A deleted long-name set keeps only its short entry.
                    shown = f['short']
                    if not os.path.exists(os.path.join(self.src, shown)):
                        os.link(os.path.join(self.src, name), os.path.join(self.src, shown))
                shown_names.add(shown)
                entry = standing(f)
                data = open(os.path.join(self.src, name), 'rb').read()
                stands = b''.join(v.read_abs(a, l) for a, l in f['extents']) == data
                t.write('%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n' % (shown, age, f['contiguous'], f['whole'], entry, stands,
                                                              f['first'], f['size']))
                nt.write('%s %s\n' % ('new' if age == 'new' else 'old', shown))
                key = (age, f['contiguous'], f['whole'], entry, stands)
                counts[key] = counts.get(key, 0) + 1
        v.f.close()
        for k in sorted(counts):
            print('%s contiguous=%d entry_whole=%d entry=%d data=%d: %d' % (k + (counts[k],)))


def first_fit(img):
    """Cameras take the first free cluster; mtools follows FSInfo's next-free
    hint unless it is unknown."""
    with open(img, 'r+b') as f:
        f.seek(PART_START * SECTOR)
        b = f.read(512)
        fsi = struct.unpack_from('<H', b, 48)[0]
        if b[0x52:0x57] != b'FAT32' or not fsi:
            return
        f.seek((PART_START + fsi) * SECTOR + 0x1EC)
        f.write(struct.pack('<I', 0xFFFFFFFF))


def entries(v, clusters):
    """Volume.entries, with FAT long names joined: name -> (..., short name)."""
    if v.fs == 'exfat':
        return {n: e[:6] + (n,) for n, e in v.entries(clusters).items()}
    out = {}
    raw = b''.join(d for _, d in v.dir_bytes(clusters))
    offsets = [v.cluster_at(c) for c in clusters]
    where = lambda i: offsets[i // v.cs] + i % v.cs
    parts = []
    for i in range(0, len(raw) - 31, 32):
        e = raw[i:i + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5:
            parts = []
            continue
        if e[11] == 0x0F:
            parts.append(e[1:11] + e[14:26] + e[28:32])
            continue
        if e[11] & 0x18:
            parts = []
            continue
        short = e[0:8].decode().rstrip() + ('.' + e[8:11].decode().rstrip() if e[8:11].strip() else '')
        name = b''.join(reversed(parts)).decode('utf-16-le').split('\0')[0] if parts else short
        parts = []
        first = struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
        size = struct.unpack_from('<I', e, 28)[0]
        cl = v.chain(first) if first else []
        out[name] = (first, size, cl, cl == list(range(first, first + len(cl))), where(i), 32, short)
    return out


# ---------------------------------------------------------------- cards

def long_names(count, prefix, start):
    return ['%s_%s.WAV' % (prefix, (start + datetime.timedelta(minutes=k)).strftime('%Y%m%d_%H%M%S')) for k in range(count)]


def recorder(r, names, cluster):
    """A recorder's format: 100 recordings in one folder, 50 in the next, the
    60 oldest deleted, then 60 more into the current folder, which the first
    free clusters (the deleted ones') take: entries that lie past the data
    they point at."""
    r.format(cluster)
    r.write(names[:100], '100VOICE')
    r.write(names[100:150], '101VOICE')
    r.delete(names[:60], '100VOICE')
    r.write(names[150:210], '101VOICE')


def reuse(out, fs):
    r = Rounds(out, fs, 2048 if fs == 'exfat' else 2052)
    cluster = 32 if fs == 'exfat' else 16
    old = long_names(210, 'REC', datetime.datetime(2022, 6, 1, 8, 0))
    new = ['REC_%04d.WAV' % (k + 1) for k in range(40)]
    make_sources(r.src, [(n, recording(os.path.join(r.src, n), k, 10)) for k, n in enumerate(old + new)])
    recorder(r, old, cluster)
    r.delete(old[150::3], '101VOICE')
    r.format(cluster)
    r.write(new, '100VOICE')
    r.truth()


def loop(out, fs):
    r = Rounds(out, fs, 2048 if fs == 'exfat' else 2052)
    cluster = 32 if fs == 'exfat' else 16
    per_folder, seconds, first, more = 20, 60, 180, 40
    names = ['MOV%05d.WAV' % (k + 1) for k in range(first + more)]
    make_sources(r.src, [(n, recording(os.path.join(r.src, n), k, seconds)) for k, n in enumerate(names)])
    folder = lambda k: '%03dLOOP' % (100 + k // per_folder)
    r.format(cluster)
    r.steps([('w', n, folder(k)) for k, n in enumerate(names[:first])])
    steps = [('w', None, folder(first))]   # the next folder is made when the last one fills
    for k in range(first, first + more):
        steps += [('d', names[k - first], folder(k - first)), ('w', names[k], folder(k))]
    r.steps(steps)
    r.truth(one_format=True)


def three_formats(out):
    r = Rounds(out, 'exfat', 2048)
    first = long_names(210, 'REC', datetime.datetime(2021, 4, 1, 10, 0))
    second = ['REC_%04d.WAV' % (k + 1) for k in range(90)]
    make_sources(r.src, [(n, recording(os.path.join(r.src, n), k, 10)) for k, n in enumerate(first + second)])
    recorder(r, first, 32)
    r.format(32)
    r.write(second, '100VOICE')
    r.delete(second[::3], '100VOICE')
    r.format(32)
    r.truth()


def three_kinds(out):
    r = Rounds(out, 'exfat', 2048)
    rng = random.Random(5)
    rounds, jobs = [], []
    for k in range(3):
        names = (['SCR%d_%03d.BMP' % (k, i) for i in range(40)] + ['REC%d_%03d.WAV' % (k, i) for i in range(80)] +
                 ['PIC%d_%03d.PNG' % (k, i) for i in range(20)])
        rng.shuffle(names)
        rounds.append(names)
        for i, n in enumerate(names):
            p, number = os.path.join(r.src, n), k * 1000 + i
            jobs.append((n, screenshot(p, number) if n.endswith('BMP') else
                         recording(p, number, 5) if n.endswith('WAV') else picture(p, number)))
    make_sources(r.src, jobs)
    r.format(32, '4M')
    for k, names in enumerate(rounds):
        r.write(names, '%03dMIXED' % (100 + k))
    r.format(0, '')
    r.truth()


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--card', required=True,
                   choices=['reuse_exfat', 'reuse_fat32', 'loop_exfat', 'loop_fat32', 'three_formats', 'three_kinds'])
    p.add_argument('--out', required=True)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    c = a.card
    try:
        if c.startswith('reuse_'):
            reuse(a.out, c[6:])
        elif c.startswith('loop_'):
            loop(a.out, c[5:])
        elif c == 'three_formats':
            three_formats(a.out)
        else:
            three_kinds(a.out)
    finally:
        for card in OPEN:
            card.close()


if __name__ == '__main__':
    main()
