#!/usr/bin/env bash
# Pictures for the preview program's loader, written by ImageMagick: each is
# 64 × 48, red on the left half and blue on the right, in a different format
# or depth; plus the odd cases (a text file named .tif, a PNG named .jpg, a
# Chinese name, a PNG whose header claims 144 million pixels, and GIF,
# JPEG 2000 and JP2 files whose headers claim 400 million).
set -euo pipefail
out=$1/quillet
rm -rf "$out"; mkdir -p "$out"
cd "$out"
# A folder holding a link of the host (which Wine shows as a plain folder)
# to a folder with a file that must outlive any removal of the folder the
# link's folder is moved into. The folder is named anew each run: a link
# left by an earlier run (Wine cannot delete it) leads nowhere then.
outside=outside-$(date +%s%N)
mkdir -p "$outside" page_parts; echo keep > "$outside/keep.txt"; ln -s "$out/$outside" page_parts/pictures
convert -size 32x48 xc:red -size 32x48 xc:blue +append -depth 8 base.png
convert base.png -depth 8 PNG24:rgb8.png
convert base.png -depth 16 PNG48:rgb16.png
convert base.png -alpha set -depth 16 PNG64:rgba16.png
convert base.png -colorspace gray -depth 16 PNG:gray16.png
convert base.png -quality 95 jpg.jpg
convert base.png -type TrueColor -depth 8 -compress none tif.tif
convert base.png -type TrueColor -depth 16 -compress none tif16.tif
convert base.png float.pfm
convert base.png gif.gif
convert base.png BMP3:bmp3.bmp
convert base.png -alpha set BMP:bmp5.bmp
convert base.png -define webp:lossless=true webp.webp
convert base.png -quality 100 jp2.jp2
convert base.png -quality 100 j2k.j2k
convert base.png tga.tga
convert base.png -type TrueColor psd.psd
echo "not a picture at all" > text.tif
cp rgb8.png png_named.jpg
cp rgb8.png 图片预览.png
convert -size 400x300 xc:red red400x300.png
convert base.png sgi.sgi
# A valid greyscale PNG of 12000 × 12000, all zero: a few hundred KB on disk.
python3 - <<'PY'
import struct, zlib
w = h = 12000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
row = b'\0' * (w + 1)
z = zlib.compressobj(9)
parts = [z.compress(row) for _ in range(h)]
parts.append(z.flush())
with open('huge.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n')
    f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)))
    f.write(chunk(b'IDAT', b''.join(parts)))
    f.write(chunk(b'IEND', b''))
PY
# Small pictures whose headers are rewritten to claim 20000 × 20000 pixels:
# the GIF's first image, and the image area of the JPEG 2000 code streams.
python3 - <<'PY'
import struct
gif = bytearray(open('gif.gif', 'rb').read())
pos = 13 + (3 << ((gif[10] & 7) + 1) if gif[10] & 0x80 else 0)
while gif[pos] == 0x21:
    pos += 2
    while gif[pos]:
        pos += 1 + gif[pos]
    pos += 1
assert gif[pos] == 0x2C
gif[pos + 5:pos + 9] = struct.pack('<HH', 20000, 20000)
open('huge.gif', 'wb').write(gif)
def claim(stream, at):
    assert stream[at:at + 4] == b'\xff\x4f\xff\x51'
    stream[at + 8:at + 16] = struct.pack('>II', 20000, 20000)
j2k = bytearray(open('j2k.j2k', 'rb').read())
claim(j2k, 0)
open('huge.j2k', 'wb').write(j2k)
jp2 = bytearray(open('jp2.jp2', 'rb').read())
claim(jp2, jp2.index(b'jp2c') + 4)
open('huge.jp2', 'wb').write(jp2)
PY
