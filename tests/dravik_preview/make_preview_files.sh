#!/usr/bin/env bash
# Pictures for the preview tests, made by ImageMagick: one of each format the
# preview shows itself and a TIFF that it does not; and two whose headers
# claim more than 16384 pixels on a side (ImageMagick's policy refuses to
# make such pictures, so the headers of small ones are rewritten); and a
# JPEG whose frame header follows long metadata.
set -euo pipefail
out=$1/preview
rm -rf "$out"
mkdir -p "$out"
cd "$out"
/usr/bin/convert -size 40x30 xc:red small.png
/usr/bin/convert -size 40x30 xc:red small.gif
/usr/bin/convert -size 40x30 xc:red small.bmp
/usr/bin/convert -size 40x30 xc:red -set comment "$(head -c 3000 /dev/zero | tr '\0' c)" small.jpg
/usr/bin/convert -size 40x30 xc:red small.tif
/usr/bin/convert -size 40x30 xc:blue metadata.jpg
/usr/bin/convert -size 200x2 xc:white wide.png
/usr/bin/convert -size 2x170 xc:white tall.gif
python3 - <<'PY'
import struct, zlib
png = bytearray(open("wide.png", "rb").read())
png[16:20] = struct.pack(">I", 20000)  # IHDR width, then the chunk's CRC again
png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])) & 0xFFFFFFFF)
open("wide.png", "wb").write(png)
gif = bytearray(open("tall.gif", "rb").read())
gif[8:10] = struct.pack("<H", 17000)  # logical screen height
open("tall.gif", "wb").write(gif)
# Metadata of 325,000 bytes (five comment segments) between the JFIF header
# and the frame header, as cameras and editors leave it.
jpg = open("metadata.jpg", "rb").read()
app0_end = 4 + struct.unpack(">H", jpg[4:6])[0]
comment = b"\xff\xfe" + struct.pack(">H", 65002) + b"m" * 65000
open("metadata.jpg", "wb").write(jpg[:app0_end] + comment * 5 + jpg[app0_end:])
PY
