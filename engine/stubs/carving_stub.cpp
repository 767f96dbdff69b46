/*
 * Inert carving entry points: no decoder is ever created, and parsing only moves the context's
 * position forward by the given length and finds nothing. The carved-start lists stay empty.
 */
#include "carving/file_type_parse.h"

bool file_format_decoder::is_finished() { return finished != 0; }
void file_format_decoder::get_name(std::wstring* name) { name->clear(); }

std::unique_ptr<file_format_decoder> create_file_format_decoder(const uint8_t*, uint32_t, uint64_t) { return nullptr; }
uint32_t file_type_parse(file_type_parse_context* context, const uint8_t*, uint32_t length)
{
    context->position += length;
    return 0;
}
void clear_file_type_parse_decoders(file_type_parse_context* context) { context->decoders.clear(); }
void add_carved_file_start(const std::wstring&, uint64_t) {}
void get_carved_file_starts(std::vector<uint64_t>* starts, const std::wstring&) { starts->clear(); }
void clear_carved_file_starts() {}
