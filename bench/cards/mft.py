"""Just enough of NTFS to say where each file's record and bytes lie."""
import struct, subprocess


def fixup(rec, ss=512):
    usa, n = struct.unpack_from('<HH', rec, 4)
    rec = bytearray(rec)
    for k in range(1, n):
        at = k * ss - 2
        if at + 2 <= len(rec):
            rec[at:at + 2] = rec[usa + 2 * k:usa + 2 * k + 2]
    return bytes(rec)


def runs(data, at):
    out, lcn = [], 0
    while data[at]:
        h = data[at]
        ln, lo = h & 15, h >> 4
        length = int.from_bytes(data[at + 1:at + 1 + ln], 'little')
        off = int.from_bytes(data[at + 1 + ln:at + 1 + ln + lo], 'little', signed=True) if lo else None
        at += 1 + ln + lo
        if off is None:
            out.append((None, length))
        else:
            lcn += off
            out.append((lcn, length))
    return out


def attributes(rec):
    at = struct.unpack_from('<H', rec, 20)[0]
    while at + 8 <= len(rec):
        t, ln = struct.unpack_from('<II', rec, at)
        if t == 0xFFFFFFFF or ln == 0:
            break
        yield t, rec[at:at + ln]
        at += ln


def parse_record(rec):
    """name, parent record, flags, size, resident bytes or runs (lcn, count)."""
    if rec[:4] != b'FILE':
        return None
    rec = fixup(rec)
    flags = struct.unpack_from('<H', rec, 22)[0]
    base = struct.unpack_from('<Q', rec, 32)[0] & 0xFFFFFFFFFFFF
    name, parent, ns_best, size, resident, rl = None, None, 99, None, None, None
    for t, a in attributes(rec):
        nonres, nlen = a[8], a[9]
        if t == 0x30 and not nonres:
            off = struct.unpack_from('<H', a, 20)[0]
            v = a[off:]
            ns = v[65]
            if ns != 2 and (ns_best == 99 or ns in (1, 3)):
                name = v[66:66 + 2 * v[64]].decode('utf-16-le')
                parent = struct.unpack_from('<Q', v, 0)[0] & 0xFFFFFFFFFFFF
                ns_best = ns
            elif name is None:
                name = v[66:66 + 2 * v[64]].decode('utf-16-le')
                parent = struct.unpack_from('<Q', v, 0)[0] & 0xFFFFFFFFFFFF
        if t == 0x80 and nlen == 0:
            if nonres:
                if struct.unpack_from('<Q', a, 16)[0] == 0:   # first extent of the runs
                    size = struct.unpack_from('<Q', a, 48)[0]
                    rl = runs(a, struct.unpack_from('<H', a, 32)[0])
            else:
                ln, off = struct.unpack_from('<IH', a, 16)
                resident = a[off:off + ln]
                size = ln
    return dict(name=name, parent=parent, flags=flags, base=base, size=size, resident=resident, runs=rl)


def mft_layout(img, part_sector):
    """Record size, cluster size and the absolute byte extents of $MFT."""
    f = open(img, 'rb')
    f.seek(part_sector * 512)
    b = f.read(512)
    ss, spc = struct.unpack_from('<HB', b, 11)
    cs = ss * spc
    mft_lcn = struct.unpack_from('<Q', b, 48)[0]
    cpr = struct.unpack_from('<b', b, 64)[0]
    rs = cs * cpr if cpr > 0 else 1 << -cpr
    f.seek(part_sector * 512 + mft_lcn * cs)
    r0 = parse_record(f.read(rs))
    ext = [(part_sector * 512 + lcn * cs, n * cs) for lcn, n in r0['runs']]
    return f, rs, cs, ext
