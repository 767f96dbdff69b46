#!/usr/bin/env bash
# Two empty folders shown to Wine as drives R: and S: (dosdevices links in the
# test prefix); the tests fill them and set their attributes through Wine.
set -euo pipefail
out=$1/recycle_drives
: "${WINEPREFIX:?the wine prefix of the test run}"
rm -rf "$out"
mkdir -p "$out/r" "$out/s" "$WINEPREFIX/dosdevices"
ln -sfn "$out/r" "$WINEPREFIX/dosdevices/r:"
ln -sfn "$out/s" "$WINEPREFIX/dosdevices/s:"
