#pragma once
// RIFF (AVI, WAV): the form length plus its 8-byte chunk header; finished in the constructor.
#include "carving/file_type_parse.h"

class riff_decoder : public file_format_decoder {
public:
    riff_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
};
