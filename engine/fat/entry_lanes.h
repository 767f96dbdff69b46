#pragma once
// A byte test of the 16 directory entries of a 512-byte block at once, for
// the deep pass's survey: it asks of every sector whether any of its entries
// could count for the FAT or exFAT detectors, and almost no sector of other
// data has one that passes the first byte tests. Entries that pass are then
// tested one by one, exactly as before, so the answers stay the same.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>   // SSE2, which every x64 processor has

constexpr uint32_t ENTRY_BLOCK = 512;   // bytes whose entries one mask covers
constexpr uint32_t ENTRY_BITS = 0x55555555u;   // the bit of each entry in a mask (2k for entry k)

namespace entry_lanes_detail {

inline uint16_t word_at(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The words at `offset` of 8 entries from `first`, one to a 16-bit lane.
inline __m128i gather8(const uint8_t* first)
{
    __m128i v = _mm_cvtsi32_si128(word_at(first));
    v = _mm_insert_epi16(v, word_at(first + 32), 1);
    v = _mm_insert_epi16(v, word_at(first + 64), 2);
    v = _mm_insert_epi16(v, word_at(first + 96), 3);
    v = _mm_insert_epi16(v, word_at(first + 128), 4);
    v = _mm_insert_epi16(v, word_at(first + 160), 5);
    v = _mm_insert_epi16(v, word_at(first + 192), 6);
    v = _mm_insert_epi16(v, word_at(first + 224), 7);
    return v;
}

}  // namespace entry_lanes_detail

// For each entry k of the 16 in the block, the 16-bit word at byte `offset`
// of it (bytes `offset` and `offset` + 1), with the bits of `keep` kept:
// bit 2k of the result says whether its first byte equals that of `want`,
// bit 2k + 1 whether its second byte does. offset + 1 < 32.
inline uint32_t entry_bytes_equal(const uint8_t* block, uint32_t offset, uint16_t keep, uint16_t want)
{
    using namespace entry_lanes_detail;
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(keep));
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>(want));
    const __m128i low = _mm_cmpeq_epi8(_mm_and_si128(gather8(block + offset), k), w);
    const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(gather8(block + 256 + offset), k), w);
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
}

// Whether `test(pos)` holds for an entry of the `length` bytes: in each whole
// 512-byte block only at the entries `lanes(block)` lets through (bit 2k for
// entry k), past the last whole block at every entry. `test` is the exact
// test, so the answer is that of testing every entry.
template <typename Lanes, typename Test>
inline bool any_entry(const uint8_t* bytes, uint32_t length, Lanes lanes, Test test)
{
    uint32_t pos = 0;
    for (; length - pos >= ENTRY_BLOCK; pos += ENTRY_BLOCK)
        for (uint32_t bits = lanes(bytes + pos); bits != 0; bits &= bits - 1)
            if (test(pos + 16 * static_cast<uint32_t>(__builtin_ctz(bits))))
                return true;
    for (; pos + 32 <= length; pos += 32)
        if (test(pos))
            return true;
    return false;
}
