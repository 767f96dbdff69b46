# libcurl: the HTTP client of the usage events. Only HTTP and HTTPS over the
# system's TLS (Schannel); every optional library is left out.
build_dep_curl() {
  local ver; ver=$(src_version curl)
  local prefix=$cache/$(key_of curl "$ver")
  if [ ! -f "$prefix/.done" ]; then
    echo "deps: building curl $ver" >&2
    local src; src=$(fetch_source curl)
    rm -rf "$prefix" "$cache/build-curl"
    cmake -S "$src" -B "$cache/build-curl" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
      -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
      -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
      -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF >&2
    cmake --build "$cache/build-curl" -j"$(nproc)" >&2
    cmake --install "$cache/build-curl" >&2
    rm -rf "$cache/build-curl"
    touch "$prefix/.done"
  fi
  echo "$prefix"
}
