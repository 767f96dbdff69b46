#pragma once
// Matroska and WebM: the EBML header element, then the Segment, whose size
// field ends the file. A Segment of unknown size (written by live and pipe
// writers) is followed through its top-level elements instead.
#include "carving/file_type_parse.h"

class mkv_decoder : public file_format_decoder {
public:
    mkv_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class field { element_id, element_size, element_data };
    void consume(const uint8_t* data, uint32_t length);
    void element_complete();
    void end_unknown_size_segment();
    void fail();

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;         // bytes walked
    uint64_t file_end_ = 0;     // end of the last whole element inside an unknown-size Segment
    field state_ = field::element_id;
    uint32_t element_index_ = 0;   // 0 the EBML header, 1 the Segment, 2 its first child, 3 later ones
    uint8_t buffer_[8] = {};
    uint32_t field_length_ = 0;
    uint32_t buffered_ = 0;
    uint32_t element_id_ = 0;
    uint64_t remaining_ = 0;
};
