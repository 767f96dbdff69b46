"""Crafts the corpus files that no Debian tool writes, byte by byte from the
published formats, and appends them to manifest.txt (see make_corpus.sh)."""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
rng = random.Random(8)


def noise(n, avoid=b""):
    while True:
        data = rng.randbytes(n)
        if not avoid or avoid not in data:
            return data


def write(name, data, decoder, extension, carved=None, size=None, title=""):
    """carved: the extension the carve must report ("none": not reported)."""
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "manifest.txt"), "a") as m:
        line = f"{decoder} {name} {extension} {len(data) if size is None else size} {carved or extension}"
        m.write(line + (f" {title}" if title else "") + "\n")


def dwg():
    # Version string, then a block at 128 that the file repeats at its end.
    header = b"AC1018" + noise(122)
    block = noise(108)
    body = noise(3000, avoid=block[:8])
    write("drawing.dwg", header + block + body + block, "dwg", ".dwg")


def a_3ds():
    version = struct.pack("<HIi", 0x0002, 10, 3)
    mesh = struct.pack("<HI", 0x3D3E, 10) + struct.pack("<I", 3)
    editor = struct.pack("<HI", 0x3D3D, 6 + len(mesh)) + mesh
    body = editor + version
    write("mesh.3ds", struct.pack("<HI", 0x4D4D, 6 + len(body)) + body, "a_3ds", ".3ds")


def vint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def rar5_block(fields, data=b""):
    """fields: header type, flags and the rest, already encoded."""
    size = vint(len(fields))
    return struct.pack("<I", zlib.crc32(size + fields)) + size + fields + data


def rar5(files):
    out = b"Rar!\x1a\x07\x01\x00"
    out += rar5_block(vint(1) + vint(0) + vint(0))            # main header, no archive flags
    for name, content in files:
        fields = (vint(2) + vint(0x0002) + vint(len(content))   # file header with a data area
                  + vint(0x0004) + vint(len(content)) + vint(0x20)  # data CRC present, size, attributes
                  + struct.pack("<I", zlib.crc32(content))
                  + vint(0) + vint(0) + vint(len(name)) + name)  # stored, Windows, name
        out += rar5_block(fields, content)
    return out + rar5_block(vint(5) + vint(0) + vint(0))       # end of archive


def rar4_block(kind, flags, fields, data=b""):
    body = struct.pack("<BHH", kind, flags, 7 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body + data


def rar4(files):
    out = b"Rar!\x1a\x07\x00"
    out += rar4_block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, content in files:
        fields = struct.pack("<IIBIIBBHI", len(content), len(content), 2, zlib.crc32(content), 0x5A8E3100,
                             29, 0x30, len(name), 0x20) + name
        out += rar4_block(0x74, 0x8000, fields, content)
    return out + rar4_block(0x7B, 0x4000, b"")


ENDOFCHAIN, FREESECT, FATSECT, DIFSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC


def summary_information(title, author, wide=False, code_page="cp1252"):
    """A SummaryInformation property set with a title and an author."""
    def text(value):
        if wide:
            raw = (value + "\0").encode("utf-16-le")
            return struct.pack("<II", 31, len(value) + 1) + raw + b"\0" * (-len(raw) % 4)
        raw = (value + "\0").encode(code_page)
        return struct.pack("<II", 30, len(raw)) + raw + b"\0" * (-len(raw) % 4)
    values = [(2, text(title)), (4, text(author))]
    offset = 8 + 8 * len(values)
    pairs, blobs = b"", b""
    for prop, blob in values:
        pairs += struct.pack("<II", prop, offset + len(blobs))
        blobs += blob
    section = struct.pack("<II", 8 + len(pairs) + len(blobs), len(values)) + pairs + blobs
    fmtid = bytes.fromhex("E0859FF2F94F6810AB9108002B27B3D9")
    head = struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 1) + fmtid + struct.pack("<I", 48)
    return head + section


def cfb(streams, version=3):
    """A compound file with its streams in regular sectors (each padded to at
    least 4096 bytes, so no mini stream is needed)."""
    ss = 512 if version == 3 else 4096
    per = ss // 4
    # Streams below the 4096-byte cutoff would belong in the mini stream.
    streams = [(name, data.ljust(4096, b"\0")) for name, data in streams]
    stream_sectors = [-(-len(d) // ss) for _, d in streams]
    dir_sectors = -(-(len(streams) + 1) * 128 // ss)
    data_sectors = dir_sectors + sum(stream_sectors)
    fat_count = 1
    while True:
        difat_count = 0 if fat_count <= 109 else -(-(fat_count - 109) // (per - 1))
        total = fat_count + difat_count + data_sectors
        if fat_count * per >= total:
            break
        fat_count += 1
    fat_first = 0
    difat_first = fat_count
    dir_first = difat_first + difat_count
    fat = [FREESECT] * (fat_count * per)
    for i in range(fat_count):
        fat[fat_first + i] = FATSECT
    for i in range(difat_count):
        fat[difat_first + i] = DIFSECT
    def chain(first, n):
        for k in range(n):
            fat[first + k] = first + k + 1 if k + 1 < n else ENDOFCHAIN
    chain(dir_first, dir_sectors)
    starts = []
    at = dir_first + dir_sectors
    for n in stream_sectors:
        chain(at, n)
        starts.append(at)
        at += n
    # Directory: the root, then each stream as the right sibling of the one before.
    def entry(name, kind, child, right, first, size):
        raw = (name + "\0").encode("utf-16-le")
        return (raw.ljust(64, b"\0") + struct.pack("<HBBIII", len(raw), kind, 1, 0xFFFFFFFF, right, child)
                + b"\0" * 16 + struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<IQ", first, size))
    directory = entry("Root Entry", 5, 1 if streams else 0xFFFFFFFF, 0xFFFFFFFF, ENDOFCHAIN, 0)
    for i, ((name, data), first) in enumerate(zip(streams, starts)):
        right = i + 2 if i + 1 < len(streams) else 0xFFFFFFFF
        directory += entry(name, 2, 0xFFFFFFFF, right, first, len(data))
    directory = directory.ljust(dir_sectors * ss, b"\0")
    fat_list = list(range(fat_first, fat_first + fat_count))
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, version, 0xFFFE,
              9 if version == 3 else 12, 6) + b"\0" * 6
              + struct.pack("<IIIIIIIII", dir_sectors if version == 4 else 0, fat_count, dir_first, 0, 4096,
                            ENDOFCHAIN, 0, difat_first if difat_count else ENDOFCHAIN, difat_count))
    header += b"".join(struct.pack("<I", s) for s in fat_list[:109]) + struct.pack("<I", FREESECT) * max(0, 109 - fat_count)
    header = header.ljust(ss, b"\0")
    body = b"".join(struct.pack("<I", v) for v in fat)
    rest = fat_list[109:]
    for i in range(difat_count):
        entries = rest[i * (per - 1):(i + 1) * (per - 1)]
        entries += [FREESECT] * (per - 1 - len(entries))
        link = difat_first + i + 1 if i + 1 < difat_count else ENDOFCHAIN
        body += b"".join(struct.pack("<I", v) for v in entries + [link])
    body += directory
    for (name, data), n in zip(streams, stream_sectors):
        body += data.ljust(n * ss, b"\0")
    return header + body


def cfb_corpus():
    word = noise(5000)
    write("report.doc", cfb([("WordDocument", word), ("\x05SummaryInformation",
          summary_information("Budget: 2026", "Ann Lee"))]), "cfb", ".doc", title="Budget_ 2026_Ann Lee")
    write("ledger.xls", cfb([("Workbook", noise(9000)), ("\x05SummaryInformation",
          summary_information("Ledger", "Bo Chen", wide=True))], version=4), "cfb", ".doc", ".xls",
          title="Ledger_Bo Chen")
    write("untitled.ppt", cfb([("PowerPoint Document", noise(4500))]), "cfb", ".doc", ".ppt")
    write("mail.msg", cfb([("__substg1.0_0037001F", "Lunch".encode("utf-16-le")),
                           ("__substg1.0_1000001F", noise(4200))]), "cfb", ".doc", ".msg")
    # More than 109 FAT sectors: the list continues in DIFAT sectors.
    write("large.doc", cfb([("WordDocument", noise(7300000)), ("\x05SummaryInformation",
          summary_information("Large", "Difat"))]), "cfb", ".doc", title="Large_Difat")
    # A title in the ANSI code page of a Chinese system; not in the manifest,
    # whose names are ASCII: the code page test reads it.
    with open(os.path.join(out, "gbk_title.doc"), "wb") as f:
        f.write(cfb([("WordDocument", noise(4200)), ("\x05SummaryInformation",
                summary_information("\u62a5\u544a", "Li", code_page="gbk"))]))
    # An installer database: a compound file of no kind that is carved.
    write("setup.msi", cfb([("\u4840\u3f3f", noise(6000))]), "cfb", ".doc", "none")


dwg()
a_3ds()
cfb_corpus()
payload = [(b"notes.txt", b"carved whole, byte for byte\n" * 40), (b"dir/noise.bin", noise(2500))]
write("stored.rar", rar5(payload), "rar", ".rar")
write("stored4.rar", rar4(payload), "rar4", ".rar")
