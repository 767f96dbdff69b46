#pragma once
// Photoshop (.psd, and .psb for large documents): header, three sections
// skipped by their lengths, then the merged image data sized from the header.
#include "carving/file_type_parse.h"

class psd_decoder : public file_format_decoder {
public:
    psd_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;
    end_marker waiting_for() const override;
    void skip_to(uint64_t position, const uint8_t* before) override;
    uint32_t feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits) override;

private:
    enum class field { section_length, section_body, compression, row_counts, end_record_search };
    // hits: the chunk's end records when the frame found them already, else searched here.
    void consume(const uint8_t* data, uint32_t length, const marker_hits* hits);
    // first_hit: the offset of the first end record in these bytes as the frame found it (-1: none),
    // or searched here when the frame did not look.
    void search_end_record(const uint8_t* data, uint32_t length, const int32_t* first_hit);
    void add(uint64_t bytes);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
    uint16_t version_ = 0;
    uint16_t channels_ = 0;
    uint32_t height_ = 0;
    uint32_t width_ = 0;
    uint16_t depth_ = 0;
    field state_ = field::section_length;
    uint32_t section_ = 1;
    uint8_t buffer_[8] = {};
    uint32_t buffered_ = 0;
    uint64_t remaining_ = 0;
    uint64_t rows_left_ = 0;
    uint8_t carry_[3] = {};
    uint32_t carry_count_ = 0;
};
