# libjpeg-turbo: JPEG reading of the preview program's picture loader (no SIMD: no nasm in the cross toolchain).
build_dep_libjpeg() {
  local ver; ver=$(src_version libjpeg-turbo)
  local prefix=$cache/$(key_of libjpeg "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libjpeg $ver" >&2
    local src; src=$(fetch_source libjpeg-turbo)
    rm -rf "$prefix" "$cache/build-libjpeg"
    cmake -S "$src" -B "$cache/build-libjpeg" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DENABLE_SHARED=OFF \
      -DENABLE_STATIC=ON \
      -DWITH_SIMD=OFF \
      -DWITH_TURBOJPEG=OFF \
      -DWITH_JAVA=OFF \
      >&2
    cmake --build "$cache/build-libjpeg" -j"$(nproc)" >&2
    cmake --install "$cache/build-libjpeg" >&2
    rm -rf "$cache/build-libjpeg"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
