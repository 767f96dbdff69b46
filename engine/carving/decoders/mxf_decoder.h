#pragma once
// MXF: a chain of KLV triplets (16-byte key, BER length, value); the file ends
// at the first key that is not a SMPTE universal label.
#include "carving/file_type_parse.h"

class mxf_decoder : public file_format_decoder {
public:
    mxf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class field { key, length_first, length_bytes, value };
    void consume(const uint8_t* data, uint32_t length);
    void fail();

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;     // end of the last whole triplet
    uint64_t walked_ = 0;   // bytes of the current triplet so far
    field state_ = field::key;
    uint8_t key_[16] = {};
    uint32_t buffered_ = 0;
    uint32_t length_bytes_ = 0;
    uint64_t value_length_ = 0;
    uint64_t remaining_ = 0;
};
