# OpenJPEG: JPEG 2000 reading of the preview program's picture loader.
build_dep_openjpeg() {
  local ver; ver=$(src_version openjpeg2)
  local prefix=$cache/$(key_of openjpeg "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building openjpeg $ver" >&2
    local src; src=$(fetch_source openjpeg2)
    rm -rf "$prefix" "$cache/build-openjpeg"
    cmake -S "$src" -B "$cache/build-openjpeg" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DBUILD_CODEC=OFF \
      -DBUILD_TESTING=OFF \
      -DBUILD_DOC=OFF \
      -DBUILD_STATIC_LIBS=ON \
      >&2
    cmake --build "$cache/build-openjpeg" -j"$(nproc)" >&2
    cmake --install "$cache/build-openjpeg" >&2
    rm -rf "$cache/build-openjpeg"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
