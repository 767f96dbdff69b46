/*
 * Sizes a RIFF file from its header alone: the little-endian length at offset 4 plus the 8 bytes
 * before it, so 1000 gives 1008. Starts shorter than 8 bytes fail.
 */
#include "carving/decoders/riff_decoder.h"

#include "carving/decoders/byte_order.h"

riff_decoder::riff_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    finished = 1;
    if (length < 8) {
        failed = 1;
        return;
    }
    size_ = static_cast<uint64_t>(read_le32(data + 4)) + 8;
}

uint32_t riff_decoder::feed(const uint8_t*, uint32_t) { return 1; }

void riff_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = failed ? std::wstring() : extension_;
}
