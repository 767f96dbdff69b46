/*
 * Measures a PNG by hopping from chunk header to chunk header. Each header is read through
 * header_carry, so one split over two chunks is joined with the kept carry bytes. The walk ends at
 * the first zero-length chunk, which succeeds only when it is IEND, or at a type outside the
 * standard list, which fails.
 */
#include "carving/decoders/png_decoder.h"

#include <cstring>

#include "carving/decoders/header_carry.h"

namespace {

bool is_standard_chunk(const uint8_t* type)
{
    static const char types[][5] = {"IHDR", "PLTE", "IDAT", "IEND", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB",
                                    "bKGD", "hIST", "tRNS", "pHYs", "sPLT", "tIME", "iTXt", "tEXt", "zTXt"};
    for (const char* t : types)
        if (std::memcmp(type, t, 4) == 0) return true;
    return false;
}

}  // namespace

png_decoder::png_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start(start), extension(extension)
{
    walk(data, length);
}

uint32_t png_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) walk(data, length);
    return finished;
}

void png_decoder::walk(const uint8_t* data, uint32_t length)
{
    header_carry view{carry, carry_count, data, length, bytes_fed};
    bytes_fed += length;
    while (!finished && chunk_position + 12 <= bytes_fed) {
        uint8_t header[8];
        view.copy(chunk_position, header, 8);
        uint32_t chunk_length = read_be32(header);
        if (!is_standard_chunk(header + 4)) {
            finished = failed = 1;
        } else if (chunk_length == 0) {
            finished = 1;
            failed = std::memcmp(header + 4, "IEND", 4) != 0;
        } else {
            // Length, type and CRC add 12, so an IHDR of length 13 moves on 25 bytes.
            chunk_position += uint64_t{chunk_length} + 12;
        }
    }
    if (!finished) carry_count = view.keep_tail(chunk_position, carry, sizeof carry);
}

void png_decoder::get_result(carve_result* result)
{
    result->start = start;
    // The extra 12 bytes are the final chunk's length, type and CRC.
    result->size = chunk_position + 12;
    result->extension = failed ? std::wstring() : extension;
}
