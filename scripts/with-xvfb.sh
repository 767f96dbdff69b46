#!/usr/bin/env bash
# with-xvfb.sh CMD...: runs CMD with DISPLAY on an X server of its own (one
# screen of 1920x1080x24) and ends the server after it; CMD's exit code is
# this script's. The server takes a free display number itself
# (-displayfd): xvfb-run -a picks the number before starting the server, so
# two runs started at once on one machine can pick the same one and one of
# them ends before anything ran.
set -euo pipefail
dir=$(mktemp -d)
xpid=
cleanup() {
  [ -z "$xpid" ] || { kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; }
  rm -rf "$dir"
}
trap cleanup EXIT
export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
: >"$XAUTHORITY"
# The server takes every cookie of its file whatever display it names; the
# clients look theirs up by number, added once the server has told it.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1920x1080x24 \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
if ! read -r number <"$dir/display"; then
  echo "with-xvfb.sh: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=:$number
"$@"
