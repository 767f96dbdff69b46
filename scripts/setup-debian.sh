#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages=(
  # cross compilers (posix threads), build tools
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  cmake ninja-build googletest dpkg-dev libz-mingw-w64-dev python3
  # running Windows programs and windows
  wine64 wine xvfb xauth fonts-wqy-microhei x11-apps x11-utils locales
  # Wine's own fonts: its symbol font draws the caption buttons of native windows
  fonts-wine
  # fixture tools and independent readers
  fdisk gdisk ntfs-3g dosfstools mtools exfatprogs exfat-fuse sleuthkit imagemagick ffmpeg zip unzip gzip
  ghostscript libtiff-tools assimp-utils exiv2
  # the peer carver of the carving benchmark
  testdisk
  # native fuzzing of the disk-structure parsers (tests/fuzz/run.sh), its coverage (coverage.sh)
  clang-14 libclang-rt-14-dev llvm-14
)
# Third-party libraries are cross-built from Debian's source packages.
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  need_update=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The programs run with the Chinese code page (LC_ALL=zh_CN.UTF-8); without
# that Unix locale Wine cannot put Chinese file names (a recovered "C盘"
# folder) on the Unix side.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  $SUDO sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN\.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
