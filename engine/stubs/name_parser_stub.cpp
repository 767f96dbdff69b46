/*
 * A name-parser queue that accepts and discards work; taking finished records always yields an
 * empty list.
 */
#include "api/name_parser.h"

void name_parser_create(const std::wstring&, uint32_t) {}
void name_parser_enqueue(const carve_result&) {}
std::vector<found_file_record> name_parser_take_finished() { return {}; }
void name_parser_stop() {}
void name_parser_destroy() {}
