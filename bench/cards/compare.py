#!/usr/bin/env python3
"""Compares what recover_all wrote with the source bytes of every named file.

compare.py TRUTH.tsv SRC_DIR OUT_DIR [PARTITION_BYTES]

TRUTH.tsv: name, age (old/new/deleted/live…), then 0/1 columns; a file is
expected to be recovered identical when its `expect` column is 1, or, without
that column, when every 0/1 column is 1. Prints counts per group (identical,
wrong bytes, missing, named more than once), files written longer than the
partition or holding the marker bytes the image makers put on the next
partition, and the names behind every fault.
"""
import collections, hashlib, os, sys

truth_path, src, out = sys.argv[1:4]
partition_bytes = int(sys.argv[4]) if len(sys.argv) > 4 else None

rows = [l.rstrip('\n').split('\t') for l in open(truth_path, encoding='utf-8')]
head, rows = rows[0], rows[1:]
truth = {}
for r in rows:
    d = dict(zip(head, r))
    if 'expect' in d:
        d['want'] = d['expect'] == '1'
    else:
        d['want'] = all(d[k] == '1' for k in ('contiguous', 'entry_whole', 'entry_stands', 'record_stands', 'data_stands') if k in d)
    truth[d['name']] = d

m = [l.rstrip('\n').split('\t') for l in open(os.path.join(out, 'manifest.tsv'), encoding='utf-8')]
mh, m = m[0], [dict(zip(m[0], r)) for r in m[1:]]
by_name = collections.defaultdict(list)
for r in m:
    if r['folder'] == '0':
        by_name[r['name']].append(r)

digest = lambda p: hashlib.sha1(open(p, 'rb').read()).hexdigest()
src_hash = {}
def source_hash(name):
    if name not in src_hash:
        src_hash[name] = digest(os.path.join(src, name))
    return src_hash[name]

groups = collections.Counter()
faults = collections.defaultdict(list)
states = collections.Counter()
for name, t in truth.items():
    group = t['age'] + ('' if t['want'] else '-unexpected')
    recs = [r for r in by_name.get(name, []) if r['target']]
    if not recs and t['age'].startswith('deleted'):
        # A deleted short FAT entry has lost its first character.
        recs = [r for r in by_name.get('$' + name[1:], []) if r['target']]
    if not recs:
        groups[group, 'missing'] += 1
        if t['want']:
            faults['missing'].append(name)
        continue
    results = []
    for r in recs:
        states[r['state']] += 1
        p = os.path.join(out, r['target'])
        same = r['result'] == '100' and os.path.exists(p) and digest(p) == source_hash(name)
        results.append((same, r))
    if len(recs) > 1:
        groups[group, 'named more than once'] += 1
        faults['named more than once'].append('%s x%d (%s)' % (name, len(recs), ','.join(
            '%s:%s' % (r['state'], 'same' if s else 'other') for s, r in results)))
    if all(s for s, _ in results):
        groups[group, 'identical'] += 1
    else:
        groups[group, 'wrong bytes'] += 1
        bad = [r for s, r in results if not s]
        faults['wrong bytes (%s)' % t['age'] + ('' if t['want'] else ', data or entry gone')].append(
            '%s state %s size %s/%s result %s written %s' % (name, bad[0]['state'], bad[0]['size'], t.get('size', '?'),
                                                              bad[0]['result'], bad[0]['written']))

over = [r for r in m if partition_bytes and r['written'] and int(r['written']) > partition_bytes]
marked = [r['name'] for r in m if r['target'] and b'NEXTPART' in open(os.path.join(out, r['target']), 'rb').read()]
codes = collections.Counter(r['result'] for r in m if r['target'])
deleted_forms = {'$' + n[1:] for n in truth}
unknown = sorted(n for n in by_name if n not in truth and n not in deleted_forms and any(r['target'] for r in by_name[n]))

print('truth: %d files, %d expected identical' % (len(truth), sum(t['want'] for t in truth.values())))
for g in sorted({g for g, _ in groups}):
    print('  %-22s %s' % (g, ', '.join('%s %d' % (k, groups[g, k]) for k in
                                       ('identical', 'wrong bytes', 'missing', 'named more than once') if groups[g, k])))
print('recovered records by state: %s; result codes: %s' % (dict(states), dict(codes)))
print('written files longer than the partition: %d; holding bytes of the next partition: %d %s'
      % (len(over), len(marked), marked[:5]))
print('recovered names not in the truth: %d %s' % (len(unknown), unknown[:10]))
for k, v in faults.items():
    print('%s: %d' % (k, len(v)))
    for x in v[:15]:
        print('   ', x)
