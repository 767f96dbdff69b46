// Rules for file names taken from disk metadata. Kept apart from the reader
// helpers so that the main program can build the same rules into its own
// binary without the engine's device layer.
#include "util/engine_util.h"

#include <cwchar>

const wchar_t INVALID_NAME_CHARS[] = L"<>:\"/\\|?*";

static bool is_invalid_char(wchar_t c)
{
    return c != 0 && wcschr(INVALID_NAME_CHARS, c) != nullptr;
}

bool is_reserved_device_name(const std::wstring& name)
{
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.'))
        stem.pop_back();
    auto upper = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; };
    std::wstring u;
    for (wchar_t c : stem)
        u += upper(c);
    if (u == L"CON" || u == L"PRN" || u == L"AUX" || u == L"NUL" || u == L"CONIN$" || u == L"CONOUT$")
        return true;
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits one to three
    // (U+00B9, U+00B2, U+00B3), which the system reads as the same ports.
    if (u.size() == 4 && (u.compare(0, 3, L"COM") == 0 || u.compare(0, 3, L"LPT") == 0) &&
        ((u[3] >= L'0' && u[3] <= L'9') || u[3] == L'\u00B9' || u[3] == L'\u00B2' || u[3] == L'\u00B3'))
        return true;
    return false;
}

bool is_valid_file_name(const std::wstring& name)
{
    for (wchar_t c : name)
        if (is_invalid_char(c))
            return false;
    if (name.empty())
        return true;
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    return !is_reserved_device_name(name);
}

void replace_invalid_name_chars(std::wstring& name)
{
    for (wchar_t& c : name)
        if (is_invalid_char(c))
            c = L'_';
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    if (is_reserved_device_name(name)) {
        size_t dot = name.find(L'.');
        name.insert(dot == std::wstring::npos ? name.size() : dot, L"_");
    }
}

void sanitize_parsed_name(std::wstring& name)
{
    size_t cr = name.find(L'\r');
    if (cr != std::wstring::npos)
        name.resize(cr);
    size_t lead = name.find_first_not_of(L' ');
    name.erase(0, lead == std::wstring::npos ? name.size() : lead);
    lead = name.find_first_not_of(L'\t');
    name.erase(0, lead == std::wstring::npos ? name.size() : lead);
    if (name.size() > 50)
        name.resize(50);
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    while (!name.empty() && name.back() == L'\t')
        name.pop_back();
    for (wchar_t& c : name)
        if (c < 0x20 || is_invalid_char(c))
            c = L'_';
    replace_invalid_name_chars(name);
}

bool equals_ascii_nocase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x == y)
            continue;
        if (x >= L'A' && x <= L'Z' && y == x + 32)
            continue;
        if (x >= L'a' && x <= L'z' && y == x - 32)
            continue;
        return false;
    }
    return true;
}
