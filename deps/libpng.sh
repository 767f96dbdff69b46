# libpng: PNG reading of the preview program's picture loader (zlib from libz-mingw-w64-dev).
build_dep_libpng() {
  local ver; ver=$(src_version libpng1.6)
  local prefix=$cache/$(key_of libpng "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libpng $ver" >&2
    local src; src=$(fetch_source libpng1.6)
    rm -rf "$prefix" "$cache/build-libpng"
    cmake -S "$src" -B "$cache/build-libpng" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DPNG_SHARED=OFF \
      -DPNG_STATIC=ON \
      -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF \
      -DPNG_BUILD_ZLIB=OFF \
      >&2
    cmake --build "$cache/build-libpng" -j"$(nproc)" >&2
    cmake --install "$cache/build-libpng" >&2
    rm -rf "$cache/build-libpng"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
