# Imath: half floats and vectors that OpenEXR needs.
build_dep_imath() {
  local ver; ver=$(src_version imath)
  local prefix=$cache/$(key_of imath "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building imath $ver" >&2
    local src; src=$(fetch_source imath)
    rm -rf "$prefix" "$cache/build-imath"
    cmake -S "$src" -B "$cache/build-imath" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DBUILD_TESTING=OFF \
      -DPYTHON=OFF \
      >&2
    cmake --build "$cache/build-imath" -j"$(nproc)" >&2
    cmake --install "$cache/build-imath" >&2
    rm -rf "$cache/build-imath"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
