#!/usr/bin/env bash
# Pictures for the preview program's loader, written by ImageMagick: each is
# 64 × 48, red on the left half and blue on the right, in a different format
# or depth; plus the odd cases (a text file named .tif, a PNG named .jpg, a
# Chinese name, a PNG whose header claims 144 million pixels).
set -euo pipefail
out=$1/quillet
rm -rf "$out"; mkdir -p "$out"
cd "$out"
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
convert base.png tga.tga
convert base.png -type TrueColor psd.psd
echo "not a picture at all" > text.tif
cp rgb8.png png_named.jpg
cp rgb8.png 图片预览.png
convert -size 400x300 xc:red red400x300.png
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
