#pragma once
// Decides from the first bytes of a block whether a file of a known kind
// begins there: extension, category and type id.
#include <cstdint>
#include <string>

enum : int32_t {
    DETECT_MATCH = 0,
    DETECT_NO_MATCH = 1,
};

// Returns DETECT_MATCH with the outputs set, or DETECT_NO_MATCH
// (outputs may hold a rejected row's values; callers ignore them). The caller
// passes an empty extension and a type id of 0. Never reads outside the block.
// ZIP member names and mimetype texts that are not UTF-8 are names that match
// nothing, so the error result -1 of the contract does not arise.
int32_t detect_file_type(const uint8_t* data, uint32_t length, uint32_t* category, std::wstring* extension,
                         uint32_t* type_id);
