#pragma once
// Text, time and file-category helpers of the main program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8CharsToWide(const char* text);
std::string WideCharsToUtf8(const wchar_t* text);

// Local "yyyy-mm-dd  hh:mm:ss" of a UTC FILETIME; times that have no valid
// local form give "0000-01-01  00:00:00".
std::wstring FormatFileTime(uint64_t filetime);

// Points at the extension of name, or at "未知" when there is none, a digit
// follows the dot or it is longer than 7 characters; null for null.
const wchar_t* GetFileExtension(const wchar_t* name);

// Appends the pieces of text between separators; an empty last piece is
// dropped. An empty separator leaves text whole.
void SplitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces);

// Writes two upper-case hex digits per byte and no terminator; stops at the
// last whole byte that fits into out_chars characters. Returns characters written.
size_t BytesToHex(const uint8_t* bytes, size_t count, char* out, size_t out_chars);

// Local time of a time_t-style second count, formatted with the fields
// year, month, day, hour, minute, second in this order.
std::string FormatTime(int64_t seconds, const char* format);
std::wstring FormatNow(const char* format);

void DebugPrintA(const char* format, ...);
void DebugPrintW(const wchar_t* format, ...);

// File categories of the browser; the map is filled once at start-up.
enum class FileCategoryId : uint8_t { Picture, Document, Video, Audio, Archive, Other };
void InitFileCategoryMap();
std::wstring GetFileCategory(const std::wstring& extension);
// The same lookup for the scan thread: no allocation, no lock.
FileCategoryId GetFileCategoryId(const wchar_t* extension);
const wchar_t* FileCategoryText(FileCategoryId id);

struct FileCategoryPair {
    const wchar_t* extension;
    FileCategoryId category;
};
// The category table in its fixed order.
const std::vector<FileCategoryPair>& FileCategoryTable();
