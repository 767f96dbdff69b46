// libFuzzer target: the input's first byte picks a chunk size, the rest runs
// through the carving frame (detector, every decoder, DEFLATE walker) as one
// pass starting at offset 0. Odd chunk sizes stress every carried state.
#include <cstddef>
#include <cstdint>

#include "carving/file_type_parse.h"

namespace {
void ignore_carve(carve_result*, std::wstring*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const uint32_t steps[] = {1, 3, 17, 512, 4096};
    const uint32_t step = steps[data[0] % 5];
    file_type_parse_context context;
    context.callback = ignore_carve;
    for (size_t at = 1; at < size; at += step) {
        size_t left = size - at;
        file_type_parse(&context, data + at, static_cast<uint32_t>(left < step ? left : step));
    }
    clear_file_type_parse_decoders(&context);
    return 0;
}
