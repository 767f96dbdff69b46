#!/bin/bash
# Pictures of the thumbnail tests, made by ImageMagick: the JPEG the converter
# stand-in writes, and an existing png and tif the worker finds in place.
set -euo pipefail
out=$1/views
rm -rf "$out"
mkdir -p "$out/existing pictures"
convert -size 16x12 xc:'#3060C0' "$out/sample.jpg"
convert -size 16x12 xc:'#C03060' "$out/existing pictures/photo.png"
convert -size 16x12 xc:'#30C060' "$out/existing pictures/scan.tif"
