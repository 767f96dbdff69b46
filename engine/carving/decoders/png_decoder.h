#pragma once
// Follows a PNG by its chunk headers to the zero-length IEND chunk. Only the
// standard chunk types are accepted, so animated PNGs are not reported.
#include "carving/file_type_parse.h"

class png_decoder : public file_format_decoder {
public:
    png_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    void walk(const uint8_t* data, uint32_t length);

    uint64_t start;
    std::wstring extension;
    uint64_t bytes_fed = 0;
    uint64_t chunk_position = 8;  // after the signature
    uint8_t carry[12] = {};
    uint32_t carry_count = 0;
};
