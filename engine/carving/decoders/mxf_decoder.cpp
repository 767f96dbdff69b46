/*
 * Measures an MXF file as a chain of KLV triplets walked across chunks. Each key is buffered, its
 * BER length is decoded byte by byte, and then its value is skipped. walked_ counts the key and
 * length bytes of the current triplet. size_ grows only when a whole triplet ends, so a walk that
 * stops mid-triplet reports the end of the last whole one. A key that differs from UL_PREFIX ends
 * the file without failure; a length past 64 bits or an overflowing total fails.
 */
#include "carving/decoders/mxf_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"

namespace {
const uint8_t UL_PREFIX[4] = {0x06, 0x0E, 0x2B, 0x34};
constexpr uint32_t KEY_SIZE = 16;
constexpr uint32_t MAX_LENGTH_BYTES = 16;
constexpr uint64_t MIN_FAILED_REPORT = 513;
}  // namespace

mxf_decoder::mxf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length);
}

uint32_t mxf_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    return finished ? 1 : 0;
}

void mxf_decoder::fail()
{
    failed = 1;
    finished = 1;
}

void mxf_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        switch (state_) {
        case field::key: {
            const uint32_t take = std::min(KEY_SIZE - buffered_, length - at);
            std::memcpy(key_ + buffered_, data + at, take);
            at += take;
            buffered_ += take;
            // The key is compared as soon as its bytes arrive, so other data after the file ends
            // the walk at once.
            if (std::memcmp(key_, UL_PREFIX, std::min<uint32_t>(buffered_, 4)) != 0) {
                finished = 1;
                return;
            }
            if (buffered_ == KEY_SIZE) {
                buffered_ = 0;
                walked_ = KEY_SIZE;
                state_ = field::length_first;
            }
            break;
        }
        case field::length_first: {
            const uint8_t first = data[at++];
            ++walked_;
            value_length_ = 0;
            // In short form a byte below 0x80 is the length itself, e.g. 0x35 gives 53 value
            // bytes. In long form 0x83 says three length bytes follow, and 0x80 gives an empty
            // value.
            if (first < 0x80) {
                value_length_ = first;
                remaining_ = value_length_;
                state_ = field::value;
                break;
            }
            length_bytes_ = first & 0x7F;
            if (length_bytes_ > MAX_LENGTH_BYTES) {
                fail();
                return;
            }
            buffered_ = 0;
            state_ = length_bytes_ ? field::length_bytes : field::value;
            remaining_ = 0;
            break;
        }
        case field::length_bytes: {
            // Up to 16 length bytes are allowed, but a value past 64 bits cannot be a length.
            if (value_length_ >> 56 != 0) {
                fail();
                return;
            }
            value_length_ = value_length_ << 8 | data[at++];
            ++walked_;
            if (++buffered_ == length_bytes_) {
                buffered_ = 0;
                remaining_ = value_length_;
                state_ = field::value;
            }
            break;
        }
        case field::value: {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            remaining_ -= take;
            break;
        }
        }
        // This is checked after every step, so an empty value closes the triplet with no further
        // byte. For example, 16 key bytes, length byte 0x10 and 16 value bytes add 33.
        if (state_ == field::value && remaining_ == 0) {
            uint64_t end = 0;
            if (!checked_add(walked_, value_length_, &end) || !checked_add(size_, end, &size_)) {
                fail();
                return;
            }
            state_ = field::key;
        }
    }
}

void mxf_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = failed && size_ < MIN_FAILED_REPORT ? std::wstring() : extension_;
}
