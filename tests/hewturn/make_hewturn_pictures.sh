#!/bin/bash
# Pictures for the converter's tests, made by ImageMagick (ffmpeg for TGA and
# PFM, exiv2 for EXIF orientation) into <fixtures>/hewturn:
#   formats/pic.<fmt>.<ext>   the 160x100 four-colour picture (red, blue over
#                             green, yellow) in every format and variant here
#   scaled/                   large pictures the thumbnail is scaled from
#   orient/o<N>.jpg           the picture with EXIF orientation N; o6.tif by
#                             the TIFF tag
#   hostile/                  damaged files and headers claiming 65535x65535
#                             (patched with python, checksums mended)
#   links/                    links of the host as targets
set -euo pipefail
out=$1/hewturn
rm -rf "$out"
mkdir -p "$out/formats" "$out/scaled" "$out/orient" "$out/hostile" "$out/links"
cd "$out"
# Targets that are links of the host (Wine shows them as plain files): to an
# empty file elsewhere, and to nothing.
: >links/outside-empty.jpg
ln -s "$out/links/outside-empty.jpg" links/to-empty.jpg
ln -s "$out/links/missing.jpg" links/to-nothing.jpg

convert -size 80x50 xc:'#E02020' -size 80x50 xc:'#2040E0' +append \
        \( -size 80x50 xc:'#20C040' -size 80x50 xc:'#F0E020' +append \) -append base.png
make() {   # name [convert options...]: formats/<name> from the base picture
  local name=$1; shift
  convert base.png "$@" "formats/$name"
}
make pic.bmp
make pic.v3.bmp -define bmp:format=bmp3
make pic.bgra.bmp -alpha set -define bmp:format=bmp4
make pic.ico
make pic.jpg -quality 92
make pic.progressive.jpg -interlace Plane -quality 92
make pic.grey.jpg -colorspace Gray
make pic.cmyk.jpg -colorspace CMYK
make pic.jng
make pic.pbm
make pic.pgm
make pic.ascii.ppm -compress none
make pic.ppm
make pic.pcx
make pic.png
make pic.16bit.png -depth 16
convert base.png -transparent '#2040E0' PNG8:formats/pic.palette.png
make pic.rgba.png -alpha set -channel A -evaluate set 60% +channel
make pic.ras
make pic.tif
make pic.rgb.tif -type TrueColor
make pic.lzw.tif -compress LZW
make pic.16bit.tif -depth 16 -compress Zip
make pic.cmyk.tif -colorspace CMYK
make pic.jpeg.tif -compress JPEG
make pic.wbmp
make pic.psd -type TrueColor
make pic.16bit.psd -type TrueColor -depth 16
make pic.xbm
make pic.xpm
make pic.dds
make pic.gif
convert -delay 20 base.png \( base.png -negate \) formats/pic.animated.gif
make pic.hdr
make pic.sgi -depth 8 -compress None
make pic.j2k
make pic.jp2
make pic.pict
make pic.webp -quality 90
make pic.lossless.webp -define webp:lossless=true -alpha set
make pic.mng
make pic.heic
# ImageMagick writes TGA and PFM rows in the order opposite to the one
# ffmpeg and FreeImage read; ffmpeg writes those two.
ffmpeg -loglevel error -i base.png formats/pic.tga
ffmpeg -loglevel error -i base.png -pix_fmt gbrpf32le formats/pic.pfm
# What FreeImage does not read here: 16-bit SGI and ImageMagick's raw fax.
make pic.16bit.sgi -depth 16
make pic.g3 -monochrome

convert base.png -scale '4000x3000!' -quality 90 -sampling-factor 2x2 scaled/camera.jpg
convert base.png -scale '4000x3000!' -quality 90 -interlace Plane scaled/progressive.jpg
convert base.png -scale '1200x750!' scaled/wide.png
convert base.png -scale '100x1000!' scaled/tall.png
convert base.png -scale '2000x1250!' -quality 80 scaled/large.heic

for n in 1 2 3 4 5 6 7 8; do
  cp formats/pic.jpg "orient/o$n.jpg"
  exiv2 -M"set Exif.Image.Orientation Short $n" "orient/o$n.jpg"
done
convert base.png -orient right-top orient/o6.tif

# ---- hostile pictures
printf 'not a picture at all\n' > hostile/text.jpg
: > hostile/empty.jpg
head -c 2 formats/pic.jpg > hostile/soi_only.jpg
python3 - <<'PY'
import os, random, struct, zlib

def rd(p): return open(p, 'rb').read()
def wr(p, d): open(p, 'wb').write(d)

def jpeg_segments(d):
    """(marker, offset of the marker, length field) up to the first SOS."""
    pos, out = 2, []
    while pos + 4 <= len(d):
        assert d[pos] == 0xFF
        m = d[pos + 1]
        n = struct.unpack('>H', d[pos + 2:pos + 4])[0]
        out.append((m, pos, n))
        if m == 0xDA:
            break
        pos += 2 + n
    return out

def jpeg_huge(src, dst, sof):
    d = bytearray(rd(src))
    for m, pos, n in jpeg_segments(d):
        if m == sof:
            d[pos + 5:pos + 9] = struct.pack('>HH', 65535, 65535)
            wr(dst, bytes(d))
            return
    raise SystemExit('no frame header in ' + src)

jpeg_huge('formats/pic.jpg', 'hostile/huge.jpg', 0xC0)
jpeg_huge('formats/pic.progressive.jpg', 'hostile/huge_progressive.jpg', 0xC2)

# A Huffman table whose counts add up to more codes than it may hold.
d = bytearray(rd('formats/pic.jpg'))
for m, pos, n in jpeg_segments(d):
    if m == 0xC4:
        d[pos + 5:pos + 21] = bytes([200] * 16)
        break
wr('hostile/bad_huffman.jpg', bytes(d))
# Random bytes after the start of image.
wr('hostile/garbage.jpg', b'\xff\xd8' + random.Random(1).randbytes(4000))
# Cut inside the tables, before any image data.
big = rd('scaled/camera.jpg')
wr('hostile/cut_in_header.jpg', big[:120])
# Cut halfway through the image data: the top half is there.
wr('hostile/cut_in_half.jpg', big[:len(big) // 2])
# Entropy-coded data overwritten in the middle (as a reused sector would).
d = bytearray(big)
mid = len(d) // 2
d[mid:mid + 4096] = random.Random(2).randbytes(4096).replace(b'\xff', b'\x00')
wr('hostile/overwritten.jpg', bytes(d))

def png_huge(src, dst):
    d = bytearray(rd(src))
    assert d[12:16] == b'IHDR'
    d[16:24] = struct.pack('>II', 65535, 65535)
    d[29:33] = struct.pack('>I', zlib.crc32(bytes(d[12:29])))
    wr(dst, bytes(d))
png_huge('formats/pic.png', 'hostile/huge.png')

d = bytearray(rd('formats/pic.gif'))
d[6:10] = struct.pack('<HH', 65535, 65535)          # logical screen
at = d.index(b'\x2c', 13 + (3 << ((d[10] & 7) + 1) if d[10] & 0x80 else 13))
d[at + 5:at + 9] = struct.pack('<HH', 65535, 65535)  # the frame
wr('hostile/huge.gif', bytes(d))

d = bytearray(rd('formats/pic.bmp'))
d[18:26] = struct.pack('<ii', 65535, 65535)
wr('hostile/huge.bmp', bytes(d))

d = bytearray(rd('formats/pic.psd'))
d[14:22] = struct.pack('>II', 30000, 30000)          # rows, columns: the format's maximum
wr('hostile/huge.psd', bytes(d))

def tiff_huge(src, dst):
    d = bytearray(rd(src))
    little = d[:2] == b'II'
    e = '<' if little else '>'
    ifd = struct.unpack(e + 'I', d[4:8])[0]
    count = struct.unpack(e + 'H', d[ifd:ifd + 2])[0]
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, typ = struct.unpack(e + 'HH', d[at:at + 4])
        if tag in (256, 257):
            d[at + 8:at + 12] = struct.pack(e + 'H', 65535) + b'\0\0' if typ == 3 else struct.pack(e + 'I', 65535)
    wr(dst, bytes(d))
tiff_huge('formats/pic.tif', 'hostile/huge.tif')

d = bytearray(rd('formats/pic.j2k'))
assert d[0:4] == b'\xff\x4f\xff\x51'
d[8:16] = struct.pack('>II', 65535, 65535)
wr('hostile/huge.j2k', bytes(d))
# The JP2 image header box keeps the real size; the codestream claims more.
d = bytearray(rd('formats/pic.jp2'))
at = d.index(b'jp2c') + 4
assert d[at:at + 4] == b'\xff\x4f\xff\x51'
d[at + 8:at + 16] = struct.pack('>II', 65535, 65535)
wr('hostile/huge.jp2', bytes(d))

# A lossless WebP of 16384x16384, the format's largest.
d = bytearray(rd('formats/pic.lossless.webp'))
at = d.index(b'VP8L') + 8
assert d[at] == 0x2F
bits = struct.unpack('<I', d[at + 1:at + 5])[0]
bits = (bits & ~0x0FFFFFFF) | 16383 | (16383 << 14)
d[at + 1:at + 5] = struct.pack('<I', bits)
wr('hostile/huge.webp', bytes(d))

d = bytearray(rd('formats/pic.heic'))
at = d.index(b'ispe') + 8
d[at:at + 8] = struct.pack('>II', 65535, 65535)
wr('hostile/huge.heic', bytes(d))

# Formats FreeImage sizes only when it decodes: the bitmap is refused.
d = bytearray(rd('formats/pic.sgi'))
d[6:10] = struct.pack('>HH', 65535, 65535)
wr('hostile/huge.sgi', bytes(d))
d = bytearray(rd('formats/pic.dds'))
d[12:20] = struct.pack('<II', 65535, 65535)          # height, width
wr('hostile/huge.dds', bytes(d))

d = bytearray(rd('formats/pic.pcx'))
d[8:12] = struct.pack('<HH', 65534, 65534)           # xmax, ymax
wr('hostile/huge.pcx', bytes(d))
PY
