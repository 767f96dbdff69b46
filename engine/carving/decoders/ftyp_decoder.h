#pragma once
// Follows an ISO base media file (MP4, MOV, HEIC, 3GP, ...) by its top-level
// box headers; the file ends before the first header that is not a box.
#include "carving/file_type_parse.h"

class ftyp_decoder : public file_format_decoder {
public:
    ftyp_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    void walk(const uint8_t* data, uint32_t length);

    uint64_t start;
    std::wstring extension;
    uint64_t bytes_fed = 0;
    uint64_t box_position = 0;
    uint8_t carry[16] = {};
    uint32_t carry_count = 0;
};
