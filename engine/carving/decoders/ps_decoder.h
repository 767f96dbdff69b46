#pragma once
// PostScript and EPS: text files that end at the first line feed followed by a NUL.
#include "carving/file_type_parse.h"

class ps_decoder : public file_format_decoder {
public:
    ps_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;
    end_marker waiting_for() const override;
    void skip_to(uint64_t position, const uint8_t* before) override;
    uint32_t feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits) override;

private:
    // hits: the chunk's markers when the frame found them already, else searched here.
    void consume(const uint8_t* data, uint32_t length, const marker_hits* hits);

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;
    uint8_t previous_last_byte_ = 0;
};
