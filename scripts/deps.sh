#!/usr/bin/env bash
# Cross-builds the third-party libraries from Debian's sources into a cache
# folder keyed by their versions; a second run only prints the prefix.
# Usage: scripts/deps.sh   -> prints the prefix to pass as DEPS_PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${DELVER_CACHE:-$HOME/.cache/delver}
mkdir -p "$cache"
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
mingw_ver=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
toolchain=$here/cmake/mingw-w64-x86_64.cmake

# One lock: parallel builds of several checkouts share the cache.
exec 9>"$cache/.lock"
flock 9

# Each library lands in its own prefix <cache>/<name>-<version>-<mingw>;
# all of them are then linked into one prefix that CMake searches.
key_of() { echo "$1-$2-$mingw_ver" | tr -c 'A-Za-z0-9.\n-' '_'; }

ensure_deb_src() {
  grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ ||
    { echo "deps: no deb-src entries; run scripts/setup-debian.sh first" >&2; exit 1; }
}

# fetch_source <package>: unpacks Debian's source package into a work folder, prints it
fetch_source() {
  local pkg=$1 work=$cache/src/$1
  if [ ! -f "$work/.unpacked" ]; then
    ensure_deb_src
    rm -rf "$work"; mkdir -p "$work"
    # The newest version listed can be missing from the mirror; older listed
    # versions are tried in turn.
    local v
    if ! (cd "$work" && apt-get source -qq "$pkg" >&2); then
      for v in $(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/{print $2}' | sort -rVu); do
        rm -rf "$work"; mkdir -p "$work"
        (cd "$work" && apt-get source -qq "$pkg=$v" >&2) && break
      done
    fi
    [ -n "$(find "$work" -mindepth 1 -maxdepth 1 -type d)" ] ||
      { echo "deps: no source of $pkg could be fetched" >&2; exit 1; }
    touch "$work/.unpacked"
  fi
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -1
}

src_version() { apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2; exit}'; }

build_googletest() {
  local ver; ver=$(dpkg-query -W -f='${Version}' googletest)
  local prefix=$cache/$(key_of googletest "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building googletest $ver" >&2
    rm -rf "$prefix" "$cache/build-googletest"
    cmake -S /usr/src/googletest -B "$cache/build-googletest" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
      -DCMAKE_CXX_FLAGS="-static" >&2
    cmake --build "$cache/build-googletest" >&2
    cmake --install "$cache/build-googletest" >&2
    rm -rf "$cache/build-googletest"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}

# Further libraries add a build_<name> function above and a line here.
prefixes=()
prefixes+=("$(build_googletest)")
for f in "$here"/deps/*.sh; do
  [ -e "$f" ] || continue
  # shellcheck source=/dev/null
  source "$f"
done
for fn in $(declare -F | awk '{print $3}' | grep '^build_dep_' | sort); do
  prefixes+=("$($fn)")
done

# Merge the prefixes into one (symlinks, rebuilt when the set changes).
merged=$cache/prefix-$(printf '%s\n' "${prefixes[@]}" | md5sum | cut -c1-12)
if [ ! -d "$merged" ]; then
  tmp=$merged.tmp; rm -rf "$tmp"; mkdir -p "$tmp"
  # every prefix carries its own .done marker, so later links replace earlier ones
  for p in "${prefixes[@]}"; do cp -rs --remove-destination "$p"/. "$tmp"/; done
  mv "$tmp" "$merged"
fi
echo "$merged"
