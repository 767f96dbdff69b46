#pragma once
// Native stand-in for the engine utilities the carving decoders use, so the
// carving library builds without the Windows headers for fuzzing.
#include <string>

inline void engine_log(const wchar_t* /*format*/, ...) {}

// Only what the parsers rely on: no character that a file name cannot hold.
inline void sanitize_parsed_name(std::wstring& name)
{
    for (wchar_t& c : name)
        if (c < 32 || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos) c = L'_';
}
