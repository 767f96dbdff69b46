# libtiff: TIFF reading of the preview program's picture loader; only the codecs that need no further library besides zlib.
build_dep_libtiff() {
  local ver; ver=$(src_version tiff)
  local prefix=$cache/$(key_of libtiff "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libtiff $ver" >&2
    local src; src=$(fetch_source tiff)
    rm -rf "$prefix" "$cache/build-libtiff"
    cmake -S "$src" -B "$cache/build-libtiff" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -Djpeg=OFF \
      -Dold-jpeg=OFF \
      -Djbig=OFF \
      -Dlerc=OFF \
      -Dlzma=OFF \
      -Dzstd=OFF \
      -Dwebp=OFF \
      -Dlibdeflate=OFF \
      -Dzlib=ON \
      -Dpixarlog=ON \
      -Dtiff-tools=OFF \
      -Dtiff-tests=OFF \
      -Dtiff-contrib=OFF \
      -Dtiff-docs=OFF \
      -Dcxx=OFF \
      >&2
    cmake --build "$cache/build-libtiff" -j"$(nproc)" >&2
    cmake --install "$cache/build-libtiff" >&2
    rm -rf "$cache/build-libtiff"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
