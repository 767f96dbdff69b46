#pragma once
// Ogg: a chain of pages, each a 27-byte header, a segment table and a body;
// the file ends where the next page header does not begin with "OggS".
#include "carving/file_type_parse.h"

class OggS_decoder : public file_format_decoder {
public:
    OggS_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class field { page_header, segment_table, body };
    void consume(const uint8_t* data, uint32_t length);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;   // end of the last whole field
    field state_ = field::page_header;
    uint8_t header_[27 + 255] = {};
    uint32_t buffered_ = 0;
    uint64_t remaining_ = 0;
};
