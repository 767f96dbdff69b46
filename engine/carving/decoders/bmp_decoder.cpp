/*
 * Sizes a BMP from its 14-byte file header. The size is the 32-bit field at offset 2. The result
 * is rejected when either reserved word at 6 or 8 is nonzero, or when the size is below the pixel
 * data offset at 10.
 */
#include "carving/decoders/bmp_decoder.h"

#include "carving/decoders/byte_order.h"

namespace {
constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
}

bmp_decoder::bmp_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    finished = 1;
    if (length < BMP_FILE_HEADER_SIZE) {
        failed = 1;
        return;
    }
    size_ = read_le32(data + 2);
    const uint32_t pixel_offset = read_le32(data + 10);
    if (read_le16(data + 6) != 0 || read_le16(data + 8) != 0 || size_ < pixel_offset) failed = 1;
}

uint32_t bmp_decoder::feed(const uint8_t*, uint32_t) { return 1; }

void bmp_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = failed ? std::wstring() : extension_;
}
