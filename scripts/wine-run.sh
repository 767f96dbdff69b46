#!/usr/bin/env bash
# ctest's emulator: runs a Windows program under wine. Its output goes through
# a file, because wine's helper processes (services, explorer) inherit the
# output handles and would keep ctest's pipe open long after the test ended.
out=$(mktemp)
wine "$@" >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
