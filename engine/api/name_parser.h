#pragma once
// Names nameless carved office documents through the outside name parser.
#include <string>
#include <vector>

#include "found/found_file.h"
#include "carving/file_type_parse.h"

void name_parser_create(const std::wstring& device_path, uint32_t sector_size);
void name_parser_enqueue(const carve_result& result);
// Moves the finished records out (scan thread, after every buffer and at the end).
std::vector<found_file_record> name_parser_take_finished();
// Sets stop, signals the worker and waits until it has ended.
void name_parser_stop();
void name_parser_destroy();

// Runs the name program on a document and returns the cleaned name, or "" when
// it gave none, failed, or did not end within the time limit (then it is ended).
std::wstring run_name_parser_program(const std::wstring& program, const std::wstring& document);
// How long one run may take (about a minute; tests shorten it).
void set_name_parser_time_limit(uint32_t milliseconds);
