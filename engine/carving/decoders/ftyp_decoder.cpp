#include "carving/decoders/ftyp_decoder.h"

#include "carving/decoders/header_carry.h"
#include "util/engine_util.h"

ftyp_decoder::ftyp_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start(start), extension(extension)
{
    walk(data, length);
}

uint32_t ftyp_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) walk(data, length);
    return finished;
}

void ftyp_decoder::walk(const uint8_t* data, uint32_t length)
{
    header_carry view{carry, carry_count, data, length, bytes_fed};
    bytes_fed += length;
    while (!finished && box_position + 16 <= bytes_fed) {
        uint8_t header[16];
        view.copy(box_position, header, 16);
        uint64_t box_size = read_be32(header);
        if (box_size == 1) box_size = read_be64(header + 8);
        bool is_box_type = true;
        for (int i = 4; i < 8; ++i) is_box_type = is_box_type && header[i] >= 'a' && header[i] <= 'z';
        // The file ends before anything that is not a box, before a box of
        // size 0 ("to the end of the file", which a raw disk does not have)
        // and before a size that would run past the end of the address space.
        if (is_box_type && box_size == 0) engine_log(L"box is valid,but size is zero");
        if (!is_box_type || box_size == 0 || box_size > UINT64_MAX - box_position) finished = 1;
        else box_position += box_size;
    }
    if (!finished) carry_count = view.keep_tail(box_position, carry, sizeof carry);
}

void ftyp_decoder::get_result(carve_result* result)
{
    result->start = start;
    result->size = box_position;
    result->extension = extension;
}
