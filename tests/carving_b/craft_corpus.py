"""Crafts the corpus files that no Debian tool writes, byte by byte from the
published formats, and appends them to manifest.txt (see make_corpus.sh)."""
import os
import random
import struct
import sys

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


dwg()
a_3ds()
