#pragma once
// ASF (WMA, WMV): the File Properties Object inside the Header Object states
// the file size; the first stream's type tells audio from video.
#include "carving/file_type_parse.h"

class asf_decoder : public file_format_decoder {
public:
    asf_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum class field { object_header, file_properties, stream_type, skip };
    void consume(const uint8_t* data, uint32_t length);
    void object_header_complete();

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 0;   // the File Size field; 0 until it is seen
    field state_ = field::object_header;
    uint8_t buffer_[24] = {};
    uint32_t buffered_ = 0;
    uint64_t remaining_ = 0;   // bytes of the current object after what is collected
    bool file_properties_seen_ = false;
    bool stream_seen_ = false;
};
