#pragma once
// Follows a JPEG through its marker segments and entropy-coded data to the
// EOI marker; images stored back to back (EOI then SOI) are one file.
#include "carving/file_type_parse.h"

class jpg_decoder : public file_format_decoder {
public:
    jpg_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    void walk(const uint8_t* data, uint32_t length);

    uint64_t start;
    std::wstring extension;
    uint32_t state = 0;
    uint8_t marker[2] = {};
    uint32_t marker_count = 0;
    uint8_t length_bytes[2] = {};
    uint32_t length_count = 0;
    uint32_t remaining = 0;
    uint64_t size = 2;  // the SOI marker
};
