/*
 * Gathers conversions between UTF-16 and UTF-8 or the ANSI code page, local-time formatting of
 * FILETIMEs and second counts, small string helpers, debug output and the file-category lookup.
 * Every conversion goes through one measure-then-convert pair that turns empty input and a failed
 * measure into an empty string. Categories come from a fixed group table flattened by
 * FileCategoryTable; InitFileCategoryMap copies it once into a sorted map, which GetFileCategoryId
 * then searches without allocating.
 */
#include "common/text_util.h"

#include <windows.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

// Asks for the byte count first, then converts into a string of exactly that size. A zero length
// returns empty before any call, and a failed size query also gives empty.
std::string wide_to_narrow(UINT code_page, const wchar_t* text, int length)
{
    if (length == 0)
        return {};
    int bytes = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring narrow_to_wide(UINT code_page, const char* text, int length)
{
    if (length == 0)
        return {};
    int units = MultiByteToWideChar(code_page, 0, text, length, nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring out(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(code_page, 0, text, length, out.data(), units);
    return out;
}

// The API lengths are int, so a longer string has only its first INT32_MAX units or bytes
// converted.
int clamp_length(size_t n) { return static_cast<int>(std::min<size_t>(n, INT32_MAX)); }

const wchar_t kUnknownExtension[] = L"未知";
// FileTimeToSystemTime takes only values below 2^63, so this is the first value refused.
constexpr uint64_t kFirstInvalidFileTime = 1ULL << 63;

}  // namespace

std::string WideToUtf8(const std::wstring& text) { return wide_to_narrow(CP_UTF8, text.data(), clamp_length(text.size())); }
std::wstring Utf8ToWide(const std::string& text) { return narrow_to_wide(CP_UTF8, text.data(), clamp_length(text.size())); }
std::string WideToAnsi(const std::wstring& text) { return wide_to_narrow(CP_ACP, text.data(), clamp_length(text.size())); }
std::wstring AnsiToWide(const std::string& text) { return narrow_to_wide(CP_ACP, text.data(), clamp_length(text.size())); }
std::wstring Utf8CharsToWide(const char* text) { return text ? Utf8ToWide(text) : std::wstring(); }
std::string WideCharsToUtf8(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }

std::wstring FormatFileTime(uint64_t filetime)
{
    const std::wstring zero = L"0000-01-01  00:00:00";
    // Times come from raw disk metadata: anything at or above 2^63 is not a
    // time, and a local bias that would carry it out of range wraps silently.
    if (filetime >= kFirstInvalidFileTime)
        return zero;
    FILETIME utc{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    FILETIME local;
    if (!FileTimeToLocalFileTime(&utc, &local))
        return zero;
    uint64_t local_value = (uint64_t(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // The local shift in 100-ns ticks, read as signed from the unsigned difference: at UTC+8 it is
    // 8 × 3600 × 10^7 = 288,000,000,000, and at UTC-5 it is -180,000,000,000.
    int64_t bias = static_cast<int64_t>(local_value - filetime);
    // Refuses a shift that would carry the time below zero or to 2^63 or above, e.g. a UTC time of
    // 100 ticks with a bias of -180,000,000,000.
    if ((bias < 0 && filetime < static_cast<uint64_t>(-bias)) ||
        (bias > 0 && filetime + static_cast<uint64_t>(bias) >= kFirstInvalidFileTime))
        return zero;
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&local, &st))
        return zero;
    wchar_t text[64];
    // Two spaces between date and time, as in the zero text, so both forms have one width.
    swprintf(text, 64, L"%04d-%02d-%02d  %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return text;
}

// The last dot decides: "a.tar.gz" gives "gz", "v1.2" gives the unknown text because '2' is a
// digit, and "name." gives an empty extension rather than the unknown text.
const wchar_t* GetFileExtension(const wchar_t* name)
{
    if (!name)
        return nullptr;
    const wchar_t* dot = wcsrchr(name, L'.');
    if (!dot)
        return kUnknownExtension;
    const wchar_t* ext = dot + 1;
    if (*ext >= L'0' && *ext <= L'9')
        return kUnknownExtension;
    if (wcslen(ext) > 7)
        return kUnknownExtension;
    return ext;
}

// Pieces are appended to what the vector already holds. With ",", "a,,b," gives "a", "", "b": only
// the empty tail is dropped, and an empty text adds nothing.
void SplitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces)
{
    if (separator.empty()) {
        if (!text.empty())
            pieces.push_back(text);
        return;
    }
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
}

size_t BytesToHex(const uint8_t* bytes, size_t count, char* out, size_t out_chars)
{
    static const char digits[] = "0123456789ABCDEF";
    // Whole bytes only: out_chars 7 and count 5 give n = 3, so six characters are written and the
    // seventh is left untouched.
    size_t n = std::min(count, out_chars / 2);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return 2 * n;
}

std::string FormatTime(int64_t seconds, const char* format)
{
    __time64_t t = seconds;
    struct tm parts{};
    // A second count that _localtime64_s cannot turn into local time gives an empty string.
    if (_localtime64_s(&parts, &t) != 0)
        return {};
    char text[100];
    // The format must take six ints in this order; tm_year counts from 1900 and tm_mon from 0,
    // hence the additions. Output beyond 99 characters is cut.
    snprintf(text, sizeof text, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
             parts.tm_min, parts.tm_sec);
    return text;
}

std::wstring FormatNow(const char* format) { return Utf8ToWide(FormatTime(_time64(nullptr), format)); }

void DebugPrintA(const char* format, ...)
{
    char text[780];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringA(text);
}

void DebugPrintW(const wchar_t* format, ...)
{
    wchar_t text[780];
    va_list args;
    va_start(args, format);
    vswprintf(text, 780, format, args);
    va_end(args);
    OutputDebugStringW(text);
}

// ---- file categories ----

namespace {

struct CategoryGroup {
    FileCategoryId id;
    std::vector<const wchar_t*> extensions;
};

const std::vector<CategoryGroup>& category_groups()
{
    // Built on first call; the order of the groups, and of the extensions within each, is the
    // order FileCategoryTable keeps.
    static const std::vector<CategoryGroup> groups = {
        {FileCategoryId::Picture,
         {L"jpg", L"png", L"ico", L"bmp", L"svg", L"tif", L"cur", L"raw", L"psd", L"tga", L"tiff", L"jpeg",
          L"jpe", L"dng", L"pcx", L"wmf", L"gif", L"jng", L"koala", L"lbm", L"iff", L"mng", L"pbm", L"j2k",
          L"jxr", L"cr2", L"cr3", L"nef", L"arw", L"orf", L"x3f", L"raf", L"pbmraw", L"pcd", L"pgm", L"pgmraw",
          L"ppm", L"ppmraw", L"ras", L"targa", L"wbmp", L"cut", L"xbm", L"xpm", L"dds", L"faxg3", L"sgi",
          L"jp2", L"pict", L"webp", L"heic", L"emf", L"psp"}},
        {FileCategoryId::Document,
         {L"log", L"msi", L"txt", L"cpp", L"h", L"xml", L"ini", L"html", L"css", L"pdf", L"js", L"doc",
          L"obj", L"htm", L"app", L"cfg", L"bat", L"xlsx", L"rtf", L"chm", L"man", L"aspx", L"cmd", L"hlp",
          L"ppt", L"xls", L"reg", L"c", L"asp", L"bak", L"dsw", L"csv", L"pptx", L"pptm", L"dotx", L"ppsx",
          L"ppsm", L"dotm", L"docm", L"vb", L"mk", L"java", L"docx", L"dot", L"pot", L"potx", L"xltx", L"mht",
          L"php", L"class", L"prj", L"et", L"ett", L"xlt", L"xltm", L"xlsm", L"xla", L"xlam"}},
        {FileCategoryId::Video,
         {L"mp4", L"m4v", L"mkv", L"mwv", L"m4a", L"mov", L"avi", L"mpg", L"ogv", L"webm", L"wmv", L"flv"}},
        {FileCategoryId::Audio,
         {L"wma", L"wav", L"mp3", L"mid", L"acm", L"acf", L"au", L"aif", L"aiff", L"aifc", L"flac"}},
        {FileCategoryId::Archive, {L"cab", L"zip", L"rar"}},
    };
    return groups;
}

// Ordered like the table's map; read-only once filled, so the scan thread
// reads it without a lock.
std::map<std::wstring, FileCategoryId, std::less<>>& category_map()
{
    static std::map<std::wstring, FileCategoryId, std::less<>> map;
    return map;
}

// Above the longest entry of the table (six characters), so a lookup stops once an extension
// reaches 17 characters.
constexpr size_t kLongestExtension = 16;

}  // namespace

const std::vector<FileCategoryPair>& FileCategoryTable()
{
    static const std::vector<FileCategoryPair> table = [] {
        std::vector<FileCategoryPair> pairs;
        for (const auto& group : category_groups())
            for (const wchar_t* ext : group.extensions)
                pairs.push_back({ext, group.id});
        return pairs;
    }();
    return table;
}

void InitFileCategoryMap()
{
    auto& map = category_map();
    for (const auto& pair : FileCategoryTable())
        map[pair.extension] = pair.category;
}

const wchar_t* FileCategoryText(FileCategoryId id)
{
    switch (id) {
    case FileCategoryId::Picture: return L"图片";
    case FileCategoryId::Document: return L"文档";
    case FileCategoryId::Video: return L"视频";
    case FileCategoryId::Audio: return L"音频";
    case FileCategoryId::Archive: return L"压缩";
    case FileCategoryId::Other: break;
    }
    // Other and any value outside the enum fall through to the same text.
    return L"其他";
}

FileCategoryId GetFileCategoryId(const wchar_t* extension)
{
    if (!extension)
        return FileCategoryId::Other;
    // Lower-cases into a stack buffer, so "JPG" becomes "jpg" and finds Picture; only ASCII A to Z
    // are folded.
    wchar_t lower[kLongestExtension + 1];
    size_t n = 0;
    for (; extension[n]; ++n) {
        if (n == kLongestExtension)
            return FileCategoryId::Other;  // longer than any entry of the table
        wchar_t c = extension[n];
        lower[n] = (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
    }
    lower[n] = 0;
    const auto& map = category_map();
    // std::less<> lets find take the view directly, so no std::wstring is built. Before
    // InitFileCategoryMap has run the map is empty, and every extension gives Other.
    auto it = map.find(std::wstring_view(lower, n));
    return it == map.end() ? FileCategoryId::Other : it->second;
}

std::wstring GetFileCategory(const std::wstring& extension) { return FileCategoryText(GetFileCategoryId(extension.c_str())); }
