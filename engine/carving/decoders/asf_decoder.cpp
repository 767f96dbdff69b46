/*
 * Finds an ASF file's size and kind by walking the objects inside its Header Object. The
 * constructor skips the Header Object's own 30-byte prefix, and consume then cycles through
 * states: collect a 24-byte object header, collect the needed body fields, and skip the rest.
 * object_header_complete picks the next state from the header's GUID. The walk stops once both the
 * File Properties File Size and the first Stream Properties type have been read, or at an object
 * too small for its kind.
 */
#include "carving/decoders/asf_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"

namespace {
constexpr uint32_t HEADER_OBJECT_PREFIX = 30;   // GUID, size, object count, two reserved bytes
constexpr uint32_t OBJECT_HEADER_SIZE = 24;     // GUID and 64-bit size

// GUIDs in their on-disk byte order (first three groups little-endian).
const uint8_t FILE_PROPERTIES_GUID[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t STREAM_PROPERTIES_GUID[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t AUDIO_MEDIA_GUID[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t VIDEO_MEDIA_GUID[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

constexpr uint64_t FILE_PROPERTIES_MIN = 48;    // header and the fields up to File Size
constexpr uint64_t STREAM_PROPERTIES_MIN = 40;  // header and the stream type GUID
constexpr uint32_t FILE_SIZE_OFFSET = 16;       // in the File Properties body
}  // namespace

asf_decoder::asf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    // At least one byte must follow the prefix, or there is no child object to walk.
    if (length <= HEADER_OBJECT_PREFIX) {
        finished = 1;
        return;
    }
    // Starts at the first child object header, not at the Header Object's GUID.
    consume(data + HEADER_OBJECT_PREFIX, length - HEADER_OBJECT_PREFIX);
}

uint32_t asf_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length);
    // Returns 1 once finished, so the caller stops feeding.
    return finished ? 1 : 0;
}

void asf_decoder::object_header_complete()
{
    // The 64-bit size at offset 16 counts the object's own 24-byte header.
    const uint64_t object_size = read_le64(buffer_ + 16);
    if (std::memcmp(buffer_, FILE_PROPERTIES_GUID, 16) == 0) {
        if (object_size < FILE_PROPERTIES_MIN) {
            finished = 1;
            return;
        }
        // remaining_ counts body bytes. 48 is the 24-byte header plus the 24 body bytes collected,
        // so the subtraction in consume cannot go below zero. For an object of size 104,
        // remaining_ is 80: 24 bytes are collected and 56 are skipped.
        remaining_ = object_size - OBJECT_HEADER_SIZE;
        state_ = field::file_properties;
    } else if (std::memcmp(buffer_, STREAM_PROPERTIES_GUID, 16) == 0) {
        if (object_size < STREAM_PROPERTIES_MIN) {
            finished = 1;
            return;
        }
        // 40 is the 24-byte header plus the 16-byte stream type GUID that is collected.
        remaining_ = object_size - OBJECT_HEADER_SIZE;
        state_ = field::stream_type;
    } else {
        if (object_size < OBJECT_HEADER_SIZE) {
            finished = 1;
            return;
        }
        remaining_ = object_size - OBJECT_HEADER_SIZE;
        // An object of exactly 24 bytes has no body, so the next object header follows at once.
        state_ = remaining_ ? field::skip : field::object_header;
    }
}

void asf_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        if (state_ == field::skip) {
            // The minimum is bounded by length - at, so the cast to 32 bits keeps its value.
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = field::object_header;
            continue;
        }
        // The header state needs 24 bytes. File Properties needs 24 bytes of body, because File
        // Size ends at 16 + 8. The stream type needs its 16-byte GUID.
        const uint32_t need = state_ == field::object_header ? OBJECT_HEADER_SIZE
                              : state_ == field::file_properties ? 24
                                                                 : 16;
        const uint32_t take = std::min(need - buffered_, length - at);
        std::memcpy(buffer_ + buffered_, data + at, take);
        at += take;
        buffered_ += take;
        if (buffered_ < need) continue;
        buffered_ = 0;
        if (state_ == field::object_header) {
            object_header_complete();
            continue;
        }
        if (state_ == field::file_properties) {
            size_ = read_le64(buffer_ + FILE_SIZE_OFFSET);
            file_properties_seen_ = true;
        } else {
            // Other stream types leave the extension as it was given.
            if (std::memcmp(buffer_, AUDIO_MEDIA_GUID, 16) == 0) extension_ = L".wma";
            else if (std::memcmp(buffer_, VIDEO_MEDIA_GUID, 16) == 0) extension_ = L".wmv";
            stream_seen_ = true;
        }
        // Until both are known, the walk goes on to later objects.
        if (file_properties_seen_ && stream_seen_) {
            finished = 1;
            return;
        }
        // remaining_ drops by the bytes just collected; the rest of the body is skipped.
        remaining_ -= need;
        state_ = remaining_ ? field::skip : field::object_header;
    }
}

void asf_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}
