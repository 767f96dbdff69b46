#!/usr/bin/env python3
"""A FAT32 camera card whose folder of old photos lies behind a folder of old
entries whose files were written over.

make_stale.py --pool POOL --out DIR [options, see --help]

By default (`stale_fat32` of fat_cards.sh): a 2100 MiB card as mkfs.fat lays
it out with 4 KiB clusters (data at sector 8400); 6,000 small pictures copied
to a folder, a clip up to cluster 68,000, then a folder the small pictures are
moved into (its entries now lie after their files), then a folder that held
3,000 files before, deleted (its entries lie ahead of all its files), whose
first file is a 5 MB clip, then its 3,000 photos. Formatted again with 32 KiB
clusters, then a clip written over every byte of the small pictures and 40
new photos. The small pictures' entries stand, high words 0, with no bytes of
their own; the photos' entries and bytes stand, past cluster 65,535.
Writes DIR/card.img (sparse), DIR/src, DIR/names.txt and DIR/truth.tsv as
make_card.py does.
"""
import argparse, os, random, subprocess, sys

sys.dont_write_bytecode = True   # nothing left beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_card import PART_START, SECTOR, Volume, photo, run  # noqa: E402

ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1')


def mtools(target, tool, *args):
    subprocess.run([tool, '-i', target, *args], check=True, env=ENV, stdout=subprocess.DEVNULL)


def in_chunks(target, tool, paths, dest):
    for k in range(0, len(paths), 400):
        mtools(target, tool, *paths[k:k + 400], dest)


def picture(pool, base, rng, number):
    return photo(open(os.path.join(pool, base), 'rb').read(), open(os.path.join(pool, 'th_' + base), 'rb').read(),
                 number, rng)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--pool', required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--size-mib', type=int, default=2100)
    p.add_argument('--stale', type=int, default=6000)
    p.add_argument('--photos', type=int, default=3000)
    p.add_argument('--new-cluster-kib', type=int, default=32, help="0: mkfs.fat's default for the card's size")
    p.add_argument('--clip-to', type=int, default=68000, help='the cluster the clip ends at (0: no clip)')
    p.add_argument('--cluster-kib', type=int, default=4)
    p.add_argument('--no-refill', dest='refill', action='store_false',
                   help='the photos folder new, its entries written between its photos')
    p.add_argument('--lead-clip-kib', type=int, default=5000, help="a clip of this size as the photos folder's first file")
    p.add_argument('--new-clip', type=int, default=40,
                   help='one clip written over the small pictures, then this many new photos (-1: photos alone)')
    p.add_argument('--seed', type=int, default=44)
    args = p.parse_args()
    out = args.out
    src = os.path.join(out, 'src')
    os.makedirs(src, exist_ok=True)
    img = os.path.join(out, 'card.img')
    target = '%s@@%d' % (img, PART_START * SECTOR)
    rng = random.Random(args.seed)
    bases = sorted(f for f in os.listdir(args.pool) if f.startswith('s') and f.endswith('.jpg'))

    # Small pictures (a thumbnail and a comment), then camera photos, then the new ones.
    stale = ['DSC_%04d.JPG' % (k + 1) for k in range(args.stale)]
    for k, n in enumerate(stale):
        th = 'th_' + bases[rng.randrange(len(bases))]
        open(os.path.join(src, n), 'wb').write(photo(open(os.path.join(args.pool, th), 'rb').read(),
                                                     open(os.path.join(args.pool, th), 'rb').read(), k + 1, rng))
    photos = ['IMG_%04d.JPG' % (k + 1) for k in range(args.photos)]
    for k, n in enumerate(photos):
        open(os.path.join(src, n), 'wb').write(picture(args.pool, bases[rng.randrange(len(bases))], rng, 10000 + k))

    size = args.size_mib << 20
    with open(img, 'wb') as f:
        f.truncate(size)
    run('sfdisk', '-q', img, input=('label: dos\nstart=%d, type=c\n' % PART_START).encode())
    blocks = (size - PART_START * SECTOR) // 1024

    def fmt(cluster_kib):
        extra = ['-s', str(cluster_kib * 2)] if cluster_kib else []
        run('mkfs.fat', '-F', '32', *extra, '-n', 'CARD', '-h', str(PART_START), '--offset', str(PART_START), img,
            str(blocks), stdout=subprocess.DEVNULL)

    fmt(args.cluster_kib)
    mtools(target, 'mmd', '::DCIM', '::DCIM/TMP')
    in_chunks(target, 'mcopy', [os.path.join(src, n) for n in stale], '::DCIM/TMP/')
    v = Volume(img, 'fat32')
    # A clip long enough that what follows lies past cluster 65,535.
    used = max(c for n in v.entries(v.folder(['DCIM', 'TMP'])).values() for c in n[2])
    v.f.close()
    if args.clip_to > used:
        clip = os.path.join(out, 'MVI_0001.MOV')
        with open(clip, 'wb') as f:
            f.truncate((args.clip_to - used) * v.cs)
        mtools(target, 'mcopy', clip, '::DCIM/')
        os.remove(clip)
    mtools(target, 'mmd', '::DCIM/100OLD')
    in_chunks(target, 'mmove', ['::DCIM/TMP/' + n for n in stale], '::DCIM/100OLD/')
    mtools(target, 'mmd', '::DCIM/100VEXCM')
    if args.refill:
        empty = os.path.join(out, 'empty')
        os.makedirs(empty, exist_ok=True)
        for n in photos:
            open(os.path.join(empty, n), 'wb').close()
        in_chunks(target, 'mcopy', [os.path.join(empty, n) for n in photos], '::DCIM/100VEXCM/')
        mtools(target, 'mdel', '::DCIM/100VEXCM/*')
        for n in photos:
            os.remove(os.path.join(empty, n))
        os.rmdir(empty)
    if args.lead_clip_kib:
        clip = os.path.join(out, 'MVI_0002.MOV')
        with open(clip, 'wb') as f:
            f.write(random.Random(args.seed).randbytes(args.lead_clip_kib * 1024))
        mtools(target, 'mcopy', clip, '::DCIM/100VEXCM/')
        os.remove(clip)
    in_chunks(target, 'mcopy', [os.path.join(src, n) for n in photos], '::DCIM/100VEXCM/')

    v = Volume(img, 'fat32')
    old = v.entries(v.folder(['DCIM', '100OLD']))
    old.update(v.entries(v.folder(['DCIM', '100VEXCM'])))
    before = {n: (e, v.read_abs(e[4], 32), v.extents(e[2], e[1])) for n, e in old.items()}
    end_of = {n: v.cluster_at(old[n][0]) + old[n][1] for n in stale}
    folder_at = v.cluster_at(v.folder(['DCIM', '100OLD'])[0])
    print('old volume: cluster size %d, data at sector %d; their folder at cluster %d, '
          'photos from cluster %d' % (v.cs, v.heap, v.folder(['DCIM', '100OLD'])[0],
                                      min(old[n][0] for n in photos)))
    v.f.close()

    fmt(args.new_cluster_kib)
    mtools(target, 'mmd', '::DCIM', '::DCIM/100VEXCM')
    v = Volume(img, 'fat32')
    new, covered, number = [], v.cluster_at(2), 20000
    # Over every byte of the small pictures, short of the old folders.
    cover_to = max(end_of.values())
    if args.new_clip >= 0:
        clip = os.path.join(out, 'MVI_0003.MOV')
        with open(clip, 'wb') as f:
            f.write(random.Random(args.seed + 1).randbytes(cover_to - covered))
        mtools(target, 'mcopy', clip, '::DCIM/100VEXCM/')
        os.remove(clip)
        covered = cover_to
        cover_to += sum(-(-os.path.getsize(os.path.join(args.pool, b)) // v.cs) * v.cs for b in bases[:args.new_clip])
    while covered < cover_to:
        n = 'NEW_%04d.JPG' % (number - 20000)
        number += 1
        base = bases[rng.randrange(len(bases))]
        data = picture(args.pool, base, rng, number)
        if covered + -(-len(data) // v.cs) * v.cs > folder_at:
            th = os.path.join(args.pool, 'th_' + base)
            data = photo(open(th, 'rb').read(), open(th, 'rb').read(), number, random.Random(number))
        covered += -(-len(data) // v.cs) * v.cs
        assert covered <= folder_at, 'the new photos would reach the old folders'
        open(os.path.join(src, n), 'wb').write(data)
        new.append(n)
    v.f.close()
    in_chunks(target, 'mcopy', [os.path.join(src, n) for n in new], '::DCIM/100VEXCM/')

    v = Volume(img, 'fat32')
    now = v.entries(v.folder(['DCIM', '100VEXCM']))
    counts = {}
    with open(os.path.join(out, 'truth.tsv'), 'w') as t:
        t.write('name\tage\tcontiguous\tentry_whole\tentry_stands\tdata_stands\tfirst_cluster\tsize\n')
        for n in stale + photos + new:
            data = open(os.path.join(src, n), 'rb').read()
            if n in now:
                e = now[n]
                age, stands_entry, extents = 'new', True, v.extents(e[2], e[1])
            else:
                e, raw, extents = before[n]
                age = 'old'
                stands_entry = v.read_abs(e[4], 32)[1:] == raw[1:]
            stands = b''.join(v.read_abs(a, l) for a, l in extents) == data
            contiguous = e[3]
            t.write('%s\t%s\t%d\t1\t%d\t%d\t%d\t%d\n' % (n, age, contiguous, stands_entry, stands, e[0], e[1]))
            key = (age, n[:3], contiguous, stands_entry, stands)
            counts[key] = counts.get(key, 0) + 1
    v.f.close()
    open(os.path.join(out, 'names.txt'), 'w').write(''.join('old %s\n' % n for n in stale + photos) +
                                                      ''.join('new %s\n' % n for n in new))
    subprocess.run(["fallocate", "--dig-holes", img], check=True)
    for k in sorted(counts):
        print('%s %s contiguous=%d entry=%d data=%d: %d' % (k + (counts[k],)))


if __name__ == '__main__':
    main()
