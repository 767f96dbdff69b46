"""Writes files and folders into an empty exFAT volume made by mkfs.exfat, the
way a driver lays them out (entry sets with checksums and name hashes,
allocation bitmap, FAT chains only for fragmented data), and deletes them the
way Windows does (in-use bits cleared, clusters freed, entries left)."""
import struct

TIMESTAMP = (0x5264 << 16) | 0x28C4   # 2021-03-04 05:06:08


def name_hash(name):
    h = 0
    for ch in name:
        u = ord(ch.upper()) if ord(ch) < 128 else ord(ch)
        for b in (u & 0xFF, u >> 8):
            h = (((h & 1) << 15) + (h >> 1) + b) & 0xFFFF
    return h


def set_checksum(data):
    s = 0
    for i, b in enumerate(data):
        if i in (2, 3):
            continue
        s = (((s & 1) << 15) + (s >> 1) + b) & 0xFFFF
    return s


class Node:
    def __init__(self, name, clusters, contiguous, folder):
        self.name, self.clusters, self.contiguous, self.folder = name, clusters, contiguous, folder
        self.slot = None        # (parent, byte offset of the set, entry count)
        self.children = []


class ExFat:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        b = self.read(0, 512)
        self.ss = 1 << b[0x6C]
        self.cs = self.ss << b[0x6D]
        self.fat = struct.unpack_from('<I', b, 0x50)[0] * self.ss
        self.heap = struct.unpack_from('<I', b, 0x58)[0] * self.ss
        self.count = struct.unpack_from('<I', b, 0x5C)[0]
        root_first = struct.unpack_from('<I', b, 0x60)[0]
        self.root = Node('', self.chain(root_first), False, True)
        data = self.folder_bytes(self.root)
        for o in range(0, len(data), 32):
            if data[o] == 0x81:
                self.bitmap_at = self.offset(struct.unpack_from('<I', data, o + 20)[0])
                self.bitmap = bytearray(self.read(self.bitmap_at, struct.unpack_from('<Q', data, o + 24)[0]))

    def read(self, off, n):
        self.f.seek(off)
        return self.f.read(n)

    def write(self, off, data):
        self.f.seek(off)
        self.f.write(data)

    def offset(self, c):
        return self.heap + (c - 2) * self.cs

    def fat_get(self, c):
        return struct.unpack('<I', self.read(self.fat + 4 * c, 4))[0]

    def fat_set(self, c, v):
        self.write(self.fat + 4 * c, struct.pack('<I', v))

    def chain(self, c):
        out = []
        while 2 <= c < 0xFFFFFFF7 and c not in out:
            out.append(c)
            c = self.fat_get(c)
        return out

    def used(self, c):
        return self.bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1

    def mark(self, c, on):
        i, bit = (c - 2) // 8, 1 << ((c - 2) % 8)
        self.bitmap[i] = (self.bitmap[i] | bit) if on else (self.bitmap[i] & ~bit)

    def allocate(self, n, gap=0):
        """n clusters; with gap > 0 the second half starts gap free clusters later."""
        free = [c for c in range(2, self.count + 2) if not self.used(c)]
        if gap:
            half = n // 2
            first = free[:half]
            rest = [c for c in free if c > first[-1] + gap][:n - half]
            got = first + rest
        else:
            start = next(i for i in range(len(free)) if free[i:i + n] == list(range(free[i], free[i] + n)))
            got = free[start:start + n]
        for c in got:
            self.mark(c, True)
        return got

    def flush(self):
        self.write(self.bitmap_at, bytes(self.bitmap))
        self.f.flush()

    def folder_bytes(self, folder):
        return b''.join(self.read(self.offset(c), self.cs) for c in folder.clusters)

    def entry_offset(self, folder, pos):
        return self.offset(folder.clusters[pos // self.cs]) + pos % self.cs

    def add_set(self, folder, entries):
        data = self.folder_bytes(folder)
        pos = next(o for o in range(0, len(data), 32) if data[o] == 0)
        if pos + len(entries) > len(data):
            raise SystemExit('folder full')
        for i in range(0, len(entries), 32):
            self.write(self.entry_offset(folder, pos + i), entries[i:i + 32])
        return pos

    def grow(self, folder):
        """One more cluster for a full folder, the next free one as a driver
        takes it (after the files written since): the folder's clusters are
        chained in the FAT from then on."""
        got = self.allocate(1)[0]
        self.write(self.offset(got), bytes(self.cs))
        chain = folder.clusters + [got]
        for a, b in zip(chain, chain[1:] + [0xFFFFFFFF]):
            self.fat_set(a, b)
        folder.clusters, folder.contiguous = chain, False
        parent, pos, count = folder.slot
        entries = bytearray(b''.join(self.read(self.entry_offset(parent, pos + 32 * i), 32) for i in range(count)))
        entries[33] = 0x01
        struct.pack_into('<Q', entries, 40, len(chain) * self.cs)
        struct.pack_into('<Q', entries, 56, len(chain) * self.cs)
        struct.pack_into('<H', entries, 2, set_checksum(entries))
        for i in range(count):
            self.write(self.entry_offset(parent, pos + 32 * i), bytes(entries[32 * i:32 * i + 32]))

    def create(self, parent, name, data=b'', folder=False, fragmented=False, clusters=None, inc=0, grow=False):
        """With grow, a full parent gets a cluster more before the file's own."""
        if grow:
            free = self.folder_bytes(parent)
            pos = next((o for o in range(0, len(free), 32) if free[o] == 0), len(free))
            if pos + 32 * (2 + -(-len(name) // 15)) > len(free):
                self.grow(parent)
        n = clusters if folder else -(-len(data) // self.cs)
        got = self.allocate(n, gap=3 if fragmented else 0) if n else []
        contiguous = not fragmented
        if fragmented:
            for a, b in zip(got, got[1:] + [0xFFFFFFFF]):
                self.fat_set(a, b)
        length = n * self.cs if folder else len(data)
        for i, c in enumerate(got):
            chunk = bytes(self.cs) if folder else data[i * self.cs:(i + 1) * self.cs]
            self.write(self.offset(c), chunk.ljust(self.cs, b'\0'))
        units = name.encode('utf-16-le')
        parts = -(-len(name) // 15)
        f = bytearray(32)
        f[0], f[1] = 0x85, 1 + parts
        struct.pack_into('<HIII', f, 4, 0x10 if folder else 0x20, 0, 0, 0)
        struct.pack_into('<III', f, 8, TIMESTAMP, TIMESTAMP, TIMESTAMP)
        f[21] = inc
        s = bytearray(32)
        s[0], s[1], s[3] = 0xC0, (0x03 if contiguous else 0x01) if got else 0x01, len(name)
        struct.pack_into('<HHQ', s, 4, name_hash(name), 0, length)
        struct.pack_into('<IIQ', s, 16, 0, got[0] if got else 0, length)
        names = b''
        for p in range(parts):
            e = bytearray(32)
            e[0] = 0xC1
            chunk = units[p * 30:(p + 1) * 30]
            e[2:2 + len(chunk)] = chunk
            names += bytes(e)
        entries = bytearray(f + s + names)
        struct.pack_into('<H', entries, 2, set_checksum(entries))
        node = Node(name, got, contiguous, folder)
        node.slot = (parent, self.add_set(parent, bytes(entries)), len(entries) // 32)
        parent.children.append(node)
        return node

    def delete(self, node):
        for child in list(node.children):
            self.delete(child)
        parent, pos, count = node.slot
        for i in range(count):
            off = self.entry_offset(parent, pos + 32 * i)
            t = self.read(off, 1)[0]
            self.write(off, bytes([t & 0x7F]))
        for c in node.clusters:
            self.mark(c, False)
