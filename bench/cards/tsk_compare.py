#!/usr/bin/env python3
"""What The Sleuth Kit gets back from a card of make_card.py, for comparison.

tsk_compare.py DIR [IMAGE] [SECTOR]

Lists the file system at SECTOR (default 8192, the card's partition) of
DIR/IMAGE (default card.img) with `fls -r -p` (orphan files included), takes
every listed file of DIR/truth.tsv out with `icat` and compares its bytes with
DIR/src. A deleted FAT entry is listed with '_' for its first character.
Prints, for the files expected back (every 0/1 column of the truth is 1: the
new ones and the old ones whose entry and bytes stand), how many are listed by
name, identical, on wrong bytes or missing, the same for the other old names,
and the time of fls and of all icat runs.
"""
import collections, hashlib, os, subprocess, sys, time

d = sys.argv[1]
image = os.path.join(d, sys.argv[2] if len(sys.argv) > 2 else 'card.img')
offset = sys.argv[3] if len(sys.argv) > 3 else '8192'

rows = [l.rstrip('\n').split('\t') for l in open(os.path.join(d, 'truth.tsv'), encoding='utf-8')]
head, rows = rows[0], rows[1:]
truth = {}
for r in rows:
    t = dict(zip(head, r))
    t['want'] = all(t[k] == '1' for k in ('contiguous', 'entry_whole', 'entry_stands', 'data_stands') if k in t)
    truth[t['name']] = t

# A deleted FAT entry has lost its first character.
deleted_by_rest = collections.defaultdict(list)
for n, t in truth.items():
    if t['age'] == 'deleted':
        deleted_by_rest[n[1:]].append(n)

began = time.monotonic()
listing = subprocess.run(['fls', '-r', '-p', '-o', offset, image], check=True, capture_output=True,
                         text=True).stdout.splitlines()
fls_time = time.monotonic() - began

listed = collections.defaultdict(list)   # truth name -> inodes
for line in listing:
    kind, _, rest = line.partition(' ')
    if not kind.endswith('/r') and kind != '-/r':
        continue
    meta, _, path = rest.partition('\t')
    inode = meta.replace('*', '').strip().rstrip(':')
    name = path.rsplit('/', 1)[-1]
    if name in truth:
        listed[name].append(inode)
    elif name[:1] == '_':
        for guess in deleted_by_rest.get(name[1:], ()):
            listed[guess].append(inode)

digest = lambda b: hashlib.sha1(b).hexdigest()
icat_time = 0.0
counts = collections.Counter()
faults = collections.defaultdict(list)
for name, t in truth.items():
    group = 'expected' if t['want'] else 'other'
    if not listed.get(name):
        counts[group, 'missing'] += 1
        continue
    counts[group, 'listed'] += 1
    want = digest(open(os.path.join(d, 'src', name), 'rb').read())
    same = True
    for inode in listed[name]:
        began = time.monotonic()
        got = subprocess.run(['icat', '-o', offset, image, inode], capture_output=True).stdout
        icat_time += time.monotonic() - began
        same &= digest(got) == want
    counts[group, 'identical' if same else 'wrong bytes'] += 1
    if not same:
        faults[group].append(name)

print('sleuth kit: fls %.2f s, icat of every listed file %.1f s' % (fls_time, icat_time))
for group in ('expected', 'other'):
    print('  %-9s %s' % (group, ', '.join('%s %d' % (k, counts[group, k])
                                         for k in ('listed', 'identical', 'wrong bytes', 'missing'))))
for group, names in faults.items():
    print('wrong bytes (%s): %d %s' % (group, len(names), names[:8]))
