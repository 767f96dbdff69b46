#pragma once
// RAR 4 archives: 7-byte block headers (CRC, type, flags, size) from the
// marker block on; archives with encrypted headers are counted in whole chunks.
#include "carving/file_type_parse.h"

class rar4_decoder : public file_format_decoder {
public:
    rar4_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum state : uint32_t { block_header, add_size, skip, counting_chunks };
    void consume(const uint8_t* data, uint32_t length);
    void block_header_complete(uint32_t rest_of_chunk);
    void fail();

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 7;
    state state_ = block_header;
    uint8_t header_[7] = {};
    uint8_t add_size_[4] = {};
    uint32_t buffered_ = 0;
    uint64_t remaining_ = 0;
};
