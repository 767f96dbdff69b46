/*
 * Measures a gzip member across chunks. The constructor takes the flag byte from the fixed 10-byte
 * header. Each chunk then goes through walk_header until the optional fields are passed, and from
 * there into the DEFLATE walker. size grows with every byte accounted for, and header_size freezes
 * where the stream begins. The trailer is added only when the walker reports done.
 */
#include "carving/decoders/gz_decoder.h"

#include <cstring>

namespace {

enum : uint32_t {
    EXTRA_LENGTH = 0,
    EXTRA_FIELD = 1,
    FILE_NAME = 2,
    COMMENT = 3,
    HEADER_CRC = 4,
    COMPRESSED_DATA = 5,
};

enum : uint8_t { FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16 };

const uint64_t trailer_size = 8;  // CRC-32 and size, not compared

}  // namespace

gz_decoder::gz_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start(start), extension(extension)
{
    // Ten bytes is the fixed header; the flag byte sits at offset 3.
    if (length < 10) {
        // Too short to be a member: nothing worth reporting.
        finished = failed = 1;
        return;
    }
    flags = data[3];
    size = 10;
    walk(data + 10, length - 10);
}

uint32_t gz_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) walk(data, length);
    return finished;
}

void gz_decoder::walk(const uint8_t* data, uint32_t length)
{
    uint32_t i = walk_header(data, length);
    if (header_state != COMPRESSED_DATA) return;
    // size is at least 10 by now, so this records the header length once, on the first chunk that
    // reaches the stream.
    if (header_size == 0) header_size = size;
    deflate_walker::status result = deflate.walk(data + i, length - i);
    if (result == deflate_walker::status::error) {
        // The chunk in which the error shows is not counted. A reserved block
        // type is an error too: a corrupt stream is no finished member.
        finished = failed = 1;
        return;
    }
    size = header_size + deflate.bytes_consumed();
    if (result == deflate_walker::status::done) {
        size += trailer_size;
        finished = 1;
    }
}

uint32_t gz_decoder::walk_header(const uint8_t* data, uint32_t length)
{
    uint32_t i = 0;
    while (header_state != COMPRESSED_DATA && i < length) {
        switch (header_state) {
        // Without FEXTRA no byte is consumed and the state just moves on. XLEN is little-endian
        // and may be split over two chunks: bytes 0x06 0x00 give 6 bytes to skip.
        case EXTRA_LENGTH:
            if (!(flags & FEXTRA)) {
                header_state = FILE_NAME;
                break;
            }
            extra_length[extra_length_count++] = data[i++];
            ++size;
            if (extra_length_count == 2) {
                skip_left = extra_length[0] | extra_length[1] << 8;
                header_state = EXTRA_FIELD;
            }
            break;
        case EXTRA_FIELD:
        case HEADER_CRC: {
            uint32_t skip = skip_left < length - i ? skip_left : length - i;
            i += skip;
            size += skip;
            skip_left -= skip;
            if (skip_left == 0) header_state = header_state == EXTRA_FIELD ? FILE_NAME : COMPRESSED_DATA;
            break;
        }
        case FILE_NAME:
        case COMMENT: {
            uint8_t flag = header_state == FILE_NAME ? FNAME : FCOMMENT;
            if (flags & flag) {
                // With no NUL in the chunk, the whole rest belongs to the name or comment and the
                // state stays put for the next chunk.
                const void* nul = std::memchr(data + i, 0, length - i);
                uint32_t end = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - data) + 1 : length;
                size += end - i;
                i = end;
                if (!nul) break;
            }
            header_state = header_state == FILE_NAME ? COMMENT : HEADER_CRC;
            if (header_state == HEADER_CRC) skip_left = flags & FHCRC ? 2 : 0;
            // Without FHCRC the header ends right after the comment.
            if (header_state == HEADER_CRC && skip_left == 0) header_state = COMPRESSED_DATA;
            break;
        }
        }
    }
    return i;
}

void gz_decoder::get_result(carve_result* result)
{
    result->start = start;
    result->size = size;
    // A failed walk under 513 bytes gets an empty extension.
    result->extension = failed && size < 513 ? std::wstring() : extension;
}
