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
