#!/usr/bin/env bash
# Files made by real tools for the carving tests: pictures, ISO media, ZIP
# archives (plain, data descriptors, piped ZIP64 placeholders, office and
# Scratch members), gzip members and a tar header. Small and deterministic
# enough; the tests read each file's own length.
set -euo pipefail
out="$1/carving_a"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pictures: noise so the entropy-coded data spans several sectors.
convert -seed 7 -size 320x200 plasma:fractal "$work/src.png"
convert "$work/src.png" -quality 85 photo.jpg
convert "$work/src.png" -quality 85 -interlace JPEG progressive.jpg
convert -size 8x8 xc:red tiny.jpg
cat photo.jpg tiny.jpg > pair.jpg
convert "$work/src.png" -resize 128x80 -depth 8 -strip picture.png
convert -size 4x4 xc:blue small.png
ffmpeg -loglevel error -f lavfi -i testsrc=size=32x32:rate=4 -t 1 -plays 0 -f apng anim.png

# ISO base media.
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p -c:v mpeg4 clip.mp4
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 clip.mov
ffmpeg -loglevel error -f lavfi -i testsrc=size=176x144:rate=10 -t 1 -c:v h263 clip.3gp
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a aac sound.m4a

# ZIP archives.
seq 1 3000 > "$work/numbers.txt"
# Seeded, so that the files carved from the corpora stay the same run after run.
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(3000).randbytes(3000))' > "$work/noise.bin"
(cd "$work" && zip -q -X "$out/plain.zip" numbers.txt noise.bin)
(cd "$work" && zip -q -X -fd "$out/descriptors.zip" numbers.txt noise.bin)
(cd "$work" && zip -q -X -z "$out/comment.zip" numbers.txt <<< "a comment long enough to move the end record")
(cd "$work" && cat numbers.txt | zip -q -X - - > "$out/piped.zip")
python3 - <<'PY'
import zipfile
def make(name, members):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        for member, text in members:
            z.writestr(member, text)
xml = "<?xml version='1.0'?><x>" + "word " * 400 + "</x>"
make("document.docx", [("[Content_Types].xml", xml), ("docProps/core.xml", xml), ("word/document.xml", xml)])
make("sheet.xlsx", [("[Content_Types].xml", xml), ("xl/workbook.xml", xml)])
make("slides.pptx", [("[Content_Types].xml", xml), ("ppt/presentation.xml", xml)])
make("drawing.vsdx", [("[Content_Types].xml", xml), ("visio/document.xml", xml)])
make("project.sb3", [("a.svg", xml), ("project.json", "{}" * 300)])
make("sprite.sprite3", [("a.svg", xml), ("sprite.json", "{}" * 300)])
# A first member named in a legacy code page (GBK) ahead of an office member.
make("gbk_name.docx", [("\u6587\u6863.txt".encode("gbk").decode("cp437"), xml), ("word/document.xml", xml)])
PY
# Archives stored inside a ZIP, their data starting at 512 (30-byte header +
# 482-byte name, no extra field), so that the deep pass sees them begin.
python3 - "$work/numbers.txt" <<'PY'
import sys, zipfile
numbers = open(sys.argv[1], "rb").read()
for outer, inner in (("docx_in.zip", "document.docx"), ("zip_in.zip", "plain.zip")):
    with zipfile.ZipFile(outer, "w", zipfile.ZIP_STORED) as z:
        z.writestr("n" * (482 - len(inner)) + inner, open(inner, "rb").read())
        z.writestr("numbers.txt", numbers)
PY

# End records moved across the 512 edge: the signature at 512 + s, and a
# 7-byte comment after it, so that its length field straddles the edge too.
python3 - <<'PY'
import zipfile
for s in range(-24, 5):
    with zipfile.ZipFile("sweep_%d.zip" % s, "w", zipfile.ZIP_STORED) as z:
        z.writestr("a.txt", b"z" * (426 + s))
        z.comment = b"comment"
PY

# gzip members: default, best, with name; one with MTIME 0 that is never carved.
seq 1 20000 > "$work/big.txt"
gzip -c "$work/big.txt" > big.txt.gz
gzip -9 -c "$work/noise.bin" > noise.bin.gz
gzip -c -n "$work/big.txt" > nomtime.gz
seq 1 300000 > "$work/large.txt"
gzip -9 -c "$work/large.txt" > large.gz
python3 - <<'PY'
import gzip, zlib, struct, time
data = "".join("line %d of the sample text\n" % i for i in range(900)).encode()
def member(body, flags=0, extra=b""):
    header = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", 1700000000) + b"\x00\xff" + extra
    return header + body + struct.pack("<II", zlib.crc32(data), len(data))
def raw(level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()
open("fixed.gz", "wb").write(member(raw(6, zlib.Z_FIXED)))
open("stored.gz", "wb").write(member(raw(0)))
open("huffman.gz", "wb").write(member(raw(6, zlib.Z_HUFFMAN_ONLY)))
open("rle.gz", "wb").write(member(raw(6, zlib.Z_RLE)))

class Bits:
    """DEFLATE bit packing: fields least significant bit first, Huffman codes most significant first."""
    def __init__(self):
        self.value, self.count = 0, 0
    def put(self, value, count):
        self.value |= value << self.count
        self.count += count
    def code(self, code, length):
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)
    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")

def dynamic_literals_only(code_length_symbols):
    """A final dynamic block holding "AAA": literal 'A' and end-of-block of length 1, no distance codes."""
    b = Bits()
    b.put(1, 1); b.put(2, 2)            # BFINAL, dynamic
    b.put(0, 5); b.put(0, 5); b.put(14, 4)  # HLIT 257, HDIST 1, 18 code-length codes
    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
    for symbol in order[:18]:
        b.put(2 if symbol in code_length_symbols else 0, 3)
    codes = {0: 0, 1: 1, 17: 2, 18: 3}  # canonical, all of length 2
    b.code(codes[18], 2); b.put(65 - 11, 7)    # 65 zeros
    b.code(codes[1], 2)                         # 'A'
    b.code(codes[18], 2); b.put(138 - 11, 7)   # 138 zeros
    b.code(codes[18], 2); b.put(52 - 11, 7)    # 52 zeros
    b.code(codes[1], 2)                         # end of block
    b.code(codes[0], 2)                         # the one distance length: 0
    for _ in range(3):
        b.code(0, 1)                            # 'A'
    b.code(1, 1)                                # end of block
    return b.bytes()

header = b"\x1f\x8b\x08\x00" + struct.pack("<I", 1700000000) + b"\x00\xff"
body = dynamic_literals_only({0, 1, 17, 18})
assert zlib.decompress(body, -15) == b"AAA"
open("nodistance.gz", "wb").write(header + body + struct.pack("<II", zlib.crc32(b"AAA"), 3))
# Five code-length codes of length 2 over-subscribe the longest length.
open("oversubscribed.gz", "wb").write(header + dynamic_literals_only({0, 1, 16, 17, 18}) + bytes(8))
# A fixed-code block whose distance code is 30, which no stream may use.
b = Bits()
b.put(1, 1); b.put(1, 2)              # BFINAL, fixed codes
b.code(0x30 + ord("A"), 8)            # literal 'A'
b.code(257 - 256, 7)                  # length 3
b.code(30, 5)                         # distance code 30
open("baddistance.gz", "wb").write(header + b.bytes() + bytes(16))
# A stored block of 1500 bytes, then a block of the reserved type 3.
stored = b"\x00" + struct.pack("<HH", 1500, 0xFFFF ^ 1500) + bytes(range(250)) * 6
open("reserved.gz", "wb").write(header + stored + b"\x07" + bytes(64))
PY

# A tar header as GNU tar writes it.
tar -C "$work" -cf archive.tar numbers.txt

# Photos whose encoder padded the start: FF fill bytes between SOI and the
# first marker's code, which decoders skip. In a folder of their own, out of
# the carving corpora.
mkdir fill
for k in $(seq 0 59); do
  interlace=$([ $((k % 4)) = 3 ] && echo JPEG || echo None)
  echo "convert -seed $k -size $((64 + k * 5))x$((48 + k * 3)) plasma:fractal -quality $((60 + k % 35)) -interlace $interlace $work/fill$k.jpg"
done | xargs -P 4 -I{} sh -c '{}'
python3 - "$work" <<'PY'
import sys
for k in range(60):
    jpeg = open("%s/fill%d.jpg" % (sys.argv[1], k), "rb").read()
    fill = (1, 2, 3, 7, 64, 300)[k % 6]
    open("fill/photo%02d.jpg" % k, "wb").write(jpeg[:2] + b"\xff" * fill + jpeg[2:])
PY
for f in fill/*.jpg; do convert -regard-warnings "$f" null:; done
