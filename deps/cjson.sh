# cJSON: builds the JSON bodies of usage events.
build_dep_cjson() {
  local ver; ver=$(src_version cjson)
  local prefix=$cache/$(key_of cjson "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building cjson $ver" >&2
    local src; src=$(fetch_source cjson)
    rm -rf "$prefix" "$cache/build-cjson"
    cmake -S "$src" -B "$cache/build-cjson" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF \
      -DENABLE_CUSTOM_COMPILER_FLAGS=OFF >&2
    cmake --build "$cache/build-cjson" >&2
    cmake --install "$cache/build-cjson" >&2
    rm -rf "$cache/build-cjson"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
