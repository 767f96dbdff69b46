#pragma once
// Small helpers used across the engine: the diagnostic log call, the
// sector-by-sector reader and name checks.
#include <windows.h>
#include <cstdint>
#include <string>

// Diagnostics are formatted at many places; the engine keeps none of them.
inline void engine_log(const wchar_t* /*format*/, ...) {}

// Reads byte_count / sector_size sectors one by one from offset; a sector that
// cannot be read is zero-filled. Returns the bytes actually read.
uint32_t read_sectors(HANDLE device, void* buffer, uint32_t byte_count, uint64_t offset, uint32_t sector_size);

uint64_t local_time_to_filetime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                uint16_t minute, uint16_t second, uint16_t millisecond);

// The nine characters a Windows file name cannot hold.
extern const wchar_t INVALID_NAME_CHARS[];

// True when the name holds no invalid character, is not a reserved device
// name (CON, NUL, COM1, ... with any extension) and does not end in a dot or space.
bool is_valid_file_name(const std::wstring& name);
// Makes a name safe: invalid characters become '_', a reserved device stem
// gets '_' appended, trailing dots and spaces are dropped.
void replace_invalid_name_chars(std::wstring& name);
// Cleans a name taken from a document or a helper program's output.
void sanitize_parsed_name(std::wstring& name);
bool equals_ascii_nocase(const std::wstring& a, const std::wstring& b);
bool is_reserved_device_name(const std::wstring& name);
