// Pieces of the rows, sorting and selection logic that are worth calling on
// their own.
#pragma once
#include <cstdint>
#include <string>

#include "app/browser/found_file.h"

// The size next to the recover button: "(%.2f GB)", "(%.2f MB)", "(%.2f KB)"
// or "(%d B)". The quotient is rounded to single precision before it is
// printed, so 37,984,666 bytes read "(36.22 MB)".
std::string FormatSelectionSize(uint64_t total);

// Tri-state of a group of check boxes. AccumulateCheckState notes in `seen`
// which of 0, 1 and 2 occur (other values are not noted); the combined state
// is 0 when only 0 occurred, 1 when only 1 occurred, and 2 otherwise, also
// when there are no members.
inline void AccumulateCheckState(uint32_t& seen, uint32_t check) {
    if (check <= 2)
        seen |= 1u << check;
}
inline uint32_t CombinedCheckState(uint32_t seen) { return seen == 1 ? 0 : seen == 2 ? 1 : 2; }
