#include "carving/end_markers.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {
const uint8_t PDF_EOF[] = {'%', '%', 'E', 'O', 'F'};
const uint8_t LINE_FEED_NUL[] = {0x0A, 0x00};
const uint8_t ZIP_END_RECORD[] = {'P', 'K', 0x05, 0x06};

bool matches_at(const marker_pattern& p, const uint8_t* at) { return std::memcmp(at, p.bytes, p.length) == 0; }

// Whether one of the first `count` bytes is b: a marker's few bytes, tested
// inline where a call of the runtime's memchr costs more than the test.
bool among(const uint8_t* bytes, uint32_t count, uint8_t b)
{
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] == b) return true;
    return false;
}
}  // namespace

marker_pattern pattern_of(end_marker kind)
{
    switch (kind) {
    case end_marker::pdf_eof: return {PDF_EOF, sizeof PDF_EOF};
    case end_marker::line_feed_nul: return {LINE_FEED_NUL, sizeof LINE_FEED_NUL};
    case end_marker::zip_end_record: return {ZIP_END_RECORD, sizeof ZIP_END_RECORD};
    case end_marker::none: break;
    }
    return {nullptr, 0};
}

int32_t marker_hits::first_from(uint32_t from) const
{
    const uint32_t* at = std::lower_bound(offsets, offsets + count, from);
    return at == offsets + count ? -1 : static_cast<int32_t>(*at);
}

namespace {

// Only places whose first and last bytes both match the marker's are compared
// in full; on any data that is rare, so the cost is the two byte tests,
// made for 16 or 32 places at a time.
#if defined(__SSE2__)
int32_t next_marker_sse2(const marker_pattern& p, const uint8_t* data, uint32_t candidates, uint32_t i)
{
    const uint32_t last = p.length - 1;
    const __m128i first = _mm_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m128i final = _mm_set1_epi8(static_cast<char>(p.bytes[last]));
    for (; i + 16 <= candidates; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + last));
        uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        for (; mask != 0; mask &= mask - 1) {
            const uint32_t at = i + static_cast<uint32_t>(__builtin_ctz(mask));
            if (matches_at(p, data + at)) return static_cast<int32_t>(at);
        }
    }
    for (; i < candidates; ++i)
        if (data[i] == p.bytes[0] && data[i + last] == p.bytes[last] && matches_at(p, data + i))
            return static_cast<int32_t>(i);
    return -1;
}

__attribute__((target("avx2"))) int32_t next_marker_avx2(const marker_pattern& p, const uint8_t* data,
                                                          uint32_t candidates, uint32_t i)
{
    const uint32_t last = p.length - 1;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m256i final = _mm256_set1_epi8(static_cast<char>(p.bytes[last]));
    if (candidates < 32) return next_marker_sse2(p, data, candidates, i);
    while (i < candidates) {
        // The last block overlaps the one before; places already tested are masked off.
        const uint32_t block = i + 32 <= candidates ? i : candidates - 32;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block + last));
        uint32_t mask = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final))));
        mask &= ~0u << (i - block);
        for (; mask != 0; mask &= mask - 1) {
            const uint32_t at = block + static_cast<uint32_t>(__builtin_ctz(mask));
            if (matches_at(p, data + at)) return static_cast<int32_t>(at);
        }
        i = block + 32;
    }
    return -1;
}

using next_marker_fn = int32_t (*)(const marker_pattern&, const uint8_t*, uint32_t, uint32_t);
// Chosen once: this runs before other constructors may have set up the CPU model.
const next_marker_fn next_marker_impl = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? next_marker_avx2 : next_marker_sse2;
}();
#else
int32_t next_marker_impl(const marker_pattern& p, const uint8_t* data, uint32_t candidates, uint32_t i)
{
    const uint32_t last = p.length - 1;
    for (; i < candidates; ++i)
        if (data[i] == p.bytes[0] && data[i + last] == p.bytes[last] && matches_at(p, data + i))
            return static_cast<int32_t>(i);
    return -1;
}
#endif

// The first occurrence that begins at or after `from` and lies wholly in the chunk, or -1.
int32_t next_marker(const marker_pattern& p, const uint8_t* data, uint32_t length, uint32_t from)
{
    if (p.length == 0 || length < p.length) return -1;
    return next_marker_impl(p, data, length - (p.length - 1), from);
}

}  // namespace

void find_marker_hits(const marker_pattern& p, const uint8_t* data, uint32_t length, std::vector<uint32_t>* offsets)
{
    offsets->clear();
    for (int32_t at = next_marker(p, data, length, 0); at >= 0;
         at = next_marker(p, data, length, static_cast<uint32_t>(at) + 1))
        offsets->push_back(static_cast<uint32_t>(at));
}

bool holds_marker(const marker_pattern& p, const uint8_t* data, uint32_t length)
{
    return next_marker(p, data, length, 0) >= 0;
}

bool marker_crosses_edge(const marker_pattern& p, const uint8_t* before, uint32_t before_count, const uint8_t* data,
                         uint32_t length)
{
    if (p.length < 2 || before_count == 0 || length == 0) return false;
    // An occurrence that crosses the edge ends the bytes before it with one
    // of the marker's bytes but its last, and begins the chunk with one of
    // them but its first: two tests that rule out nearly every chunk, which
    // the frame asks about for every marker that decoders wait for.
    if (!among(p.bytes, p.length - 1, before[before_count - 1]) || !among(p.bytes + 1, p.length - 1, data[0]))
        return false;
    uint8_t joined[2 * MAX_MARKER_CARRY];
    const uint32_t keep = before_count < p.length - 1 ? before_count : p.length - 1;
    const uint32_t head = length < p.length - 1 ? length : p.length - 1;
    std::memcpy(joined, before + before_count - keep, keep);
    std::memcpy(joined + keep, data, head);
    for (uint32_t k = 0; k < keep && k + p.length <= keep + head; ++k) {
        uint32_t same = 0;
        while (same < p.length && joined[k + same] == p.bytes[same]) ++same;
        if (same == p.length) return true;
    }
    return false;
}
