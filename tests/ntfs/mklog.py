#!/usr/bin/env python3
"""Writes $LogFile contents for tests: restart pages, record pages with
update sequence arrays, records that span pages, and the scenario below.

usage: mklog.py <output> <log size> <version 1.1|2.0> <scenario[count]> [offset]
With an offset the log's pages are written into the existing output at that
offset and nothing else is written (unused pages stay holes).
Scenario "a" (for a.img: 4 KiB clusters, 1 KiB records, docs = record 64):
  record 150 is initialised, gets a resident $DATA and is deallocated
  (rebuilt as docs/rebuilt.txt); record 160 loses its index entry and two
  clusters at LCN 2571 before it is deallocated (guessed as docs/guessed.bin);
  record 170 loses one cluster at LCN 2600 (guessed, unnamed).
Scenario "n" (same volume): every redo operation. Folder 181 (docs/two runs)
  gets an index entry for file 180; file 180's $DATA starts resident, becomes
  non-resident with one run (LCN 3000, 2 clusters), gets a second run
  (LCN 3300, 3 clusters) and its sizes; both are deleted. Neither Init image
  holds a run: they come from the replay alone.
Scenario "r" (same volume): resident file 190 (docs/resident.txt) gets new
  times in place; its 52-byte value is cut to 50 bytes (the attribute keeps its
  length), then to 30 (it shrinks), then extended by 20 bytes; it is deleted.
Scenario "f<count>" (4 KiB clusters, 1 KiB records): six deleted files under
  the root that only the log describes (records 1000 to 1005, their data in
  free clusters from LCN 3400, see six_files_data), then count
  DeallocateFileRecordSegment records of one transaction, each pointing back
  at the one before and the first at the sixth file's deallocation, and after
  all of them an InitializeFileRecordSegment for every other one.
Scenario "p<count>" (64 KiB records): count files are initialised, then all
  of them deallocated: their rebuilds wait side by side.
Scenario "q<count>" (64 KiB records): as scenario p, with images of 63 KiB
  (a resident $DATA fills them): buffers made from them hold no more than a record.
Scenario "m<count>" (64 KiB records): 2,000 files initialised and then
  deallocated, as in scenario p, then count deallocations chained by their
  previous LSNs, each initialised again after all of them.
Scenario "h" (4 KiB clusters, for a volume of 4,095): guesses that claim more
  than the volume holds. File 500 ("claims more.bin") has two clusters at LCN
  100 and a name that claims 2^62 bytes; 501 clears bits that run past the
  last cluster; the bitmap VCN of 502 is so large that its bit number wraps
  round to LCN 7; 503 clears the last 95 clusters.
Scenario "x" (4 KiB clusters): one transaction deletes "extended.bin" (base
  record 300, extension record 301): its index entry (size 10,000) and its
  three clusters at LCN 3000 go, then 301 is deallocated, then 300. Then a
  chain of deallocations 410 and 411 (transaction 9) that goes on into
  transaction 8, which deletes "other.bin" (one cluster at LCN 3100).
Scenario "c<k>_<m>" (4 KiB clusters): one transaction (5) deletes "chained.bin"
  (base record 600, extension records 601 to 600 + k): its index entry, then
  m one-cluster runs from LCN 5000 two clusters apart (oldest first), then the
  deallocations of 601 ... 600 + k and of 600.
Scenario "i<k>_<m>": as c, with the runs freed in k + 1 groups, each group
  before one of the deallocations (the base's group holds the rest).
"""
import struct, sys

PAGE = 4096
DATA_OFFSET = 0x40
SECTOR, CLUSTER, RECORD = 512, 4096, 1024


def protect(page, usa_offset):
    count = len(page) // 512 + 1
    usn = 1
    struct.pack_into('<HH', page, 4, usa_offset, count)
    struct.pack_into('<H', page, usa_offset, usn)
    for i in range(1, count):
        end = 512 * i - 2
        page[usa_offset + 2 * i:usa_offset + 2 * i + 2] = page[end:end + 2]
        struct.pack_into('<H', page, end, usn)


class Log:
    def __init__(self, size, major, minor):
        self.size = size
        self.major, self.minor = major, minor
        self.bits = 67 - size.bit_length()
        self.first = (4 if major == 1 else 34) * PAGE
        self.stream = bytearray()     # record bytes as laid out across pages
        self.records = []             # (lsn, [(file offset, bytes) per page])
        self.pos = self.first + DATA_OFFSET
        self.seq = 1

    def lsn_of(self, offset, seq=1):
        return (seq << (64 - self.bits)) | (offset >> 3)

    def add(self, client, prev=0, transaction=1):
        client = bytes(client) + bytes(-len(client) % 8)
        # a record header must fit in what is left of the page, and no record
        # starts in a page's header (after one that ended at the page's end)
        if self.pos % PAGE == 0:
            self.pos = self.next_page(self.pos - PAGE) + DATA_OFFSET
        elif PAGE - self.pos % PAGE < 0x30:
            self.pos = self.next_page(self.pos - self.pos % PAGE) + DATA_OFFSET
        lsn = self.lsn_of(self.pos, self.seq)
        header = struct.pack('<QQQIIIIH6x', lsn, prev, 0, len(client), 0, 1, transaction, 0)
        blob = header + client
        segments, at, i = [], self.pos, 0
        while True:
            step = min(PAGE - at % PAGE, len(blob) - i)
            segments.append((at, blob[i:i + step]))
            i += step
            at += step
            if i == len(blob):
                break
            at = self.next_page(at - PAGE) + DATA_OFFSET
        self.records.append((lsn, segments))
        self.pos = (at + 7) & ~7
        return lsn

    def next_page(self, page):
        """The page after this one; past the end the log wraps with the next sequence number."""
        if page + PAGE >= self.size:
            self.seq += 1
            return self.first
        return page + PAGE

    def build(self):
        out = bytearray(b'\xff' * self.size)
        for offset, page in self.pages():
            out[offset:offset + PAGE] = page
        return out

    def write_into(self, path, place):
        """Writes the pages into an existing file; place maps a log offset to a file offset."""
        with open(path, 'r+b') as f:
            for at, page in self.pages():
                f.seek(place(at))
                f.write(page)

    def pages(self):
        """(file offset, bytes) of the restart pages and of every page holding records."""
        yield 0, self.restart_page()
        yield PAGE, self.restart_page()
        pages = {}
        for lsn, segments in self.records:
            for k, (at, piece) in enumerate(segments):
                page = at - at % PAGE
                pages.setdefault(page, {'starts': [], 'ends': [], 'data': bytearray(PAGE), 'within': 0})
                pages[page]['data'][at % PAGE:at % PAGE + len(piece)] = piece
                pages[page]['within'] = lsn
                if k == 0:
                    pages[page]['starts'].append((lsn, at % PAGE))
                if k == len(segments) - 1:
                    pages[page]['ends'].append((lsn, at % PAGE + len(piece)))
        for offset, p in sorted(pages.items()):
            page = p['data']
            page[0:4] = b'RCRD'
            # a page that only carries on one record stands for that record
            last = max(p['starts'])[0] if p['starts'] else p['within']
            last_end, next_offset = max(p['ends']) if p['ends'] else (0, DATA_OFFSET)
            next_offset = (next_offset + 7) & ~7
            struct.pack_into('<QIHHH', page, 8, last, 1 if p['ends'] else 0, 1, 0, next_offset)
            struct.pack_into('<Q', page, 0x20, last_end)
            protect(page, 0x28)
            yield offset, page

    def restart_page(self):
        page = bytearray(PAGE)
        page[0:4] = b'RSTR'
        struct.pack_into('<QIIHHH', page, 8, 0, PAGE, PAGE, 0x30, self.minor, self.major)
        current = self.records[-1][0] if self.records else 0
        area = struct.pack('<QHHHHIHHQIHHI', current, 1, 0xFFFF, 0, 2, self.bits, 0xD0, 0x30,
                           self.size, 0, 0x30, DATA_OFFSET, 1)
        page[0x30:0x30 + len(area)] = area
        client = struct.pack('<QQHHH6xI', current, current, 0xFFFF, 0xFFFF, 1, 8) + 'NTFS'.encode('utf-16-le')
        page[0x60:0x60 + len(client)] = client
        protect(page, 0x1E)
        return page


def client(redo_op, undo_op, record, redo=b'', undo=b'', record_offset=0, attribute_offset=0, attribute=0,
           lcn=0, vcn=None, cluster_block=None, record_size=RECORD):
    if vcn is None:
        vcn = record * record_size // CLUSTER
        cluster_block = (record * record_size - vcn * CLUSTER) // SECTOR
    fixed = 0x28
    redo_offset = fixed
    undo_offset = redo_offset + ((len(redo) + 7) & ~7)
    head = struct.pack('<HHHHHHHHHHHHQQ', redo_op, undo_op, redo_offset, len(redo), undo_offset, len(undo),
                       attribute, 1, record_offset, attribute_offset, cluster_block or 0, record_size // SECTOR, vcn, lcn)
    return head + redo + bytes(-len(redo) % 8) + undo + bytes(-len(undo) % 8)


def file_name_value(parent, name, allocated=0, real=0, attributes=0x20, when=0x01D9000000000000):
    n = name.encode('utf-16-le')
    return struct.pack('<QQQQQQQIIBB', parent, when, when, when, when, allocated, real, attributes, 0,
                       len(name), 1) + n


def attribute(kind, value, instance):
    length = (24 + len(value) + 7) & ~7
    head = struct.pack('<IIBBHHHIHBB', kind, length, 0, 0, 0, 0, instance, len(value), 24, 0, 0)
    return head + value + bytes(length - 24 - len(value))


def non_resident_attribute(kind, pairs, last_vcn, allocated, real, instance):
    length = (64 + len(pairs) + 7) & ~7
    head = struct.pack('<IIBBHHHQQHHIQQQ', kind, length, 1, 0, 0, 0, instance, 0, last_vcn, 64, 0, 0,
                       allocated, real, real)
    return head + pairs + bytes(length - 64 - len(pairs))


def index_root(entries, instance):
    """A $I30 index root over file names holding the entries (the last one ends it)."""
    body = b''.join(entries)
    value = struct.pack('<IIIB3x', 0x30, 1, 4096, 1) + struct.pack('<IIIB3x', 0x10, 0x10 + len(body),
                                                                   0x10 + len(body), 0) + body
    name = '$I30'.encode('utf-16-le')
    length = 0x20 + len(value)
    head = struct.pack('<IIBBHHHIHBB', 0x90, length, 0, 4, 0x18, 0, instance, len(value), 0x20, 0, 0)
    return head + name + value


def end_entry():
    return struct.pack('<QHHHH', 0, 0x10, 0, 2, 0)


def file_record(number, seq, attributes, record_size=RECORD, flags=1):
    body = b''.join(attributes)
    first = 0x38
    used = first + len(body) + 8
    rec = bytearray(record_size)
    rec[0:4] = b'FILE'
    struct.pack_into('<HHQHHHHIIQHHI', rec, 4, 0x30, record_size // 512 + 1, 0, seq, 1, first, flags, used,
                     record_size, 0, len(attributes), 0, number)
    rec[first:first + len(body)] = body
    struct.pack_into('<II', rec, first + len(body), 0xFFFFFFFF, 0)
    return bytes(rec[:used]), first + len(body)


def index_entry(reference, key):
    length = (16 + len(key) + 7) & ~7
    return struct.pack('<QHHHH', reference, length, len(key), 0, 0) + key + bytes(length - 16 - len(key))


def scenario_a(log):
    docs = (1 << 48) | 64
    std_info = attribute(0x10, struct.pack('<QQQQI', 1, 0x01D9111111111111, 2, 3, 0x20) + bytes(44), 0)
    fname = attribute(0x30, file_name_value(docs, 'rebuilt.txt'), 1)
    image, end_marker = file_record(150, 3, [std_info, fname])
    t1 = log.add(client(2, 0, 150, redo=image))
    data = attribute(0x80, b'rebuilt from the log\n', 2)
    t2 = log.add(client(5, 6, 150, redo=data, record_offset=end_marker), prev=t1)
    log.add(client(3, 2, 150, undo=image[:0x30]), prev=t2)

    key = file_name_value(docs, 'guessed.bin', allocated=2 * CLUSTER, real=5000)
    entry = index_entry((2 << 48) | 160, key)
    g1 = log.add(client(13, 12, 64, undo=entry, record_offset=0x98, attribute_offset=0x58), transaction=2)
    g2 = log.add(client(22, 21, 0, redo=struct.pack('<II', 2571, 2), attribute=0x28, vcn=0, cluster_block=0),
                 prev=g1, transaction=2)
    _, _ = file_record(160, 2, [])
    log.add(client(3, 2, 160, undo=file_record(160, 2, [])[0][:0x30]), prev=g2, transaction=2)

    u1 = log.add(client(22, 21, 0, redo=struct.pack('<II', 2600, 1), attribute=0x28, vcn=0, cluster_block=0),
                 transaction=3)
    log.add(client(3, 2, 170, undo=file_record(170, 4, [])[0][:0x30]), prev=u1, transaction=3)


def scenario_b(log):
    """4 KiB records: record 300's image spans log pages; it is deallocated twice."""
    size = 4096
    std_info = attribute(0x10, bytes(72), 0)
    fname = attribute(0x30, file_name_value((5 << 48) | 5, 'big record.txt'), 1)
    data = attribute(0x80, bytes(range(256)) * 12, 2)
    image, _ = file_record(300, 7, [std_info, fname, data], size)
    i1 = log.add(client(2, 0, 300, redo=image, record_size=size))
    b1 = log.add(client(22, 21, 0, redo=struct.pack('<II', 100, 1), attribute=0x28, vcn=1, cluster_block=0), prev=i1)
    log.add(client(3, 2, 300, undo=image[:0x30], record_size=size), prev=b1)
    log.add(client(3, 2, 300, undo=image[:0x30], record_size=size), transaction=2)


def scenario_n(log):
    docs = (1 << 48) | 64
    folder_ref, file_ref = (1 << 48) | 181, (5 << 48) | 180
    std_info = attribute(0x10, struct.pack('<QQQQI', 1, 0x01D9222222222222, 2, 3, 0x20) + bytes(44), 0)
    folder_name = attribute(0x30, file_name_value(docs, 'two runs', attributes=0x10000000), 1)
    root_at = 0x38 + len(std_info) + len(folder_name)
    folder, _ = file_record(181, 1, [std_info, folder_name, index_root([end_entry()], 2)], flags=3)
    f1 = log.add(client(2, 0, 181, redo=folder))
    key = file_name_value(folder_ref, 'two runs.bin')
    child = index_entry(file_ref, key)
    f2 = log.add(client(12, 13, 181, redo=child, record_offset=root_at, attribute_offset=0x40), prev=f1)

    fname = attribute(0x30, file_name_value(folder_ref, 'two runs.bin'), 1)
    image, data_at = file_record(180, 5, [std_info, fname])
    t = log.add(client(2, 0, 180, redo=image))
    empty = attribute(0x80, b'', 2)
    t = log.add(client(5, 6, 180, redo=empty, record_offset=data_at), prev=t)
    t = log.add(client(7, 7, 180, redo=b'first data', record_offset=data_at, attribute_offset=24), prev=t)
    # Too large to stay resident: the attribute is made again, non-resident.
    t = log.add(client(6, 5, 180, undo=attribute(0x80, b'first data', 2), record_offset=data_at), prev=t)
    first_run = b'\x21\x02' + struct.pack('<H', 3000) + b'\x00'
    t = log.add(client(5, 6, 180, redo=non_resident_attribute(0x80, first_run, 1, 2 * CLUSTER, 2 * CLUSTER, 3),
                       record_offset=data_at), prev=t)
    t = log.add(client(11, 11, 180, redo=struct.pack('<QQQ', 2 * CLUSTER, 6000, 6000), record_offset=data_at), prev=t)
    second_run = b'\x21\x03' + struct.pack('<H', 300) + b'\x00'
    t = log.add(client(9, 9, 180, redo=second_run, undo=b'\x00', record_offset=data_at, attribute_offset=64 + 4), prev=t)
    t = log.add(client(11, 11, 180, redo=struct.pack('<QQQ', 5 * CLUSTER, 18000, 18000), record_offset=data_at), prev=t)
    duplicated = struct.pack('<QQQQQQII', *(4 * [0x01D9333333333333]), 5 * CLUSTER, 18000, 0x20, 0)
    log.add(client(19, 19, 181, redo=duplicated, undo=bytes(56), record_offset=root_at, attribute_offset=0x40),
            prev=f2, transaction=2)

    # Operations that change nothing the rebuild looks at, in a transaction of their own.
    for op in [0, 1, 4, 8, 10, 14, 15, 16, 18] + list(range(20, 37)):
        if op != 22:
            log.add(client(op, 0, 181), transaction=7)

    d = log.add(client(13, 12, 181, undo=child, record_offset=root_at, attribute_offset=0x40), transaction=3)
    d = log.add(client(22, 21, 0, redo=struct.pack('<II', 3000, 2), attribute=0x28, vcn=0, cluster_block=0),
                prev=d, transaction=3)
    d = log.add(client(22, 21, 0, redo=struct.pack('<II', 3300, 3), attribute=0x28, vcn=0, cluster_block=0),
                prev=d, transaction=3)
    log.add(client(3, 2, 180, undo=image[:0x30]), prev=d, transaction=3)
    e = log.add(client(17, 17, 181, redo=struct.pack('<Q', 9), record_offset=root_at, attribute_offset=0x40),
                transaction=4)
    e = log.add(client(37, 0, 181, redo=bytes(0x100), record_offset=RECORD - 0x100), prev=e, transaction=4)
    log.add(client(3, 2, 181, undo=folder[:0x30]), prev=e, transaction=4)


def scenario_l(log):
    """Scenario a in the last pages of a log: in a large log its records lie far from the start."""
    log.pos = log.size - 4 * PAGE + DATA_OFFSET
    scenario_a(log)


def scenario_r(log):
    docs = (1 << 48) | 64
    std_info = attribute(0x10, struct.pack('<QQQQI', 1, 0x01D9444444444444, 2, 3, 0x20) + bytes(44), 0)
    fname = attribute(0x30, file_name_value(docs, 'resident.txt'), 1)
    value = bytes(range(0x41, 0x41 + 52))
    image, _ = file_record(190, 6, [std_info, fname, attribute(0x80, value, 2)])
    si_at, data_at = 0x38, 0x38 + len(std_info) + len(fname)
    t = log.add(client(2, 0, 190, redo=image))
    times = struct.pack('<QQQQ', *(4 * [0x01D9555555555555]))
    t = log.add(client(7, 7, 190, redo=times, undo=image[si_at + 24:si_at + 56], record_offset=si_at,
                       attribute_offset=24), prev=t)
    t = log.add(client(7, 7, 190, redo=b'x' * 50, undo=value, record_offset=data_at, attribute_offset=24), prev=t)
    t = log.add(client(7, 7, 190, redo=b'z' * 30, undo=b'x' * 50, record_offset=data_at, attribute_offset=24), prev=t)
    t = log.add(client(7, 7, 190, redo=b'y' * 20, record_offset=data_at, attribute_offset=24 + 30), prev=t)
    log.add(client(3, 2, 190, undo=image[:0x30]), prev=t)


def scenario_w(log):
    """Scenario a's record 150 written at the end of the file: the log wraps inside its records."""
    log.pos = log.size - PAGE + DATA_OFFSET
    log.add(client(0, 0, 0, redo=bytes(3800)))   # the next record crosses the wrap
    docs = (1 << 48) | 64
    std_info = attribute(0x10, struct.pack('<QQQQI', 1, 0x01D9111111111111, 2, 3, 0x20) + bytes(44), 0)
    fname = attribute(0x30, file_name_value(docs, 'wrapped.txt'), 1)
    image, end_marker = file_record(150, 3, [std_info, fname])
    t1 = log.add(client(2, 0, 150, redo=image))
    data = attribute(0x80, b'written across the wrap\n', 2)
    t2 = log.add(client(5, 6, 150, redo=data, record_offset=end_marker), prev=t1)
    log.add(client(3, 2, 150, undo=image[:0x30]), prev=t2)


SIX_FILES_LCN = 3400
ROOT = (5 << 48) | 5


def six_files_runs():
    """Name, runs (LCN, clusters) and size of each of the six files' data."""
    a = SIX_FILES_LCN
    return [('log resident.txt', [], 600),
            ('log one run.bin', [(a, 3)], 3 * CLUSTER - 100),
            ('log two runs.bin', [(a + 4, 2), (a + 8, 3)], 5 * CLUSTER - 300),
            ('log guessed.bin', [(a + 12, 2)], 5000),
            ('file_L        1004', [(a + 16, 1)], CLUSTER),
            ('log guessed two.bin', [(a + 18, 2), (a + 22, 3)], 18000)]


def stamped(file_id, index, length):
    """Bytes that tell which file and which of its clusters they belong to."""
    return (('file %d cluster %4d ' % (file_id, index)).encode() * (length // 20 + 1))[:length]


def six_files_data():
    """{LCN: cluster bytes} to write into the volume, and {name: the file's bytes}."""
    clusters, files = {}, {}
    for i, (name, runs, size) in enumerate(six_files_runs()):
        data, k = b'', 0
        for lcn, n in runs:
            for j in range(n):
                clusters[lcn + j] = stamped(i, k, CLUSTER)
                data += clusters[lcn + j]
                k += 1
        files[name] = data[:size] if runs else stamped(i, 0, size)
    return clusters, files


def pairs_of(runs):
    """Mapping pairs of runs (LCN, clusters), ended."""
    def signed(v):
        n = 1
        while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
            n += 1
        return v.to_bytes(n, 'little', signed=True)
    out, previous = b'', 0
    for lcn, n in runs:
        length, delta = signed(n), signed(lcn - previous)
        out += bytes([len(delta) << 4 | len(length)]) + length + delta
        previous = lcn
    return out + b'\x00'


def six_files(log):
    """The six files of scenario f; the LSN of the last record."""
    _, (one_name, one_runs, one_size), (two_name, two_runs, two_size), \
        (guessed_name, guessed_runs, guessed_size), (_, unnamed_runs, _), \
        (guessed_two_name, guessed_two_runs, guessed_two_size) = six_files_runs()
    _, files = six_files_data()
    std_info = attribute(0x10, struct.pack('<QQQQI', 1, 0x01D9666666666666, 2, 3, 0x20) + bytes(44), 0)

    def named_image(number, name, more=()):
        return file_record(number, 1, [std_info, attribute(0x30, file_name_value(ROOT, name), 1)] + list(more))

    image, end = named_image(1000, 'log resident.txt')
    t = log.add(client(2, 0, 1000, redo=image), transaction=11)
    t = log.add(client(5, 6, 1000, redo=attribute(0x80, files['log resident.txt'], 2), record_offset=end), prev=t,
                transaction=11)
    log.add(client(3, 2, 1000, undo=image[:0x30]), prev=t, transaction=11)

    clusters = sum(n for _, n in one_runs)
    data = non_resident_attribute(0x80, pairs_of(one_runs), clusters - 1, clusters * CLUSTER, one_size, 2)
    image, _ = named_image(1001, one_name, [data])
    t = log.add(client(2, 0, 1001, redo=image), transaction=12)
    log.add(client(3, 2, 1001, undo=image[:0x30]), prev=t, transaction=12)

    # The second run comes from UpdateMappingPairs, the sizes from SetNewAttributeSizes.
    image, end = named_image(1002, two_name)
    t = log.add(client(2, 0, 1002, redo=image), transaction=13)
    first = two_runs[0][1]
    data = non_resident_attribute(0x80, pairs_of(two_runs[:1]), first - 1, first * CLUSTER, first * CLUSTER, 2)
    t = log.add(client(5, 6, 1002, redo=data, record_offset=end), prev=t, transaction=13)
    second = pairs_of(two_runs)[len(pairs_of(two_runs[:1])) - 1:]
    t = log.add(client(9, 9, 1002, redo=second, undo=b'\x00', record_offset=end,
                       attribute_offset=64 + len(pairs_of(two_runs[:1])) - 1), prev=t, transaction=13)
    total = sum(n for _, n in two_runs) * CLUSTER
    t = log.add(client(11, 11, 1002, redo=struct.pack('<QQQ', total, two_size, two_size), record_offset=end), prev=t,
                transaction=13)
    log.add(client(3, 2, 1002, undo=image[:0x30]), prev=t, transaction=13)

    def guessed(number, name, runs, size, transaction):
        t = 0
        if name:
            key = file_name_value(ROOT, name, allocated=sum(n for _, n in runs) * CLUSTER, real=size)
            t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | number, key), record_offset=0x98,
                               attribute_offset=0x58), transaction=transaction)
        for lcn, n in runs:
            t = log.add(client(22, 21, 0, redo=struct.pack('<II', lcn, n), attribute=0x28, vcn=0, cluster_block=0),
                        prev=t, transaction=transaction)
        return log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t,
                       transaction=transaction)

    guessed(1003, guessed_name, guessed_runs, guessed_size, 14)
    guessed(1004, None, unnamed_runs, 0, 15)
    return guessed(1005, guessed_two_name, guessed_two_runs, guessed_two_size, 16)


def scenario_f(log, count):
    previous = six_files(log)
    # Records as small as the analysis takes them: 24 bytes of FILE record header.
    for i in range(count):
        number = 2000 + i
        previous = log.add(client(3, 2, number, undo=file_record(number, 2, [])[0][:24]), prev=previous,
                           transaction=99)
    for i in range(0, count, 2):
        number = 2000 + i
        log.add(client(2, 0, number, redo=file_record(number, 2, [])[0][:24]), transaction=100)


def scenario_p(log, count):
    size = 65536
    std_info = attribute(0x10, bytes(72), 0)
    images = []
    for i in range(count):
        number = 3000 + i
        image, _ = file_record(number, 1, [std_info, attribute(0x30, file_name_value(ROOT, 'pending %d.txt' % i), 1)],
                               size)
        log.add(client(2, 0, number, redo=image, record_size=size), transaction=20)
        images.append(image)
    for i, image in enumerate(images):
        log.add(client(3, 2, 3000 + i, undo=image[:0x30], record_size=size), transaction=21)


def scenario_q(log, count):
    size = 65536
    std_info = attribute(0x10, bytes(72), 0)
    images = []
    for i in range(count):
        number = 3000 + i
        name = attribute(0x30, file_name_value(ROOT, 'large %d.txt' % i), 1)
        data = attribute(0x80, bytes([i & 0xFF]) * (63 * 1024 - 0x38 - 8 - len(std_info) - len(name) - 24), 2)
        image, _ = file_record(number, 1, [std_info, name, data], size)
        log.add(client(2, 0, number, redo=image, record_size=size), transaction=20)
        images.append(image)
    for i, image in enumerate(images):
        log.add(client(3, 2, 3000 + i, undo=image[:0x30], record_size=size), transaction=21)


def scenario_m(log, count):
    size = 65536
    scenario_p(log, 2000)
    previous = 0
    for i in range(count):
        number = 10000 + i
        previous = log.add(client(3, 2, number, undo=file_record(number, 2, [], size)[0][:24], record_size=size),
                           prev=previous, transaction=30)
    for i in range(count):
        number = 10000 + i
        log.add(client(2, 0, number, redo=file_record(number, 2, [], size)[0][:24], record_size=size),
                transaction=31)


def scenario_h(log):
    key = file_name_value(ROOT, 'claims more.bin', allocated=2 * CLUSTER, real=1 << 62)
    t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 500, key), record_offset=0x98, attribute_offset=0x58),
                transaction=2)
    t = log.add(client(22, 21, 0, redo=struct.pack('<II', 100, 2), attribute=0x28, vcn=0, cluster_block=0), prev=t,
                transaction=2)
    log.add(client(3, 2, 500, undo=file_record(500, 1, [])[0][:0x30]), prev=t, transaction=2)
    for number, bit, count, vcn in ((501, 4094, 2, 0), (502, 7, 1, 1 << 49), (503, 4000, 95, 0)):
        t = log.add(client(22, 21, 0, redo=struct.pack('<II', bit, count), attribute=0x28, vcn=vcn, cluster_block=0),
                    transaction=number)
        log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t, transaction=number)


def scenario_x(log):
    key = file_name_value(ROOT, 'extended.bin', allocated=3 * CLUSTER, real=10000)
    t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 300, key), record_offset=0x98, attribute_offset=0x58),
                transaction=7)
    t = log.add(client(22, 21, 0, redo=struct.pack('<II', 3000, 3), attribute=0x28, vcn=0, cluster_block=0), prev=t,
                transaction=7)
    for number in (301, 300):
        t = log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t, transaction=7)
    # Transaction 9's chain runs on into transaction 8 (which deallocates
    # nothing): 410's walk reads 8's records, 411's joins 410's in 9.
    key = file_name_value(ROOT, 'other.bin', allocated=CLUSTER, real=100)
    t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 400, key), record_offset=0x98, attribute_offset=0x58),
                transaction=8)
    t = log.add(client(22, 21, 0, redo=struct.pack('<II', 3100, 1), attribute=0x28, vcn=0, cluster_block=0), prev=t,
                transaction=8)
    for number in (410, 411):
        t = log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t, transaction=9)


def scenario_xj(log):
    """Chains whose newest walk joins an older one partway: the base 300's
    deallocation points back at its transaction's index entry deletion, past
    the run that 301's walk found; in transaction 10 the base 500's at the
    first of the two runs that 501's walk found (unnamed, two runs apart)."""
    key = file_name_value(ROOT, 'extended.bin', allocated=3 * CLUSTER, real=10000)
    name = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 300, key), record_offset=0x98,
                          attribute_offset=0x58), transaction=7)
    t = log.add(client(22, 21, 0, redo=struct.pack('<II', 3000, 3), attribute=0x28, vcn=0, cluster_block=0), prev=name,
                transaction=7)
    t = log.add(client(3, 2, 301, undo=file_record(301, 1, [])[0][:0x30]), prev=t, transaction=7)
    log.add(client(3, 2, 300, undo=file_record(300, 1, [])[0][:0x30]), prev=name, transaction=7)
    first = log.add(client(22, 21, 0, redo=struct.pack('<II', 3200, 1), attribute=0x28, vcn=0, cluster_block=0),
                    transaction=10)
    t = log.add(client(22, 21, 0, redo=struct.pack('<II', 3300, 2), attribute=0x28, vcn=0, cluster_block=0), prev=first,
                transaction=10)
    t = log.add(client(3, 2, 501, undo=file_record(501, 1, [])[0][:0x30]), prev=t, transaction=10)
    log.add(client(3, 2, 500, undo=file_record(500, 1, [])[0][:0x30]), prev=first, transaction=10)


def scenario_chain(log, k, m, interleaved):
    key = file_name_value(ROOT, 'chained.bin', allocated=m * CLUSTER, real=m * CLUSTER - 100)
    t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 600, key), record_offset=0x98, attribute_offset=0x58),
                transaction=5)
    numbers = [600 + i for i in range(1, k + 1)] + [600]
    per_group = m // (k + 1) if interleaved else 0
    run = 0
    for g, number in enumerate(numbers):
        count = (per_group if g < k else m - run) if interleaved else (m if g == 0 else 0)
        for _ in range(count):
            t = log.add(client(22, 21, 0, redo=struct.pack('<II', 5000 + 2 * run, 1), attribute=0x28, vcn=0,
                               cluster_block=0), prev=t, transaction=5)
            run += 1
        t = log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t, transaction=5)


def scenario_two_chains(log):
    """Chain c2000_5000, then a transaction that frees 4,000 runs of
    "second.bin" and deallocates its base 50000 before its extension 50001."""
    scenario_chain(log, 2000, 5000, False)
    m = 4000
    key = file_name_value(ROOT, 'second.bin', allocated=m * CLUSTER, real=m * CLUSTER - 100)
    t = log.add(client(13, 12, 5, undo=index_entry((1 << 48) | 50000, key), record_offset=0x98, attribute_offset=0x58),
                transaction=6)
    for i in range(m):
        t = log.add(client(22, 21, 0, redo=struct.pack('<II', 20000 + 2 * i, 1), attribute=0x28, vcn=0,
                           cluster_block=0), prev=t, transaction=6)
    for number in (50000, 50001):
        t = log.add(client(3, 2, number, undo=file_record(number, 1, [])[0][:0x30]), prev=t, transaction=6)


def set_logfile_runs(path, runs, allocated=None, real=None):
    """Gives $LogFile (record 2 of a volume with 1 KiB records) these runs in
    $MFT and $MFTMirr; its sizes are those of the runs unless given."""
    pairs = pairs_of(runs)
    clusters = sum(n for _, n in runs)
    with open(path, 'r+b') as f:
        boot = f.read(512)
        bps, spc = struct.unpack_from('<HB', boot, 11)
        cluster = bps * spc
        at = struct.unpack_from('<Q', boot, 0x30)[0] * cluster + 2 * 1024
        f.seek(at)
        rec = bytearray(f.read(1024))
        usa, count = struct.unpack_from('<HH', rec, 4)
        for i in range(1, count):
            rec[512 * i - 2:512 * i] = rec[usa + 2 * i:usa + 2 * i + 2]
        a = struct.unpack_from('<H', rec, 0x14)[0]
        while struct.unpack_from('<I', rec, a)[0] != 0x80:
            a += struct.unpack_from('<I', rec, a + 4)[0]
        length, offset = struct.unpack_from('<IH', rec, a + 4)[0], struct.unpack_from('<H', rec, a + 0x20)[0]
        new_length = (offset + len(pairs) + 7) & ~7
        used = struct.unpack_from('<I', rec, 0x18)[0]
        tail = rec[a + length:used]   # the end marker
        rec = rec[:a + offset] + pairs + bytes(new_length - offset - len(pairs)) + tail
        rec += bytes(1024 - len(rec))
        struct.pack_into('<I', rec, 0x18, used + new_length - length)
        struct.pack_into('<I', rec, a + 4, new_length)
        allocated = clusters * cluster if allocated is None else allocated
        real = allocated if real is None else real
        struct.pack_into('<QQ', rec, a + 0x10, 0, clusters - 1)
        struct.pack_into('<QQQ', rec, a + 0x28, allocated, real, real)
        for i in range(1, count):
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[512 * i - 2:512 * i]
            rec[512 * i - 2:512 * i] = rec[usa:usa + 2]
        for copy in (at, struct.unpack_from('<Q', boot, 0x38)[0] * cluster + 2 * 1024):   # $MFT and $MFTMirr
            f.seek(copy)
            f.write(rec)


def place_in_runs(runs, cluster=CLUSTER):
    """Maps an offset of a file laid out in runs (LCN, clusters) to its volume offset."""
    def place(at):
        k = at // cluster
        for lcn, n in runs:
            if k < n:
                return (lcn + k) * cluster + at % cluster
            k -= n
    return place


def tail_copy(size, major, minor):
    """Scenario a whose newest first record page sits in tail page 2 (0x08 holds the
    offset of the page it copies); at its own place lies an older copy that ends
    after the first record."""
    log = Log(size, major, minor)
    scenario_a(log)
    out = log.build()
    first = log.first
    tail = bytearray(out[first:first + PAGE])
    struct.pack_into('<Q', tail, 8, first)
    out[2 * PAGE:3 * PAGE] = tail
    older = Log(size, major, minor)
    scenario_a(older)
    older.records = older.records[:1]
    out[first:first + PAGE] = older.build()[first:first + PAGE]
    return out


if __name__ == '__main__':
    out, size, version, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    major, minor = (int(x) for x in version.split('.'))
    if scenario == 't':
        open(out, 'wb').write(tail_copy(size, major, minor))
    else:
        log = Log(size, major, minor)
        if scenario[0] in 'ci':
            k, m = (int(x) for x in scenario[1:].split('_'))
            scenario_chain(log, k, m, scenario[0] == 'i')
        elif scenario[0] in 'fmpq':
            {'f': scenario_f, 'm': scenario_m, 'p': scenario_p, 'q': scenario_q}[scenario[0]](log, int(scenario[1:]))
        else:
            {'a': scenario_a, 'b': scenario_b, 'h': scenario_h, 'l': scenario_l, 'n': scenario_n,
             'r': scenario_r, 'w': scenario_w, 'x': scenario_x, 'xj': scenario_xj, 'ab': scenario_two_chains}[scenario](log)
        if len(sys.argv) > 5:
            log.write_into(out, lambda at: int(sys.argv[5]) + at)
        else:
            open(out, 'wb').write(log.build())
