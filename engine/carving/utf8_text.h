#pragma once
// UTF-8 to UTF-16 for names and texts read from carved data. Ill-formed
// sequences become U+FFFD, so a member name in a legacy code page is simply a
// name that matches nothing instead of a reason to give up on the archive.
// Portable on purpose: the carving parsers also build natively for fuzzing.
#include <cstdint>
#include <string>

inline std::wstring utf8_to_wide_lenient(const uint8_t* text, size_t length)
{
    std::wstring out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        uint8_t lead = text[i];
        uint32_t code = 0xFFFD;
        size_t need = 0;
        uint32_t min_code = 0;
        if (lead < 0x80) { code = lead; }
        else if (lead >= 0xC2 && lead <= 0xDF) { need = 1; code = lead & 0x1F; min_code = 0x80; }
        else if (lead >= 0xE0 && lead <= 0xEF) { need = 2; code = lead & 0x0F; min_code = 0x800; }
        else if (lead >= 0xF0 && lead <= 0xF4) { need = 3; code = lead & 0x07; min_code = 0x10000; }
        ++i;
        if (need > 0) {
            size_t k = 0;
            for (; k < need && i + k < length && (text[i + k] & 0xC0) == 0x80; ++k)
                code = (code << 6) | (text[i + k] & 0x3F);
            if (k < need || code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                code = 0xFFFD;
                i += k;
            } else {
                i += need;
            }
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
    }
    return out;
}
