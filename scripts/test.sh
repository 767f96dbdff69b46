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
  # No test is ever run twice to make it pass: scripts/wine-run.sh retries
  # only a process that wine could not start, and says so in the log.
  runs=${REPEAT_RUNS:-1}
  failed_any=$(mktemp)
  for ((run = 1; run <= runs; run++)); do
    [ "$runs" -eq 1 ] || echo "=== run $run of $runs"
    # ctest leaves the list alone when every test passes: one left by an
    # earlier ctest in this build folder is not this run's.
    rm -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
    (cd "$BUILD_DIR" && ctest --output-on-failure --timeout 900 -j"${TEST_JOBS:-$(nproc)}" "$@") || rc=$?
    if [ -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" ]; then
      sed "s/^/run $run: /" "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" >>"$failed_any"
      rm -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
    fi
  done
  if [ "$runs" -gt 1 ]; then
    if [ -s "$failed_any" ]; then
      echo "=== tests that failed in any of $runs runs:"; cat "$failed_any"
    else
      echo "=== every test passed in all $runs runs"
    fi
  fi
  rm -f "$failed_any"
  wineserver -k || true
  exit $rc
fi

# --repeat N: run the whole suite N times and list every test that failed in
# any run (for hunting tests that fail only sometimes).
if [ "${1:-}" = "--repeat" ]; then
  export REPEAT_RUNS=${2:?--repeat needs a count}
  shift 2
fi

"$here/scripts/build.sh"
exec "$here/scripts/with-xvfb.sh" "$0" --inside-x "$@"
