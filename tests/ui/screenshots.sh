#!/usr/bin/env bash
# Screenshots of every message box and the scan page: the Windows test
# signals each shown window through a file that holds its screen rectangle,
# this script grabs the screen as the X server holds it, checks that the
# window's area is not a black hole and answers.
# The pictures the windows painted themselves (RenderToBitmap, saved as .bmp
# by ui_window_test) become .png beside them.
#
# The grab is a plain read of the root window (ImageMagick's import without
# -descend). `xwd -root` is not used: Wine's windows carry no colormap, so xwd
# reads the screen window by window and reads an owned box that lies inside
# its owner through the owner, whose covered part the server returns black.
# Usage: screenshots.sh <test exe> <output folder> [<list test exe>]
set -euo pipefail
exe=$1 out=$2 list_exe=${3:-}
mkdir -p "$out"
rm -f "$out"/*.ready "$out"/*.taken "$out"/*.png
SHOT_DIR=$(winepath -w "$out" 2>/dev/null) wine "$exe" --gtest_filter='Screenshots.*' > "$out/test.log" 2>&1 &
pid=$!
failed=0
for name in msgbox_kind_3 msgbox_kind_4 msgbox_kind_5 msgbox_kind_6 msgbox_kind_7 msgbox_kind_8 scan_page; do
  for _ in $(seq 1 600); do
    [ -s "$out/$name.ready" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$out/$name.ready" ] || { echo "no window for $name"; cat "$out/test.log"; kill $pid 2>/dev/null; exit 1; }
  /usr/bin/import -silent -window root "$out/$name.png"
  read -r x y w h < "$out/$name.ready"
  # Mean brightness of the window's area, 0 (black) to 1 (white); the boxes
  # and the page are mostly light, a missing picture is black.
  mean=$(/usr/bin/convert "$out/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -colorspace Gray -format '%[fx:mean]' info:)
  if awk -v m="$mean" 'BEGIN { exit !(m < 0.1) }'; then
    echo "$name: the grabbed area ${w}x${h}+${x}+${y} is black (mean $mean)"
    failed=1
  fi
  touch "$out/$name.taken"
done
wait $pid
tail -3 "$out/test.log"
for name in msgbox_kind_3 msgbox_kind_8 scan_page; do
  [ -s "$out/$name.png" ] || { echo "missing $out/$name.png"; exit 1; }
done
# The main window's file list, restored and maximised. The test itself reads
# back each grab and checks that the rows' texts start under their titles.
grab_list_columns() {
  local log="$out/list_columns.log" pid name
  WINEPATH=$(winepath -w "$(dirname "$list_exe")/../bin" 2>/dev/null) SHOT_DIR=$(winepath -w "$out" 2>/dev/null) \
    wine "$list_exe" --gtest_filter='ListColumns.Screenshots*' > "$log" 2>&1 &
  pid=$!
  for name in list_columns_restored list_columns_maximised; do
    for _ in $(seq 1 600); do
      [ -s "$out/$name.ready" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    [ -s "$out/$name.ready" ] || { echo "no window for $name"; cat "$log"; kill $pid 2>/dev/null; return 1; }
    /usr/bin/import -silent -window root "$out/$name.png"
    touch "$out/$name.taken"
  done
  if ! wait $pid; then
    echo "the list's columns do not line up on the screen:"; cat "$log"; return 1
  fi
}
if [ -n "$list_exe" ]; then grab_list_columns || failed=1; fi

for bmp in "$out"/*.bmp; do
  [ -e "$bmp" ] || continue
  /usr/bin/convert "$bmp" "${bmp%.bmp}.painted.png"
done

# Captioned windows the system draws with its own fonts (a dialog of the
# system's controls, a message box, the preview program's dialog), under
# both code pages the programs run with. The Windows side draws each
# Chinese character in every font these windows use and fails where the
# font draws the box it has for missing characters; the grabs of the
# windows are left beside the others for the eye.
for run in 936:zh_CN.UTF-8 1252:C.UTF-8; do
  tag=${run%%:*}
  LC_ALL=${run#*:} SHOT_TAG=$tag SHOT_DIR=$(winepath -w "$out" 2>/dev/null) \
    wine "$exe" --gtest_filter='NativeShots.*' > "$out/native_$tag.log" 2>&1 &
  native=$!
  for window in native_dialog native_msgbox quillet; do
    name=${window}_$tag
    for _ in $(seq 1 600); do
      [ -s "$out/$name.ready" ] && break
      kill -0 $native 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -s "$out/$name.ready" ]; then
      echo "no window for $name"
      failed=1
      break
    fi
    read -r x y w h < "$out/$name.ready"
    /usr/bin/import -silent -window root "$out/screen.png"
    /usr/bin/convert "$out/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$name.png"
    rm -f "$out/screen.png"
    touch "$out/$name.taken"
  done
  if ! wait $native; then
    echo "native windows, code page $tag:"
    grep -E 'draws boxes|Failure|FAILED|no window' "$out/native_$tag.log" || tail -20 "$out/native_$tag.log"
    failed=1
  fi
done
exit $failed
