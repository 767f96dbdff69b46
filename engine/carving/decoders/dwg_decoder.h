#pragma once
// AutoCAD drawing: the 108 bytes at offset 128 recur near the end of the file,
// which ends with that second copy.
#include <vector>

#include "carving/file_type_parse.h"

class dwg_decoder : public file_format_decoder {
public:
    dwg_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    void consume(const uint8_t* data, uint32_t length);
    void search(const uint8_t* data, uint32_t length);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;   // bytes before the part of the chunk being searched
    uint8_t pattern_[108] = {};
    uint32_t pattern_count_ = 0;
    std::vector<int32_t> failure_;
    uint8_t saved_[107] = {};
    uint32_t saved_count_ = 0;
};
