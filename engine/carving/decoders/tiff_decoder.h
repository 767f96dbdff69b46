#pragma once
// TIFF and the camera raw formats built on it. Directory entries point
// anywhere in the file, so the decoder keeps a copy of what it has been fed
// and walks the directory chain again once the copy holds the bytes the last
// walk stopped at; the file ends at the farthest byte that any directory,
// value, strip or tile refers to.
#include <memory>
#include <set>

#include "carving/file_type_parse.h"

class tiff_decoder : public file_format_decoder {
public:
    tiff_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    ~tiff_decoder() override;
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class walk_result { complete, need_more, failed };
    bool append(const uint8_t* data, uint32_t length);
    // Hands the copy on for the next file once the walk no longer needs it.
    void release_buffer();
    void walk_chain();
    walk_result walk_ifd(uint64_t offset, uint32_t depth, std::set<uint64_t>* visited);
    uint16_t u16(uint64_t offset) const;
    uint32_t u32(uint64_t offset) const;
    // Whether the copy holds these bytes; when not, the walk cannot go on
    // before it does, which walk_needs_ records.
    bool held(uint64_t offset, uint64_t length);
    void extend_to(uint64_t end);
    void choose_raw_extension(const std::string& make);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    bool big_endian_ = false;
    // The copy's length at which the walk that stopped for want of bytes would
    // go further; a walk over a shorter copy would stop at the same place.
    uint64_t walk_needs_ = 8;
};
