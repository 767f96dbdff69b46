#!/usr/bin/env bash
# ctest's emulator: runs a Windows program under wine. Its output goes through
# a file, because wine's helper processes (services, explorer) inherit the
# output handles and would keep ctest's pipe open long after the test ended.
#
# Wine now and then fails to start a process at all (the loader or the
# wineserver connection gives up before the program's first instruction).
# Only that case gets one more try, announced in the log; a program that ran
# and failed, or crashed, is reported as it is.
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# True when the output shows that wine never got the program running: nothing
# but wine's own start-up complaints (or nothing at all) and a failing code.
wine_did_not_start() {
  local rc=$1 file=$2
  [ "$rc" -ne 0 ] || return 1
  # a crash inside the program is the program's fault
  grep -q 'Unhandled \(exception\|page fault\)\|backtrace:' "$file" && return 1
  # any line that is not wine's own means the program ran
  grep -qv '^\(wine\(server\)\?: \|wine client error\|[0-9a-f]\{4\}:\(err\|fixme\):\)\|^[[:space:]]*$' "$file" && return 1
  return 0
}

wine "$@" >"$out" 2>&1
rc=$?
if wine_did_not_start "$rc" "$out"; then
  echo "wine-run: wine could not start '$1' (exit code $rc, output follows); trying once more"
  cat "$out"
  wine "$@" >"$out" 2>&1
  rc=$?
fi
cat "$out"
exit $rc
