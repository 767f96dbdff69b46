#pragma once
// TIFF and the camera raw formats built on it. Directory entries point
// anywhere in the file, so the decoder keeps a copy of what it has been fed
// and walks the directory chain again after every chunk; the file ends at the
// farthest byte that any directory, value, strip or tile refers to.
#include <memory>
#include <set>

#include "carving/file_type_parse.h"

class tiff_decoder : public file_format_decoder {
public:
    tiff_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class walk_result { complete, need_more, failed };
    bool append(const uint8_t* data, uint32_t length);
    void walk_chain();
    walk_result walk_ifd(uint64_t offset, uint32_t depth, std::set<uint64_t>* visited);
    uint16_t u16(uint64_t offset) const;
    uint32_t u32(uint64_t offset) const;
    bool held(uint64_t offset, uint64_t length) const;
    void extend_to(uint64_t end);
    void choose_raw_extension(const std::string& make);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    bool big_endian_ = false;
};
