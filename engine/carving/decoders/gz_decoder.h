#pragma once
// Finds the end of a gzip member: the header with its optional fields, the
// DEFLATE stream walked block by block, then the 8-byte trailer.
#include "carving/deflate_walker.h"
#include "carving/file_type_parse.h"

class gz_decoder : public file_format_decoder {
public:
    gz_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    void walk(const uint8_t* data, uint32_t length);
    uint32_t walk_header(const uint8_t* data, uint32_t length);

    uint64_t start;
    std::wstring extension;
    uint64_t size = 0;         // member bytes accounted for
    uint64_t header_size = 0;  // where the DEFLATE stream begins
    uint32_t header_state = 0;
    uint8_t flags = 0;
    uint8_t extra_length[2] = {};
    uint32_t extra_length_count = 0;
    uint32_t skip_left = 0;    // extra field or header CRC bytes still to skip
    deflate_walker deflate;
};
