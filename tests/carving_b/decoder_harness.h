#pragma once
// Runs one decoder over bytes laid out as on a disk, the way the carving
// frame does: created with the first 512-byte chunk, then fed in steps.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/file_type_parse.h"

struct carve_outcome {
    bool finished = false;
    carve_result result;
    std::wstring name;
};

// kind: the decoder's file stem ("bmp", "pdf", "a_3ds", ...).
std::unique_ptr<file_format_decoder> make_test_decoder(const std::string& kind, uint64_t start,
                                                       const std::wstring& extension, const uint8_t* data,
                                                       uint32_t length);

carve_outcome run_decoder(const std::string& kind, const std::wstring& extension, const std::vector<uint8_t>& disk,
                          uint32_t step, uint64_t start = 0, uint32_t first_chunk = 512);

std::vector<uint8_t> bytes_of(const std::string& text);
std::vector<uint8_t> read_fixture(const std::string& name);
