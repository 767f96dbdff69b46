# libheif: HEIC reading of the picture converter, with libde265 built in as
# its HEVC decoder (no plug-in loading, no encoders, no AVIF codecs).
build_dep_libheif() {
  local ver; ver=$(src_version libheif)
  local de265; de265=$(build_dep_libde265)
  local prefix=$cache/$(key_of libheif "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building libheif $ver" >&2
    local src; src=$(fetch_source libheif)
    rm -rf "$prefix" "$cache/build-libheif"
    cmake -S "$src" -B "$cache/build-libheif" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DBUILD_TESTING=OFF \
      -DENABLE_PLUGIN_LOADING=OFF \
      -DWITH_EXAMPLES=OFF \
      -DWITH_GDK_PIXBUF=OFF \
      -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF \
      -DLIBDE265_INCLUDE_DIR="$de265/include" \
      -DLIBDE265_LIBRARY="$de265/lib/libde265.a" \
      -DWITH_X265=OFF -DWITH_DAV1D=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF \
      -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
      >&2
    # Without its decoder libheif would build and read no HEIC at all.
    grep -q '^FIND_PACKAGE_MESSAGE_DETAILS_LIBDE265:' "$cache/build-libheif/CMakeCache.txt" ||
      { echo "deps: libheif found no libde265" >&2; exit 1; }
    cmake --build "$cache/build-libheif" -j"$(nproc)" >&2
    cmake --install "$cache/build-libheif" >&2
    rm -rf "$cache/build-libheif"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
