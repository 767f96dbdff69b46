#!/usr/bin/env bash
# Runs the test that drives Dravik.exe by hand and takes the screenshots it
# asks for: the test writes <name>.ready (the program window's screen
# rectangle), this script grabs the screen as the X server holds it into
# <name>.png, checks that the window's area is not black, and answers with
# <name>.taken. The grab reads the root window plainly (see tests/ui/screenshots.sh).
# Usage: dravik_e2e.sh <test exe> <output folder>
set -uo pipefail
exe=$1 out=$2
# wine-run.sh: the test program runs as every other test does (a program
# wine could not start at all gets its one announced try more).
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
mkdir -p "$out"
rm -f "$out"/*.ready "$out"/*.taken "$out"/*.png "$out"/*.part
SHOT_DIR=$(winepath -w "$out" 2>/dev/null) "$wine_run" "$exe" > "$out/test.log" 2>&1 &
pid=$!
failed=0
mean_of() {   # picture x y w h: mean brightness of the area, 0 (black) to 1 (white)
  /usr/bin/convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -format '%[fx:mean]' info:
}
# Wine hands a window's pixels to the X server once the program's loop is
# idle, so the screen is grabbed until two grabs in a row agree and the
# window's area is not black (a missing picture), at most 100 times.
grab() {
  local name=$1 x y w h prev="$out/$name.prev.png" diff mean tries=0
  read -r x y w h < "$out/$name.ready"
  /usr/bin/import -silent -window root "$prev"
  while :; do
    /usr/bin/import -silent -window root "$out/$name.png"
    mean=$(mean_of "$out/$name.png" "$x" "$y" "$w" "$h")
    diff=$(/usr/bin/compare -metric AE "$prev" "$out/$name.png" null: 2>&1 || true)
    if [ "$diff" = 0 ] && awk -v m="$mean" 'BEGIN { exit !(m >= 0.1) }'; then break; fi
    if [ $((tries += 1)) -ge 100 ]; then
      echo "$name: the grabbed area ${w}x${h}+${x}+${y} is black or never settled (mean $mean, $diff pixels changed)"
      failed=1
      break
    fi
    mv "$out/$name.png" "$prev"
  done
  rm -f "$prev"
  touch "$out/$name.taken"
}
while kill -0 $pid 2>/dev/null; do
  for ready in "$out"/*.ready; do
    [ -e "$ready" ] || continue
    name=$(basename "$ready" .ready)
    [ -e "$out/$name.taken" ] || grab "$name"
  done
  sleep 0.05
done
wait $pid
rc=$?
cat "$out/test.log"
[ $rc -eq 0 ] || exit $rc
exit $failed
