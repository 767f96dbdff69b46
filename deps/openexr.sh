# OpenEXR: EXR reading of the preview program's picture loader (on Imath).
build_dep_openexr() {
  local ver; ver=$(src_version openexr)
  local prefix=$cache/$(key_of openexr "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building openexr $ver" >&2
    local src; src=$(fetch_source openexr)
    local imath; imath=$(build_dep_imath)
    rm -rf "$prefix" "$cache/build-openexr"
    cmake -S "$src" -B "$cache/build-openexr" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DImath_DIR="$imath/lib/cmake/Imath" -DOPENEXR_FORCE_INTERNAL_IMATH=OFF \
      -DBUILD_TESTING=OFF -DOPENEXR_BUILD_TOOLS=OFF -DOPENEXR_INSTALL_EXAMPLES=OFF \
      -DOPENEXR_INSTALL_TOOLS=OFF -DOPENEXR_INSTALL_DOCS=OFF \
      >&2
    cmake --build "$cache/build-openexr" -j"$(nproc)" >&2
    cmake --install "$cache/build-openexr" >&2
    rm -rf "$cache/build-openexr"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
