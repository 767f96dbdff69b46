/*
 * Finds the end of a drawing by copying the 108 bytes that start at offset 128 and searching the
 * later stream for their next occurrence with KMP. The size is the offset just past that match.
 * consume counts off the first 128 bytes, fills the pattern, and passes every later byte to
 * search. search keeps the last 107 bytes of each chunk, so a match split across chunks is still
 * found. Without a match, the walk stops once more than 2^31 bytes have passed.
 */
#include "carving/decoders/dwg_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/kmp_search.h"

namespace {
constexpr uint32_t PATTERN_OFFSET = 128;
constexpr uint32_t PATTERN_LENGTH = 108;
constexpr uint32_t CARRY_LENGTH = PATTERN_LENGTH - 1;
// Without a second copy of the block the walk gives up here.
constexpr uint64_t SIZE_LIMIT = 2147483648ULL;
}  // namespace

dwg_decoder::dwg_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length);
}

uint32_t dwg_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    return finished ? 1 : 0;
}

void dwg_decoder::consume(const uint8_t* data, uint32_t length)
{
    if (size_ < PATTERN_OFFSET) {
        // The skipped leading bytes still count toward size_.
        const uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(PATTERN_OFFSET - size_, length));
        size_ += skip;
        data += skip;
        length -= skip;
    }
    if (pattern_count_ < PATTERN_LENGTH && length > 0) {
        const uint32_t take = std::min(PATTERN_LENGTH - pattern_count_, length);
        std::memcpy(pattern_ + pattern_count_, data, take);
        pattern_count_ += take;
        size_ += take;
        data += take;
        length -= take;
        // The failure table is built once, when the pattern is full.
        if (pattern_count_ == PATTERN_LENGTH) failure_ = kmp_failure_table(pattern_, PATTERN_LENGTH);
    }
    if (pattern_count_ == PATTERN_LENGTH && length > 0) search(data, length);
}

void dwg_decoder::search(const uint8_t* data, uint32_t length)
{
    if (saved_count_ > 0) {
        // An occurrence that began in the previous chunk ends in this one.
        uint8_t joined[2 * CARRY_LENGTH];
        // head is at most 107 bytes, shorter than the pattern. Any match in joined therefore
        // starts in the saved bytes, and joined never holds more than 214 bytes.
        const uint32_t head = std::min(length, CARRY_LENGTH);
        std::memcpy(joined, saved_, saved_count_);
        std::memcpy(joined + saved_count_, data, head);
        const int32_t at = kmp_search(joined, static_cast<int32_t>(saved_count_ + head), pattern_, PATTERN_LENGTH,
                                      failure_.data());
        if (at >= 0) {
            // size_ counts through the previous chunk, and subtracting saved_count_ gives the
            // offset where joined starts. With size_ 1000, 107 saved bytes and a match at 50, the
            // size is 1051.
            size_ = size_ - saved_count_ + static_cast<uint64_t>(at) + PATTERN_LENGTH;
            finished = 1;
            return;
        }
    }
    const int32_t at = kmp_search(data, static_cast<int32_t>(length), pattern_, PATTERN_LENGTH, failure_.data());
    if (at >= 0) {
        size_ += static_cast<uint64_t>(at) + PATTERN_LENGTH;
        finished = 1;
        return;
    }
    size_ += length;
    // 107 bytes are enough, since a 108-byte match cannot fit wholly inside them.
    if (length >= CARRY_LENGTH) {
        std::memcpy(saved_, data + length - CARRY_LENGTH, CARRY_LENGTH);
        saved_count_ = CARRY_LENGTH;
    } else {
        // For a short chunk, the newest old bytes are kept with it. With 107 saved bytes and a
        // 10-byte chunk, 97 old bytes remain.
        const uint32_t keep_old = std::min(saved_count_, CARRY_LENGTH - length);
        std::memmove(saved_, saved_ + saved_count_ - keep_old, keep_old);
        std::memcpy(saved_ + keep_old, data, length);
        saved_count_ = keep_old + length;
    }
    if (size_ > SIZE_LIMIT) finished = 1;
}

void dwg_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}
