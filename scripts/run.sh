#!/usr/bin/env bash
# Installs what is needed, builds, and starts the product under wine.
# Disk images are shown as disks when DELVER_DISK_IMAGES lists them
# (Windows paths separated by ';', e.g. 'Z:\tmp\usb.img').
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup-debian.sh"
"$here/scripts/build.sh"
export BUILD_DIR=${BUILD_DIR:-$here/build}
source "$here/scripts/wine-env.sh"
prepare_wine_prefix
if [ -f "$BUILD_DIR/bin/Dravik.exe" ]; then
  export WINEDEBUG
  # The skins' Chinese texts need code page 936.
  export LC_ALL=zh_CN.UTF-8
  if [ -n "${DISPLAY:-}" ]; then
    exec wine "$BUILD_DIR/bin/Dravik.exe" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1920x1080x24" wine "$BUILD_DIR/bin/Dravik.exe" "$@"
fi
echo "Dravik.exe is not built yet; the engine library is at $BUILD_DIR/bin/delver.dll." >&2
exit 1
