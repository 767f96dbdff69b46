/*
 * Measures a JPEG with a state machine walked over each chunk. It reads marker bytes, a two-byte
 * segment length and the skipped segment body, and after SOS it scans entropy-coded data for FF
 * D9. size counts the two SOI bytes from the start and every byte consumed after them. After EOI
 * two more bytes are read: FF D8 starts another image in the same file, and anything else ends it.
 */
#include "carving/decoders/jpg_decoder.h"

#include <cstring>

namespace {

enum : uint32_t {
    MARKER = 0,
    SEGMENT_LENGTH = 1,
    SEGMENT_BODY = 2,
    ENTROPY_DATA = 3,
    FF_AT_CHUNK_END = 4,
    AFTER_EOI = 5,
};

}  // namespace

jpg_decoder::jpg_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start(start), extension(extension)
{
    // The first two bytes are the SOI already counted in size.
    if (length > 2) walk(data + 2, length - 2);
}

uint32_t jpg_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) walk(data, length);
    return finished;
}

void jpg_decoder::walk(const uint8_t* data, uint32_t length)
{
    uint32_t i = 0;
    while (i < length && !finished) {
        switch (state) {
        case MARKER:
            marker[marker_count++] = data[i++];
            ++size;
            if (marker_count == 1 && marker[0] != 0xFF) {
                finished = failed = 1;
            } else if (marker_count == 2 && marker[1] == 0xFF) {
                // Fill bytes: any number of FF may precede a marker's code.
                marker_count = 1;
            } else if (marker_count == 2) {
                marker_count = 0;
                // Code D9 is EOI and DA starts the scan; every other code is read as having a
                // length field.
                state = marker[1] == 0xD9 ? AFTER_EOI : marker[1] == 0xDA ? ENTROPY_DATA : SEGMENT_LENGTH;
            }
            break;
        case SEGMENT_LENGTH:
            length_bytes[length_count++] = data[i++];
            ++size;
            if (length_count == 2) {
                length_count = 0;
                // Lengths 0 and 1 wrap to about 4 GiB, as the format's arithmetic does;
                // such a file is never finished and never reported.
                remaining = static_cast<uint32_t>((length_bytes[0] << 8 | length_bytes[1]) - 2);
                state = SEGMENT_BODY;
            }
            break;
        case SEGMENT_BODY: {
            uint32_t skip = remaining < length - i ? remaining : length - i;
            i += skip;
            size += skip;
            remaining -= skip;
            if (remaining == 0) state = MARKER;
            break;
        }
        case ENTROPY_DATA: {
            const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(data + i, 0xFF, length - i));
            if (!ff) {
                size += length - i;
                i = length;
                break;
            }
            uint32_t at = static_cast<uint32_t>(ff - data);
            // An FF as the chunk's last byte is decided by the next chunk's first byte.
            if (at + 1 == length) {
                size += length - i;
                i = length;
                state = FF_AT_CHUNK_END;
            } else if (data[at + 1] == 0xD9) {
                size += at + 2 - i;
                i = at + 2;
                state = AFTER_EOI;
            } else {
                // Any other FF is passed over and the search resumes right after it, so in FF FF
                // D9 the second FF is found next.
                size += at + 1 - i;
                i = at + 1;
            }
            break;
        }
        case FF_AT_CHUNK_END:
            if (data[i] == 0xD9) {
                ++i;
                ++size;
                state = AFTER_EOI;
            } else {
                // The byte is not consumed; it is scanned again as entropy data.
                state = ENTROPY_DATA;
            }
            break;
        case AFTER_EOI:
            // These bytes are counted only when they are FF D8, so a finished size ends right
            // after EOI.
            marker[marker_count++] = data[i++];
            if (marker_count == 2) {
                marker_count = 0;
                if (marker[0] == 0xFF && marker[1] == 0xD8) {
                    size += 2;
                    state = MARKER;
                } else {
                    finished = 1;
                }
            }
            break;
        }
    }
}

void jpg_decoder::get_result(carve_result* result)
{
    result->start = start;
    result->size = size;
    result->extension = failed && size < 513 ? std::wstring() : extension;
}
