# pugixml: the XML parser of the skins (ui/ builder).
build_dep_pugixml() {
  local ver; ver=$(src_version pugixml)
  local prefix=$cache/$(key_of pugixml "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building pugixml $ver" >&2
    local src; src=$(fetch_source pugixml)
    rm -rf "$prefix" "$cache/build-pugixml"
    cmake -S "$src" -B "$cache/build-pugixml" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DPUGIXML_BUILD_TESTS=OFF -DPUGIXML_WCHAR_MODE=ON >&2
    cmake --build "$cache/build-pugixml" >&2
    cmake --install "$cache/build-pugixml" >&2
    rm -rf "$cache/build-pugixml"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
