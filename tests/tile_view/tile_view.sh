#!/usr/bin/env bash
# Runs the tile view test and grabs the screen when the thumbnails are
# shown: the test writes tile_view.ready (the window's rectangle), this
# script reads the root window (ImageMagick's import, as ui/screenshots.sh
# does), checks that the window's area is not black and answers with
# tile_view.taken.
# Usage: tile_view.sh <test exe> <screenshot folder>
set -euo pipefail
exe=$1 out=$2
# wine-run.sh: the test program runs as every other test does (a program
# wine could not start at all gets its one announced try more).
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
mkdir -p "$out"
rm -f "$out"/tile_view.*
SHOT_DIR=$(winepath -w "$out" 2>/dev/null) "$wine_run" "$exe" --gtest_brief=1 > "$out/tile_view.log" 2>&1 &
pid=$!
while [ ! -s "$out/tile_view.ready" ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done
failed=0
if [ -s "$out/tile_view.ready" ]; then
  /usr/bin/import -silent -window root "$out/tile_view.png"
  read -r x y w h < "$out/tile_view.ready"
  /usr/bin/convert "$out/tile_view.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/tile_view.png"
  mean=$(/usr/bin/convert "$out/tile_view.png" -colorspace Gray -format '%[fx:mean]' info:)
  if awk -v m="$mean" 'BEGIN { exit !(m < 0.1) }'; then
    echo "tile_view: the grabbed window is black (mean $mean)"
    failed=1
  fi
  touch "$out/tile_view.taken"
fi
rc=0
wait $pid || rc=$?
cat "$out/tile_view.log"
[ -s "$out/tile_view.png" ] || { echo "no screenshot (the test program ended with $rc)"; exit 1; }
[ $rc -eq 0 ] || exit $rc
exit $failed
