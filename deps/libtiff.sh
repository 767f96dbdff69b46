# libtiff: TIFF reading of the picture loaders, with the codecs that need zlib
# or libjpeg (JPEG-compressed TIFFs, as scanners and cameras write them).
build_dep_libtiff() {
  local ver; ver=$(src_version tiff)
  local jpeg; jpeg=$(build_dep_libjpeg)
  local prefix=$cache/$(key_of libtiff "$ver-jpeg")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libtiff $ver" >&2
    local src; src=$(fetch_source tiff)
    rm -rf "$prefix" "$cache/build-libtiff"
    cmake -S "$src" -B "$cache/build-libtiff" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -Djpeg=ON \
      -Dold-jpeg=ON \
      -DJPEG_INCLUDE_DIR="$jpeg/include" \
      -DJPEG_LIBRARY="$jpeg/lib/libjpeg.a" \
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
    grep -q '^jpeg:BOOL=ON' "$cache/build-libtiff/CMakeCache.txt" ||
      { echo "deps: libtiff found no libjpeg" >&2; exit 1; }
    cmake --build "$cache/build-libtiff" -j"$(nproc)" >&2
    cmake --install "$cache/build-libtiff" >&2
    rm -rf "$cache/build-libtiff"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
