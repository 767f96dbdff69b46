#include "carving/end_markers.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
const uint8_t PDF_EOF[] = {'%', '%', 'E', 'O', 'F'};
const uint8_t LINE_FEED_NUL[] = {0x0A, 0x00};
const uint8_t ZIP_END_RECORD[] = {'P', 'K', 0x05, 0x06};

bool matches_at(const marker_pattern& p, const uint8_t* at) { return std::memcmp(at, p.bytes, p.length) == 0; }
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

void find_marker_hits(const marker_pattern& p, const uint8_t* data, uint32_t length, std::vector<uint32_t>* offsets)
{
    offsets->clear();
    if (p.length == 0 || length < p.length) return;
    const uint32_t last = p.length - 1;
    const uint32_t candidates = length - last;  // offsets 0 .. candidates - 1 may begin one
    uint32_t i = 0;
#if defined(__SSE2__)
    // Sixteen candidates at a time: only places whose first and last bytes
    // both match are compared in full, which on any data is rare.
    const __m128i first = _mm_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m128i final = _mm_set1_epi8(static_cast<char>(p.bytes[last]));
    for (; i + 16 <= candidates; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + last));
        uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        while (mask != 0) {
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(mask));
            if (matches_at(p, data + i + bit)) offsets->push_back(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; i < candidates; ++i)
        if (data[i] == p.bytes[0] && data[i + last] == p.bytes[last] && matches_at(p, data + i)) offsets->push_back(i);
}

bool marker_crosses_edge(const marker_pattern& p, const uint8_t* before, uint32_t before_count, const uint8_t* data,
                         uint32_t length)
{
    if (p.length < 2 || before_count == 0) return false;
    uint8_t joined[2 * MAX_MARKER_CARRY];
    const uint32_t keep = before_count < p.length - 1 ? before_count : p.length - 1;
    const uint32_t head = length < p.length - 1 ? length : p.length - 1;
    std::memcpy(joined, before + before_count - keep, keep);
    std::memcpy(joined + keep, data, head);
    for (uint32_t k = 0; k < keep && k + p.length <= keep + head; ++k)
        if (matches_at(p, joined + k)) return true;
    return false;
}
