/*
 * Parses the string forms of skin attribute values into colors, rectangles, sizes, booleans,
 * integers and image descriptors. ParseRect and ParseSize share ParseInts, and
 * ParseImageDescriptor splits a descriptor with ParseAttributeList and hands each part to the
 * other parsers. Only ParseColor reports failure; the others turn malformed input into zeros,
 * false or a partial result.
 */
#include "ui/ui_base.h"

#include <cwchar>
#include <cwctype>

namespace ui {

namespace {

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && iswspace(s[b])) ++b;
    while (e > b && iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsHex(wchar_t c) { return iswxdigit(c) != 0; }

// Reads up to `count` comma-separated integers; absent ones stay 0.
void ParseInts(const std::wstring& value, long* out, int count) {
    const wchar_t* p = value.c_str();
    // Stops at the first position without a number or at a separator other than ','; e.g. "1,
    // 2,x,4" fills 1 and 2 and leaves the rest 0.
    for (int i = 0; i < count && *p; ++i) {
        wchar_t* end = nullptr;
        out[i] = wcstol(p, &end, 10);
        if (end == p) return;
        p = end;
        while (*p == L' ') ++p;
        if (*p != L',') return;
        ++p;
    }
}

}  // namespace

bool ParseColor(const std::wstring& raw, DWORD& argb) {
    std::wstring v = Trim(raw);
    if (!v.empty() && v[0] == L'#') v.erase(0, 1);
    // The "0x" prefix is stripped only when at least one character follows it.
    if (v.size() > 2 && v[0] == L'0' && (v[1] == L'x' || v[1] == L'X')) v.erase(0, 2);
    if (v.empty() || v.size() > 8) return false;
    for (wchar_t c : v)
        if (!IsHex(c)) return false;
    DWORD value = static_cast<DWORD>(wcstoul(v.c_str(), nullptr, 16));
    // Up to six digits get alpha 0xFF, e.g. "#3D7FFF" gives 0xFF3D7FFF; three digits are not
    // expanded, so "FFF" gives 0xFF000FFF. Seven or eight digits keep their own top byte.
    if (v.size() <= 6) value |= 0xFF000000u;
    argb = value;
    return true;
}

RECT ParseRect(const std::wstring& value) {
    long v[4] = {0, 0, 0, 0};
    ParseInts(value, v, 4);
    return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(const std::wstring& value) {
    long v[2] = {0, 0};
    ParseInts(value, v, 2);
    return SIZE{v[0], v[1]};
}

bool ParseBool(const std::wstring& value) {
    std::wstring v = Trim(value);
    // Only these four spellings are true; anything else, such as "yes", is false.
    return v == L"true" || v == L"TRUE" || v == L"True" || v == L"1";
}

int ParseInt(const std::wstring& value) { return static_cast<int>(wcstol(value.c_str(), nullptr, 10)); }

std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(const std::wstring& list) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    size_t i = 0, n = list.size();
    while (i < n) {
        while (i < n && iswspace(list[i])) ++i;
        size_t name_start = i;
        while (i < n && list[i] != L'=' && !iswspace(list[i])) ++i;
        std::wstring name = list.substr(name_start, i - name_start);
        while (i < n && iswspace(list[i])) ++i;
        if (i >= n || list[i] != L'=') break;
        ++i;
        while (i < n && iswspace(list[i])) ++i;
        if (i >= n || (list[i] != L'"' && list[i] != L'\'')) break;
        wchar_t quote = list[i++];
        size_t value_start = i;
        while (i < n && list[i] != quote) ++i;
        if (i >= n) break;  // unterminated value: the rest is not trusted
        out.emplace_back(name, list.substr(value_start, i - value_start));
        ++i;
        // A pair with no name is added then removed; its value is already consumed, so "='x'
        // a='1'" yields only a.
        if (name.empty()) out.pop_back();
    }
    return out;
}

ImageDescriptor ParseImageDescriptor(const std::wstring& value) {
    ImageDescriptor d;
    std::wstring v = Trim(value);
    // Only a value starting exactly with "file=" is a descriptor; anything else, even with quotes
    // or '=', becomes the path as a whole.
    if (v.rfind(L"file=", 0) != 0) {
        d.file = v;
        return d;
    }
    for (auto& [name, val] : ParseAttributeList(v)) {
        if (name == L"file") d.file = val;
        else if (name == L"source") { d.source = ParseRect(val); d.has_source = true; }
        else if (name == L"dest") { d.dest = ParseRect(val); d.has_dest = true; }
        else if (name == L"corner") d.corner = ParseRect(val);
        else if (name == L"fade") d.fade = static_cast<BYTE>(ParseInt(val) & 0xFF);
        else if (name == L"fit") d.fit = ParseBool(val);
    }
    return d;
}

}  // namespace ui
