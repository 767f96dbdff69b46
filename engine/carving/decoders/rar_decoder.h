#pragma once
// RAR 5 archives: block headers walked from the signature to the
// end-of-archive header. Archives with encrypted headers cannot be walked and
// are counted in whole chunks until a chunk looks like the end.
#include "carving/file_type_parse.h"

// True when a chunk cannot belong to an archive whose headers are encrypted:
// it begins with 8 zero bytes, or another file of a kind that is not mistaken
// for compressed data begins there.
bool rar_chunk_ends_archive(const uint8_t* data, uint32_t length);

class rar_decoder : public file_format_decoder {
public:
    rar_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length);
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;

private:
    enum state : uint32_t {
        header_crc, header_size, header_type, header_flags, extra_area_size, data_size, skip, counting_chunks
    };
    void consume(const uint8_t* data, uint32_t length);
    // Collects one variable-length integer of at most max_bytes; true when complete.
    bool read_vint(uint8_t byte, uint32_t max_bytes);
    void header_fields_done();
    void fail();

    uint64_t start_;
    std::wstring extension_;
    uint64_t size_ = 8;          // end of the structure walked so far
    uint64_t position_ = 8;      // file offset of the next byte to consume
    state state_ = header_crc;
    uint32_t crc_bytes_ = 0;
    uint64_t vint_ = 0;
    uint32_t vint_bytes_ = 0;
    uint64_t header_end_ = 0;
    uint64_t header_type_ = 0;
    uint64_t header_flags_ = 0;
};
