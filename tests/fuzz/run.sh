#!/usr/bin/env bash
# Builds the native fuzz targets of the disk-structure parsers with clang
# (libFuzzer, ASan, UBSan) and runs each for a short time on seeds made by the
# real formatting tools. Usage: tests/fuzz/run.sh [seconds per target, default 60] [target...]
# Output (binaries, corpora, crash inputs) goes to build/fuzz/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
engine="$root/engine"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(volume_fuzz scan_fuzz records_fuzz log_fuzz)
out="$root/build/fuzz"
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -include "$here/shim/native_prelude.h" -I"$here/shim" -I"$engine")
support=("$here/fuzz_device.cpp" "$engine/util/engine_util.cpp" "$engine/util/file_names.cpp" "$engine/found/scan_state.cpp")
fat=("$engine"/fat/fat_{table,dir,scan}.cpp "$engine"/fat/exfat_{dir,scan}.cpp "$engine/recycle/recycle_bin.cpp")
ntfs=("$engine"/ntfs/ntfs_{scan,mft,record,recycle,log,stream}.cpp)
carving=("$engine"/carving/*.cpp "$engine"/carving/decoders/*.cpp)

build() {
    local name=$1; shift
    [ "$out/$name" -nt "$here/$name.cpp" ] && [ -z "${FUZZ_REBUILD:-}" ] && \
        ! find "$engine" "$here" -newer "$out/$name" -name '*.[ch]*' | grep -q . && return
    echo "building $name"
    clang++-14 "${flags[@]}" "$here/$name.cpp" "$@" "${support[@]}" -o "$out/$name"
}
build volume_fuzz "$engine/volume/partition_table.cpp" "$engine/volume/boot_sector.cpp"
build scan_fuzz "${fat[@]}" "${ntfs[@]}" "$engine/volume/boot_sector.cpp"
build records_fuzz "${fat[@]}" "${ntfs[@]}" "$engine"/fat/{fat_deep_scan,deep_placement,layout_vote}.cpp \
    "$engine/ntfs/ntfs_deep_finder.cpp" "$engine/volume/boot_sector.cpp" "${carving[@]}"

build log_fuzz "$engine"/ntfs/ntfs_{log,record}.cpp

"$here/make_seeds.sh" "$out/seeds"
for target in "${targets[@]}"; do
    corpus="$out/corpus/$target"
    mkdir -p "$corpus" "$out/crashes/$target"
    # The log replay's checks are sums compared with lengths: comparison
    # operands guide the log target towards the sizes that pass them.
    extra=()
    [ "$target" != log_fuzz ] || extra=(-use_value_profile=1)
    echo "running $target for ${seconds}s"
    "$out/$target" "$corpus" "$out/seeds/$target" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$out/crashes/$target/" -print_final_stats=1 "${extra[@]}" 2>&1 | tail -n 4
done
