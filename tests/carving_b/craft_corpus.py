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
        data = bytes(rng.getrandbits(8) for _ in range(n))
        if not avoid or avoid not in data:
            return data


def write(name, data, decoder, extension, carved=None, size=None, title=""):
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


dwg()
a_3ds()
payload = [(b"notes.txt", b"carved whole, byte for byte\n" * 40), (b"dir/noise.bin", noise(2500))]
write("stored.rar", rar5(payload), "rar", ".rar")
write("stored4.rar", rar4(payload), "rar4", ".rar")
