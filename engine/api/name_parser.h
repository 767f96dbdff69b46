#pragma once
// Names nameless carved office documents through the outside name parser.
#include <string>
#include <vector>

#include "api/found_file.h"
#include "carving/file_type_parse.h"

void name_parser_create(const std::wstring& device_path, uint32_t sector_size);
void name_parser_enqueue(const carve_result& result);
// Moves the finished records out (scan thread, after every buffer and at the end).
std::vector<found_file_record> name_parser_take_finished();
// Sets stop, signals the worker and waits until it has ended.
void name_parser_stop();
void name_parser_destroy();
