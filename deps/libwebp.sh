# libwebp: WebP reading of the preview program's picture loader (with mux and demux, which the loader uses).
build_dep_libwebp() {
  local ver; ver=$(src_version libwebp)
  local prefix=$cache/$(key_of libwebp "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libwebp $ver" >&2
    local src; src=$(fetch_source libwebp)
    rm -rf "$prefix" "$cache/build-libwebp"
    cmake -S "$src" -B "$cache/build-libwebp" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DWEBP_BUILD_ANIM_UTILS=OFF \
      -DWEBP_BUILD_CWEBP=OFF \
      -DWEBP_BUILD_DWEBP=OFF \
      -DWEBP_BUILD_GIF2WEBP=OFF \
      -DWEBP_BUILD_IMG2WEBP=OFF \
      -DWEBP_BUILD_VWEBP=OFF \
      -DWEBP_BUILD_WEBPINFO=OFF \
      -DWEBP_BUILD_WEBPMUX=OFF \
      -DWEBP_BUILD_EXTRAS=OFF \
      -DWEBP_BUILD_LIBWEBPMUX=ON \
      >&2
    cmake --build "$cache/build-libwebp" -j"$(nproc)" >&2
    cmake --install "$cache/build-libwebp" >&2
    rm -rf "$cache/build-libwebp"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
