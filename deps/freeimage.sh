# FreeImage: picture loading and type detection of the preview program, on
# the image libraries of the other recipes here. Two local changes:
# - JPEG XR is left out (jxrlib does not build with mingw); a stand-in plugin
#   keeps its place in the plugin list, since format ids follow that order;
# - Debian's hardening of the BMP header check also rejected the V4 and V5
#   headers (108 and 124 bytes) that most programs write; they are accepted
#   again together with the other documented sizes.
build_dep_freeimage() {
  local ver; ver=$(src_version freeimage)
  local recipe=$here/deps/freeimage
  local stamp; stamp=$(cat "$recipe"/* | md5sum | cut -c1-8)
  local prefix=$cache/$(key_of freeimage "$ver-$stamp")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building freeimage $ver" >&2
    local src; src=$(fetch_source freeimage)
    local libs=() d
    for d in libjpeg libpng libtiff libwebp openjpeg imath openexr libraw; do
      libs+=("$("build_dep_$d")")
    done
    local work=$cache/build-freeimage-src
    rm -rf "$prefix" "$work" "$cache/build-freeimage"
    cp -a "$src" "$work"
    sed -i 's/if (bih->biSize != sizeof(BITMAPINFOHEADER)) {/if (bih->biSize != 40 \&\& bih->biSize != 52 \&\& bih->biSize != 56 \&\& bih->biSize != 108 \&\& bih->biSize != 124) {/' \
      "$work/Source/FreeImage/PluginBMP.cpp"
    grep -q 'bih->biSize != 124' "$work/Source/FreeImage/PluginBMP.cpp" ||
      { echo "deps: the BMP header change no longer applies" >&2; exit 1; }
    cmake -S "$recipe" -B "$cache/build-freeimage" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DFREEIMAGE_SOURCE="$work" \
      -DDEP_PREFIXES="$(IFS=';'; echo "${libs[*]}")" >&2
    cmake --build "$cache/build-freeimage" -j"$(nproc)" >&2
    cmake --install "$cache/build-freeimage" >&2
    rm -rf "$cache/build-freeimage" "$work"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
