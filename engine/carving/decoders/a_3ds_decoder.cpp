/*
 * Sizes a 3DS model from its first chunk alone. The constructor takes the little-endian 32-bit
 * length that follows the 2-byte chunk id, and feed never asks for more data.
 */
#include "carving/decoders/a_3ds_decoder.h"

#include "carving/decoders/byte_order.h"

a_3ds_decoder::a_3ds_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    finished = 1;
    // Chunk id (2 bytes) and length (4); without them there is nothing to size.
    if (length < 6) {
        failed = 1;
        return;
    }
    size_ = read_le32(data + 2);
}

uint32_t a_3ds_decoder::feed(const uint8_t*, uint32_t) { return 1; }

void a_3ds_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = failed ? std::wstring() : extension_;
}
