#!/usr/bin/env bash
# Builds the carving corpus: files written by real tools (ImageMagick,
# Ghostscript, ffmpeg, libtiff, assimp) and, for formats no Debian tool
# writes, files crafted byte by byte by craft_corpus.py. manifest.txt lists for each file the
# decoder, the extension the detector gives, the exact size a carve must give,
# the extension the carve must report and, for compound files, the name.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$1/carving_b"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
: > manifest.txt
# add decoder file extension [carved extension]
add() { echo "$1 $2 $3 $(stat -c %s "$2") ${4:-$3}" >> manifest.txt; }

convert -size 33x17 gradient:red-blue BMP3:gradient.bmp
convert -size 21x9 gradient: gray.bmp
add bmp gradient.bmp .bmp
add bmp gray.bmp .bmp

draw='72 72 moveto 200 150 lineto 4 setlinewidth stroke showpage'
# Ghostscript stamps the time of the run into its output, and the PDF's
# length changed with it (2130 or 2132 bytes): a fixed time keeps the
# recorded found list true whenever the corpus is made.
export SOURCE_DATE_EPOCH=1700000000
gs -q -dSAFER -sDEVICE=ps2write -o line.ps -c "$draw"
gs -q -dSAFER -sDEVICE=eps2write -o line.eps -c "$draw"
gs -q -dSAFER -sDEVICE=pdfwrite -o line.pdf -c "$draw"
add ps line.ps .ps
add ps line.eps .eps
add pdf line.pdf .pdf
unset SOURCE_DATE_EPOCH

convert -size 40x30 gradient:green-yellow -depth 8 -compress RLE rle.psd
convert -size 40x30 gradient:green-yellow -depth 8 -compress none raw.psd
convert -size 40x30 gradient:green-yellow -depth 8 large.psb
convert -size 10x7 gradient: -monochrome -depth 1 -compress none mono.psd
for f in rle.psd raw.psd mono.psd; do add psd $f .psd; done
add psd large.psb .psb

convert -size 48x32 gradient:red-green -compress none little.tif
convert -size 48x32 gradient:red-green -define tiff:endian=msb big.tif
convert -size 24x16 gradient: -size 24x16 gradient:blue-red multipage.tif
tiffcp -t -w 16 -l 16 little.tif tiled.tif
tiffcp -r 4 big.tif strips.tif
cp little.tif canon.tif && tiffset -s 271 Canon canon.tif
cp big.tif nikon.tif && tiffset -s 271 "NIKON CORPORATION" nikon.tif
for f in little big multipage tiled strips; do add tiff $f.tif .tif; done
add tiff canon.tif .tif .cr2
add tiff nikon.tif .tif .nef

ff() { ffmpeg -nostdin -v error -y "$@"; }
tone=(-f lavfi -i sine=frequency=440:duration=0.2)
bars=(-f lavfi -i testsrc=size=64x48:duration=0.2:rate=10)
ff "${tone[@]}" tone.wav
ff "${bars[@]}" bars.avi
add riff tone.wav .wav
add riff bars.avi .avi
ff "${tone[@]}" -c:a libvorbis tone.ogg
ff "${tone[@]}" -c:a libopus tone.opus
ff "${bars[@]}" -c:v libtheora bars.ogv
add ogg tone.ogg .ogg
add ogg tone.opus .opus
add ogg bars.ogv .ogv
ff "${bars[@]}" bars.mkv
ff "${bars[@]}" -c:v libvpx bars.webm
# A pipe cannot be rewound, so the Segment keeps its unknown size.
ffmpeg -nostdin -v error "${bars[@]}" -c:v libvpx -f webm pipe:1 > piped.webm
add mkv bars.mkv .mkv
add mkv bars.webm .webm
add mkv piped.webm .webm
ff "${bars[@]}" bars.flv
add flv bars.flv .flv
ff "${tone[@]}" -c:a wmav2 tone.wma
ff "${bars[@]}" -c:v wmv2 bars.wmv
# The detector names every ASF file .asf; the stream type refines it.
add asf tone.wma .asf .wma
add asf bars.wmv .asf .wmv
ff -f lavfi -i testsrc=size=720x576:duration=0.08:rate=25 -c:v mpeg2video frame.mxf
add mxf frame.mxf .mxf

printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\nf 1 3 4\nf 2 3 4\n' > tetrahedron.obj
assimp export tetrahedron.obj tetrahedron.3ds >/dev/null
rm tetrahedron.obj
add a_3ds tetrahedron.3ds .3ds

python3 "$here/craft_corpus.py" "$out"
