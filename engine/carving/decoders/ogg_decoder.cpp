/*
 * Measures an Ogg stream page by page over successive chunks. The 27-byte header is buffered, and
 * its last byte gives the segment count. The segment table is buffered behind it, and the sum of
 * the table's values is the body length to skip. size_ grows field by field. The walk finishes,
 * never failing, at the first page header that does not begin with the capture pattern.
 */
#include "carving/decoders/ogg_decoder.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t PAGE_HEADER_SIZE = 27;
const uint8_t CAPTURE_PATTERN[4] = {'O', 'g', 'g', 'S'};
}  // namespace

OggS_decoder::OggS_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length);
}

uint32_t OggS_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    return finished ? 1 : 0;
}

void OggS_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        switch (state_) {
        case field::page_header: {
            const uint32_t take = std::min(PAGE_HEADER_SIZE - buffered_, length - at);
            std::memcpy(header_ + buffered_, data + at, take);
            at += take;
            buffered_ += take;
            // Checked as soon as the bytes arrive, so a file followed by other
            // data ends at once.
            const uint32_t check = std::min<uint32_t>(buffered_, 4);
            if (std::memcmp(header_, CAPTURE_PATTERN, check) != 0) {
                finished = 1;
                return;
            }
            if (buffered_ == PAGE_HEADER_SIZE) {
                size_ += PAGE_HEADER_SIZE;
                // Byte 26 is the number of segments, 0 to 255, which is why header_ has room for
                // 255 table bytes.
                remaining_ = header_[26];
                buffered_ = 0;
                state_ = field::segment_table;
            }
            break;
        }
        case field::segment_table: {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            std::memcpy(header_ + PAGE_HEADER_SIZE + buffered_, data + at, take);
            at += take;
            buffered_ += take;
            size_ += take;
            remaining_ -= take;
            if (remaining_ == 0) {
                uint64_t body = 0;
                // Each lacing value adds 0 to 255 bytes, so 255, 255, 10 give a 520-byte body.
                for (uint32_t i = 0; i < buffered_; ++i) body += header_[PAGE_HEADER_SIZE + i];
                remaining_ = body;
                buffered_ = 0;
                state_ = field::body;
            }
            break;
        }
        case field::body: {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            size_ += take;
            remaining_ -= take;
            break;
        }
        }
        // A page with no body bytes goes straight back to the next header in the same step.
        if (state_ == field::body && remaining_ == 0) state_ = field::page_header;
    }
}

void OggS_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}
