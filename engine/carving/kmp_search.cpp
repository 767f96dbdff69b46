/*
 * Builds the Knuth-Morris-Pratt failure table for a byte pattern and uses it to find the pattern's
 * first occurrence in a byte text in a single left-to-right pass.
 */
#include "carving/kmp_search.h"

std::vector<int32_t> kmp_failure_table(const uint8_t* pattern, uint32_t pattern_length)
{
    std::vector<int32_t> failure(pattern_length, 0);
    int32_t k = 0;
    for (uint32_t i = 1; i < pattern_length; ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = failure[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        failure[i] = k;
    }
    return failure;
}

int32_t kmp_search(const uint8_t* text, int32_t text_length, const uint8_t* pattern, uint32_t pattern_length,
                   const int32_t* failure)
{
    if (text_length < 1 || pattern_length == 0) return -1;
    uint32_t matched = 0;
    for (int32_t i = 0; i < text_length; ++i) {
        while (matched > 0 && text[i] != pattern[matched]) matched = static_cast<uint32_t>(failure[matched - 1]);
        if (text[i] == pattern[matched]) ++matched;
        if (matched == pattern_length) return i - static_cast<int32_t>(pattern_length) + 1;
    }
    return -1;
}
