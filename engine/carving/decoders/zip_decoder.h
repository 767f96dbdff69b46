#pragma once
// Follows a ZIP archive from its first local header to the end of its
// end-of-central-directory record, refining the extension from member names
// (Office Open XML, Visio, Scratch). A plain archive that begins while
// another ZIP is being followed is taken to be stored inside it and dropped.
#include <vector>

#include "carving/file_type_parse.h"

// 1 while a zip_decoder that set it is alive; set by the factory.
extern uint8_t zip_decoder_active;

class zip_decoder : public file_format_decoder {
public:
    // owner: this decoder set zip_decoder_active and releases it when it ends.
    zip_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length, bool owner);
    ~zip_decoder() override;
    uint32_t feed(const uint8_t* data, uint32_t length) override;
    void get_result(carve_result* result) override;
    end_marker waiting_for() const override;
    void skip_to(uint64_t position, const uint8_t* before) override;
    uint32_t feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits) override;
    void give_up() override;

private:
    // hits: the chunk's end records when the frame found them already, else searched here.
    void walk(const uint8_t* data, uint32_t length, const marker_hits* hits);
    uint32_t walk_local_headers(const uint8_t* data, uint32_t length, uint32_t i);
    void end_of_walk(uint64_t signature_offset);
    uint32_t search_end_record(const uint8_t* data, uint32_t length, uint32_t i, const marker_hits* hits);
    void take_comment_length(const uint8_t* data, uint32_t length);
    void refine_extension_from_name();
    void finish();
    void release_flag();

    uint64_t start;
    std::wstring extension;
    uint64_t bytes_fed = 0;  // file offset of the chunk being walked, then of its end
    uint32_t state = 0;
    uint64_t remaining = 0;
    uint8_t field[4] = {};
    uint32_t field_count = 0;
    uint32_t compressed_size = 0;
    uint32_t name_length = 0;
    std::vector<uint8_t> name;
    uint64_t end_record_offset = UINT64_MAX;
    uint8_t comment_length[2] = {};
    bool comment_length_known[2] = {};
    uint8_t carry[3] = {};
    uint32_t carry_count = 0;
    bool owner;
    // Still holds zip_decoder_active: released when the walk ends, when the
    // frame gives up on it (out of memory, too large), and for a decoder it
    // discards, when it is destroyed.
    bool holds_flag;
};
