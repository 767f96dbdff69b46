#pragma once
// Native stand-in for the one Windows call the carving decoders make: the
// ANSI code page is taken as Latin-1, which is enough to exercise the
// parsers under the sanitizers.
#include <cstdint>

#define CP_ACP 0u

inline int MultiByteToWideChar(unsigned /*code_page*/, unsigned long /*flags*/, const char* text, int length,
                               wchar_t* out, int out_length)
{
    if (length < 0) return 0;
    if (out_length == 0) return length;
    int n = length < out_length ? length : out_length;
    for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<uint8_t>(text[i]));
    return n;
}
