#pragma once
// Hands carved files and the name parser's named documents to the host.
#include <string>
#include <vector>

#include "found/found_file.h"
#include "carving/file_type_parse.h"

// "文件名丢失的恢复文件0000123.jpg": the name of a carved file without one.
std::wstring nameless_file_name(uint64_t id, const std::wstring& extension);

// The carved-file callback of every deep pass.
void on_carved_file(carve_result* result, std::wstring* decoder_name);
// The same for a carving run over an ordinary file (file_type_parse_test):
// what it finds is bounded by the file's size, set before the run, instead of
// by the partition's end. Used on the thread of that run only.
void set_carved_file_size(uint64_t size);
void on_carved_file_in_file(carve_result* result, std::wstring* decoder_name);
void deliver_parsed_files(const std::vector<found_file_record>& records);
