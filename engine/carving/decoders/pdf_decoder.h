#pragma once
// PDF and Illustrator: ends after an "%%EOF" that is followed by at most two
// non-NUL bytes and a NUL (the NUL itself is not part of the file).
#include "carving/file_type_parse.h"

class pdf_decoder : public file_format_decoder {
public:
    pdf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;
    end_marker waiting_for() const override;
    void skip_to(uint64_t position, const uint8_t* before) override;
    uint32_t feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits) override;

private:
    // hits: the chunk's markers when the frame found them already, else searched here.
    void consume(const uint8_t* data, uint32_t length, const marker_hits* hits);
    // Looks at the bytes after a marker that ends at chunk offset `after`;
    // returns true when the walk is done with this chunk (finished or waiting).
    bool check_marker_end(const uint8_t* data, uint32_t length, uint32_t after);
    void keep_tail(const uint8_t* data, uint32_t length, uint32_t from);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;             // bytes before the current chunk, then the file size
    uint8_t tail_[4] = {};          // last bytes before the chunk, after the newest marker
    uint32_t tail_count_ = 0;
    bool marker_pending_ = false;   // a marker ended in an earlier chunk, its end not yet decided
    uint32_t bytes_after_marker_ = 0;
};
