#include "carving/decoders/pdf_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/kmp_search.h"

namespace {
const uint8_t EOF_MARKER[5] = {'%', '%', 'E', 'O', 'F'};
const int32_t EOF_MARKER_FAILURE[5] = {0, 1, 0, 0, 0};
constexpr uint32_t MARKER_LENGTH = 5;
// Bytes such as CR LF may sit between the marker and the NUL that ends the file.
constexpr uint32_t MAX_BYTES_AFTER_MARKER = 2;
}  // namespace

pdf_decoder::pdf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length, nullptr);
}

uint32_t pdf_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length, nullptr);
    return finished ? 1 : 0;
}

uint32_t pdf_decoder::feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits)
{
    if (!finished) consume(data, length, &hits);
    return finished ? 1 : 0;
}

// Between markers a chunk only adds its length and leaves its last bytes;
// with a marker's end still undecided the next chunk's first bytes matter.
end_marker pdf_decoder::waiting_for() const
{
    return finished || marker_pending_ ? end_marker::none : end_marker::pdf_eof;
}

void pdf_decoder::skip_to(uint64_t position, const uint8_t* before)
{
    size_ = position - start_;
    std::memcpy(tail_, before + MAX_MARKER_CARRY - (MARKER_LENGTH - 1), MARKER_LENGTH - 1);
    tail_count_ = MARKER_LENGTH - 1;
}

bool pdf_decoder::check_marker_end(const uint8_t* data, uint32_t length, uint32_t after)
{
    for (uint32_t i = after; bytes_after_marker_ <= MAX_BYTES_AFTER_MARKER; ++i, ++bytes_after_marker_) {
        if (i == length) {
            // The marker's end lies in the next chunk: remember what came after it.
            marker_pending_ = true;
            keep_tail(data, length, after);
            size_ += length;
            return true;
        }
        if (data[i] == 0x00) {
            size_ += i;
            finished = 1;
            return true;
        }
    }
    marker_pending_ = false;
    return false;
}

void pdf_decoder::keep_tail(const uint8_t* data, uint32_t length, uint32_t from)
{
    const uint32_t rest = length - from;
    if (rest >= 4) {
        std::memcpy(tail_, data + length - 4, 4);
        tail_count_ = 4;
        return;
    }
    // Fewer than four new bytes: keep the newest of the old ones in front of them.
    const uint32_t keep_old = std::min(tail_count_, 4 - rest);
    std::memmove(tail_, tail_ + tail_count_ - keep_old, keep_old);
    std::memcpy(tail_ + keep_old, data + from, rest);
    tail_count_ = keep_old + rest;
}

void pdf_decoder::consume(const uint8_t* data, uint32_t length, const marker_hits* hits)
{
    if (length == 0) return;
    uint32_t from = 0;
    if (marker_pending_) {
        if (check_marker_end(data, length, 0)) return;
    }
    if (tail_count_ > 0) {
        // A marker split over the chunk edge.
        uint8_t joined[8];
        const uint32_t head = std::min<uint32_t>(length, MARKER_LENGTH - 1);
        std::memcpy(joined, tail_, tail_count_);
        std::memcpy(joined + tail_count_, data, head);
        const int32_t at = kmp_search(joined, static_cast<int32_t>(tail_count_ + head), EOF_MARKER, MARKER_LENGTH,
                                      EOF_MARKER_FAILURE);
        if (at >= 0) {
            from = static_cast<uint32_t>(at) + MARKER_LENGTH - tail_count_;
            tail_count_ = 0;
            bytes_after_marker_ = 0;
            if (check_marker_end(data, length, from)) return;
        }
    }
    for (;;) {
        const int32_t at = hits ? hits->first_from(from)
                                : kmp_search(data + from, static_cast<int32_t>(length - from), EOF_MARKER,
                                             MARKER_LENGTH, EOF_MARKER_FAILURE);
        if (at < 0) break;
        from = (hits ? 0 : from) + static_cast<uint32_t>(at) + MARKER_LENGTH;
        tail_count_ = 0;
        bytes_after_marker_ = 0;
        if (check_marker_end(data, length, from)) return;
    }
    keep_tail(data, length, from);
    size_ += length;
}

void pdf_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}
