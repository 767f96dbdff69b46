#pragma once
// The carving frame: decoders created at recognised file starts and fed every
// later chunk, and the registry of carved starts.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct carve_result {
    uint64_t start = 0;          // byte offset of the file's first byte on the device
    uint64_t size = 0;
    std::wstring extension;      // with its dot; empty = not worth reporting
    uint32_t partition_index = 0;
};

class file_format_decoder {
public:
    uint32_t type_id = 0;
    uint8_t finished = 0;
    uint8_t failed = 0;

    // 1 when the file is finished (also when it already was), 0 for more data.
    virtual uint32_t feed(const uint8_t* data, uint32_t length) = 0;
    virtual void get_result(carve_result* result) = 0;
    virtual bool is_finished();
    virtual void get_name(std::wstring* name);
    virtual ~file_format_decoder() = default;
};

using carved_file_callback = void (*)(carve_result* result, std::wstring* name);

struct file_type_parse_context {
    std::vector<std::unique_ptr<file_format_decoder>> decoders;
    carved_file_callback callback = nullptr;
    uint64_t position = 0;       // device offset of the next chunk
    uint32_t partition_index = 0;
};

std::unique_ptr<file_format_decoder> create_file_format_decoder(const uint8_t* data, uint32_t length,
                                                                uint64_t offset);
// Always 0; the chunk lies at context->position, which then advances.
uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length);
void clear_file_type_parse_decoders(file_type_parse_context* context);

// exact_size: the carved size when the decoder reached the file's own end, 0
// when that end is not known.
void add_carved_file_start(const std::wstring& extension, uint64_t start, uint64_t exact_size = 0);
void get_carved_file_starts(std::vector<uint64_t>* starts, const std::wstring& extension);
// Empties the registry and zeroes the addition count (every scan start).
void clear_carved_file_starts();

// Orders extensions without regard to ASCII case: carving records ".jpg",
// while FAT 8.3 names ask for ".JPG".
struct extension_less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using carved_start_map = std::map<std::wstring, std::vector<uint64_t>, extension_less>;

// The registry itself, for the FAT and exFAT deep detectors, which read it on
// the scan thread (the only writer) without the lock.
const carved_start_map& carved_file_starts();
// The exact sizes given with those starts, index for index (0: not known).
// They tell the deep detectors a file's own start from another file's.
const carved_start_map& carved_file_exact_sizes();
// Additions since the last reset; a reader compares it with the value it saw last.
uint32_t carved_file_start_count();

// Type id -> decoders created and not yet finished, for the test entry point.
// Used by the scan thread alone.
const std::map<uint32_t, uint32_t>& decoder_statistics();
