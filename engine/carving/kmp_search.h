#pragma once
// Knuth-Morris-Pratt search shared by the decoders that look for an end marker.
#include <cstdint>
#include <vector>

// Entry k: length of the longest proper prefix of pattern[0..k] that is also its suffix.
std::vector<int32_t> kmp_failure_table(const uint8_t* pattern, uint32_t pattern_length);

// Index of the first occurrence of the pattern in the text, or -1 (also for an
// empty text or pattern). `failure` is the pattern's kmp_failure_table.
int32_t kmp_search(const uint8_t* text, int32_t text_length, const uint8_t* pattern, uint32_t pattern_length,
                   const int32_t* failure);
