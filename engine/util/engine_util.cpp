#include "util/engine_util.h"
#include "volume/disk_io.h"

#include <cstring>

const wchar_t INVALID_NAME_CHARS[] = L"<>:\"/\\|?*";

uint32_t read_sectors(HANDLE device, void* buffer, uint32_t byte_count, uint64_t offset, uint32_t sector_size)
{
    if (sector_size == 0)
        return 0;
    uint32_t count = byte_count / sector_size;
    uint32_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, offset += sector_size, out += sector_size) {
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        if (!dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) ||
            !dio().ReadFile(device, out, sector_size, &got, nullptr)) {
            engine_log(L"read one sector data error,code:%u", GetLastError());
            memset(out, 0, sector_size);
            continue;
        }
        if (got < sector_size) {
            engine_log(L"read one sector data bytes not correct,bytes:%u", got);
            memset(out + got, 0, sector_size - got);
        }
        total += got;
    }
    return total;
}

uint64_t local_time_to_filetime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                uint16_t minute, uint16_t second, uint16_t millisecond)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = millisecond;
    FILETIME local{}, utc{};
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc))
        return 0;
    return (uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
}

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
    if (u == L"CON" || u == L"PRN" || u == L"AUX" || u == L"NUL")
        return true;
    if (u.size() == 4 && (u.compare(0, 3, L"COM") == 0 || u.compare(0, 3, L"LPT") == 0) &&
        u[3] >= L'1' && u[3] <= L'9')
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
