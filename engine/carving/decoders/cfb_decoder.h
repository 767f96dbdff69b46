#pragma once
// Compound files (Word, Excel, PowerPoint documents and Outlook messages):
// sized from the highest sector their FAT marks as used, kind from directory
// entry names, name from the SummaryInformation title and author.
#include <vector>

#include "carving/file_type_parse.h"

class cfb_decoder : public file_format_decoder {
public:
    cfb_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;
    void get_name(std::wstring* name) override;

private:
    void consume(const uint8_t* data, uint32_t length);
    void walk_piece(const uint8_t* piece, uint32_t length);
    void take_value(uint32_t value, uint32_t offset_in_sector);
    void add_fat_sector(uint32_t sector);
    void complete_fat();
    void find_kind(const uint8_t* piece, uint32_t length);
    void read_name(const uint8_t* data, uint32_t length);

    uint64_t start_;
    std::wstring extension_;
    uint32_t sector_size_ = 0;
    uint32_t header_left_ = 0;        // header bytes after the first chunk (4096-byte sectors)
    uint32_t current_sector_ = 0;
    uint32_t consumed_ = 0;           // bytes of the current sector
    uint32_t next_difat_sector_ = 0xFFFFFFFE;
    uint32_t fat_sector_count_ = 0;
    std::vector<uint32_t> fat_sectors_;
    uint32_t highest_fat_sector_ = 0;
    std::vector<int32_t> last_used_;
    uint8_t value_[4] = {};           // a 32-bit value cut by a chunk edge
    uint32_t value_bytes_ = 0;
    uint64_t header_candidate_ = 0;
    uint64_t size_ = 0;
    bool fat_complete_ = false;
    bool kind_found_ = false;
    bool name_read_ = false;
    std::wstring name_;
};
