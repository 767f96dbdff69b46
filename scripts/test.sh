#!/usr/bin/env bash
# Builds everything and runs every test under wine inside one X server with
# one wineserver. Arguments go to ctest (e.g. -R ntfs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$here/build}
source "$here/scripts/wine-env.sh"

if [ "${1:-}" = "--inside-x" ]; then
  shift
  prepare_wine_prefix
  wineserver -p
  # start wine's services now, away from the output pipes of the tests
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  rc=0
  # A test process that wine fails to start gets one more try; a test that
  # fails on its own merits fails twice and stays red.
  (cd "$BUILD_DIR" && ctest --output-on-failure --timeout 900 --repeat until-pass:2 -j"${TEST_JOBS:-$(nproc)}" "$@") || rc=$?
  wineserver -k || true
  exit $rc
fi

"$here/scripts/build.sh"
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside-x "$@"
