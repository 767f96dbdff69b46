#pragma once
// Flash video: a 9-byte header, then tags, each preceded by the size of the
// previous one; the file ends at a tag of a type that FLV does not have.
#include "carving/file_type_parse.h"

class flv_decoder : public file_format_decoder {
public:
    flv_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class field { header, previous_size_and_type, data_size, skip };
    void consume(const uint8_t* data, uint32_t length);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
    field state_ = field::header;
    uint8_t buffer_[9] = {};
    uint32_t buffered_ = 0;
    uint64_t remaining_ = 0;
};
