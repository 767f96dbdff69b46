# LibRaw: camera raw files (their embedded previews) for the preview
# program's picture loader. Built through its own mingw makefile.
build_dep_libraw() {
  local ver; ver=$(src_version libraw)
  local prefix=$cache/$(key_of libraw "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libraw $ver" >&2
    local src; src=$(fetch_source libraw)
    local work=$cache/build-libraw
    rm -rf "$prefix" "$work"
    cp -a "$src" "$work"
    make -C "$work" -f Makefile.mingw -j"$(nproc)" lib/libraw.a \
      CC="$cc" CXX="$cxx" CFLAGS="-O2 -I. -w -DLIBRAW_NODLL" >&2
    $triplet-ranlib "$work/lib/libraw.a"
    mkdir -p "$prefix/lib" "$prefix/include/libraw"
    cp "$work/lib/libraw.a" "$prefix/lib/"
    cp "$work"/libraw/*.h "$prefix/include/libraw/"
    rm -rf "$work"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
