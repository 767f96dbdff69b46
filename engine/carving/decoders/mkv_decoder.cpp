#include "carving/decoders/mkv_decoder.h"

#include <algorithm>

#include "carving/decoders/byte_order.h"

namespace {
// An EBML variable-length field's length: 1 plus the leading zero bits of its first byte.
uint32_t vint_length(uint8_t first)
{
    uint32_t n = 1;
    for (uint8_t mask = 0x80; mask != 0 && (first & mask) == 0; mask >>= 1) ++n;
    return n;
}

bool is_segment_child(uint32_t id)
{
    switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case 0x1F43B675:  // Cluster
    case 0x1C53BB6B:  // Cues
    case 0x1941A469:  // Attachments
    case 0x1043A770:  // Chapters
    case 0x1254C367:  // Tags
    case 0xEC:        // Void
    case 0xBF:        // CRC-32
        return true;
    default:
        return false;
    }
}
}  // namespace

mkv_decoder::mkv_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length);
}

uint32_t mkv_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    return finished ? 1 : 0;
}

void mkv_decoder::element_complete()
{
    file_end_ = size_;
    // 2 and up only tell that children follow; kept from wrapping over long walks.
    element_index_ = std::min(element_index_ + 1, 3u);
    state_ = field::element_id;
}

void mkv_decoder::fail()
{
    failed = 1;
    finished = 1;
}

void mkv_decoder::end_unknown_size_segment()
{
    size_ = file_end_;
    finished = 1;
    // A Segment without a single whole child is no file worth recovering.
    if (element_index_ == 2) failed = 1;
}

void mkv_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        if (state_ == field::element_data) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            size_ += take;
            remaining_ -= take;
            if (remaining_ == 0) element_complete();
            continue;
        }
        if (buffered_ == 0) {
            field_length_ = vint_length(data[at]);
            // Ids have at most 4 bytes and sizes at most 8.
            if (field_length_ > (state_ == field::element_id ? 4u : 8u)) {
                if (state_ == field::element_id && element_index_ >= 2) end_unknown_size_segment();
                else fail();
                return;
            }
        }
        const uint32_t take = std::min(field_length_ - buffered_, length - at);
        std::copy(data + at, data + at + take, buffer_ + buffered_);
        at += take;
        size_ += take;
        buffered_ += take;
        if (buffered_ < field_length_) continue;
        buffered_ = 0;
        if (state_ == field::element_id) {
            element_id_ = 0;
            for (uint32_t i = 0; i < field_length_; ++i) element_id_ = element_id_ << 8 | buffer_[i];
            // Inside an unknown-size Segment the file ends at the first element
            // that cannot be one of its children.
            if (element_index_ >= 2 && !is_segment_child(element_id_)) {
                end_unknown_size_segment();
                return;
            }
            state_ = field::element_size;
            continue;
        }
        const uint64_t marker = 1ULL << (7 * field_length_);
        uint64_t value = 0;
        for (uint32_t i = 0; i < field_length_; ++i) value = value << 8 | buffer_[i];
        value &= marker - 1;
        const bool unknown = value == marker - 1;
        if (element_index_ == 1 && !unknown) {
            finished = 1;
            if (!checked_add(size_, value, &size_)) failed = 1;
            return;
        }
        if (unknown) {
            // A Segment of unknown size is walked child by child; an unknown
            // size anywhere else leaves no way to find the end.
            if (element_index_ != 1) {
                fail();
                return;
            }
            element_complete();
            continue;
        }
        remaining_ = value;
        state_ = field::element_data;
        if (remaining_ == 0) element_complete();
    }
}

void mkv_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = failed ? std::wstring() : extension_;
}
