// Opening web pages and folders with the shell, behind one seam so that tests
// see what would be opened instead of starting a browser or Explorer.
#pragma once
#include <windows.h>

#include <string>

// The maker's site; the home page is its root. Only the paths below are fixed.
inline constexpr wchar_t kMakerSite[] = L"https://dravik.example.org";
inline constexpr wchar_t kGuidePagePath[] = L"/guideCover.html";
inline constexpr wchar_t kSupportPagePath[] = L"/kf.html";

// The home page for an empty path, else the site's page at path.
std::wstring MakerPageUrl(const wchar_t* path);

// ShellExecuteW "open" on target, shown as show says.
void ShellOpen(const std::wstring& target, int show);

using ShellOpenHandler = void (*)(const std::wstring& target, int show);
// Replaces what ShellOpen does; null puts the shell back.
void SetShellOpenHandler(ShellOpenHandler handler);
