#!/usr/bin/env bash
# Lists the tests that show a window without holding the ctest lock x_screen:
# runs each such test alone under its own X server and watches the screen for
# windows being mapped (xev from x11-utils). Exits 1 when one shows a window.
# Takes as long as the tests do one after the other; run after a build, and
# not beside scripts/test.sh on the same build folder (they share a wineserver).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$here/build}
source "$here/scripts/wine-env.sh"

if [ "${1:-}" = "--inside-x" ]; then
  prepare_wine_prefix
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  tests=$(cd "$BUILD_DIR" && ctest --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if "x_screen" not in props.get("RESOURCE_LOCK", []) and not t["name"].startswith("fixture_"):
        print(t["name"])')
  found=0
  for t in $tests; do
    maps=$(mktemp)
    xev -root -event substructure >"$maps" &
    watcher=$!
    (cd "$BUILD_DIR" && ctest -R "^$t\$" --timeout 900 >/dev/null 2>&1) || echo "($t failed)"
    sleep 1  # lets xev print the last events the server sent it
    kill "$watcher"; wait "$watcher" 2>/dev/null || true
    if grep -q '^MapNotify' "$maps"; then
      echo "$t shows a window without x_screen"; found=1
    fi
    rm -f "$maps"
  done
  wineserver -k || true
  exit $found
fi

command -v xev >/dev/null || { echo "xev (x11-utils) is needed"; exit 2; }
exec "$here/scripts/with-xvfb.sh" "$0" --inside-x
