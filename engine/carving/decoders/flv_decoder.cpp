/*
 * Walks an FLV stream tag by tag and counts every accepted byte in size_. After the 9-byte header,
 * whose last four bytes give the offset of the first tag, each round collects a 4-byte
 * previous-tag size with the next type byte, then a 3-byte data size, then skips the tag. The walk
 * stops at the first type other than audio, video or script. At that point, size_ includes the
 * final previous-tag size but not the bad type byte.
 */
#include "carving/decoders/flv_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"

namespace {
constexpr uint32_t HEADER_SIZE = 9;
constexpr uint32_t TAG_AUDIO = 8, TAG_VIDEO = 9, TAG_SCRIPT = 18;
// Stream id (3), timestamp (3) and its extension (1) follow the data size.
constexpr uint32_t TAG_HEADER_REST = 7;
// A broken walk shorter than this is taken for a false signature.
constexpr uint64_t MIN_FAILED_REPORT = 513;
}  // namespace

flv_decoder::flv_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length);
}

uint32_t flv_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    // Returns 1 once finished, so the caller stops feeding.
    return finished ? 1 : 0;
}

void flv_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        if (state_ == field::skip) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            size_ += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = field::previous_size_and_type;
            continue;
        }
        // The header state needs 9 bytes, data_size needs 3, and the previous-size-plus-type group
        // needs 5.
        const uint32_t need = state_ == field::header ? HEADER_SIZE : state_ == field::data_size ? 3 : 5;
        const uint32_t take = std::min(need - buffered_, length - at);
        std::memcpy(buffer_ + buffered_, data + at, take);
        at += take;
        buffered_ += take;
        if (buffered_ < need) continue;
        buffered_ = 0;
        switch (state_) {
        case field::header: {
            size_ += HEADER_SIZE;
            const uint32_t data_offset = read_be32(buffer_ + 5);
            // A first-tag offset inside the header marks the stream as failed.
            if (data_offset < HEADER_SIZE) {
                failed = 1;
                finished = 1;
                return;
            }
            remaining_ = data_offset - HEADER_SIZE;
            state_ = remaining_ ? field::skip : field::previous_size_and_type;
            break;
        }
        case field::previous_size_and_type: {
            size_ += 4;
            const uint8_t type = buffer_[4];
            if (type != TAG_AUDIO && type != TAG_VIDEO && type != TAG_SCRIPT) {
                finished = 1;
                return;
            }
            size_ += 1;
            state_ = field::data_size;
            break;
        }
        case field::data_size:
            size_ += 3;
            // Skips the tag body and the 7 header bytes after the size. A data size of 256 skips
            // 263 bytes.
            remaining_ = ((static_cast<uint64_t>(buffer_[0]) << 16) | (buffer_[1] << 8) | buffer_[2]) + TAG_HEADER_REST;
            state_ = field::skip;
            break;
        case field::skip:
            break;
        }
    }
}

void flv_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    // A failed walk keeps its extension only once it reaches 513 bytes.
    result->extension = failed && size_ < MIN_FAILED_REPORT ? std::wstring() : extension_;
}
