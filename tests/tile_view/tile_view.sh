#!/usr/bin/env bash
# Runs the tile view test and grabs the screen when the thumbnails are
# shown, then when the folders and documents are: the test writes
# <name>.ready (the window's rectangle), this script reads the root window
# (ImageMagick's import, as ui/screenshots.sh does), checks that the
# window's area is not black and answers with <name>.taken.
# Usage: tile_view.sh <test exe> <screenshot folder>
set -euo pipefail
exe=$1 out=$2
# wine-run.sh: the test program runs as every other test does (a program
# wine could not start at all gets its one announced try more).
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
mkdir -p "$out"
rm -f "$out"/tile_view.* "$out"/tile_view_files.*
SHOT_DIR=$(winepath -w "$out" 2>/dev/null) "$wine_run" "$exe" --gtest_brief=1 > "$out/tile_view.log" 2>&1 &
pid=$!
failed=0
# One grab per name the test asks for, in its order.
for shot in tile_view tile_view_files; do
  while [ ! -s "$out/$shot.ready" ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done
  [ -s "$out/$shot.ready" ] || break
  /usr/bin/import -silent -window root "$out/$shot.png"
  read -r x y w h < "$out/$shot.ready"
  /usr/bin/convert "$out/$shot.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$shot.png"
  mean=$(/usr/bin/convert "$out/$shot.png" -colorspace Gray -format '%[fx:mean]' info:)
  if awk -v m="$mean" 'BEGIN { exit !(m < 0.1) }'; then
    echo "$shot: the grabbed window is black (mean $mean)"
    failed=1
  fi
  touch "$out/$shot.taken"
done
rc=0
wait $pid || rc=$?
cat "$out/tile_view.log"
for shot in tile_view tile_view_files; do
  [ -s "$out/$shot.png" ] || { echo "no screenshot $shot (the test program ended with $rc)"; exit 1; }
done
[ $rc -eq 0 ] || exit $rc
exit $failed
