#!/usr/bin/env bash
# Screenshots of every message box and the scan page: the Windows test
# signals each shown window through a file, this script grabs the screen with
# xwd (as the X server holds it), converts it with ImageMagick and answers.
# The pictures the windows painted themselves (RenderToBitmap, saved as .bmp
# by ui_window_test) become .png beside them.
# Usage: screenshots.sh <test exe> <output folder>
set -euo pipefail
exe=$1 out=$2
mkdir -p "$out"
rm -f "$out"/*.ready "$out"/*.taken "$out"/*.png
SHOT_DIR=$(winepath -w "$out" 2>/dev/null) wine "$exe" --gtest_filter='Screenshots.*' > "$out/test.log" 2>&1 &
pid=$!
for name in msgbox_kind_3 msgbox_kind_4 msgbox_kind_5 msgbox_kind_6 msgbox_kind_7 msgbox_kind_8 scan_page; do
  for _ in $(seq 1 600); do
    [ -f "$out/$name.ready" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$out/$name.ready" ] || { echo "no window for $name"; cat "$out/test.log"; kill $pid 2>/dev/null; exit 1; }
  xwd -root -silent | /usr/bin/convert xwd:- "$out/$name.png"
  touch "$out/$name.taken"
done
wait $pid
tail -3 "$out/test.log"
for name in msgbox_kind_3 msgbox_kind_8 scan_page; do
  [ -s "$out/$name.png" ] || { echo "missing $out/$name.png"; exit 1; }
done
for bmp in "$out"/*.bmp; do
  [ -e "$bmp" ] || continue
  /usr/bin/convert "$bmp" "${bmp%.bmp}.painted.png"
done
