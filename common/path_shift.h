#pragma once
// The file path that the main program hands to the preview program travels
// with every UTF-16 unit moved by a fixed amount. Both programs use these two
// functions, so the amount lives in one place.
#include <string>

// Units move down by 8 (modulo 0x10000). Only U+0008 would become a zero,
// and it never stands in a file path; '*' becomes '"' and 'd' becomes '\',
// which the argv escaping below takes care of.
constexpr wchar_t kPathShift = static_cast<wchar_t>(0x10000 - 8);

// The shifted path, escaped by the standard argv rules so that it can stand
// between a pair of double quotes on a command line: `"<result>"` comes back
// from CommandLineToArgvW as one argument that UnshiftPathArgument turns into
// path again. A path holding U+0008 cannot be carried and gives "".
std::wstring ShiftPathArgument(const std::wstring& path);

// The path back from one argument as CommandLineToArgvW split it.
std::wstring UnshiftPathArgument(const std::wstring& argument);
