# libde265: the HEVC decoder under libheif (the decoder library only).
build_dep_libde265() {
  local ver; ver=$(src_version libde265)
  local prefix=$cache/$(key_of libde265 "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libde265 $ver" >&2
    local src; src=$(fetch_source libde265)
    rm -rf "$prefix" "$cache/build-libde265"
    cmake -S "$src" -B "$cache/build-libde265" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DENABLE_SDL=OFF \
      -DENABLE_DECODER=OFF \
      -DENABLE_ENCODER=OFF \
      >&2
    cmake --build "$cache/build-libde265" -j"$(nproc)" >&2
    cmake --install "$cache/build-libde265" >&2
    rm -rf "$cache/build-libde265"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
