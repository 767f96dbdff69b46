/*
 * Opens pages and folders through a replaceable handler, which defaults to ShellExecuteW, and
 * builds page addresses on the maker's site.
 */
#include "app/mainwindow/shell_open.h"

#include <shellapi.h>

namespace {

void OpenWithShell(const std::wstring& target, int show) {
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, show);
}

ShellOpenHandler g_shell_open = OpenWithShell;

}  // namespace

std::wstring MakerPageUrl(const wchar_t* path) { return std::wstring(kMakerSite) + (path ? path : L""); }

void ShellOpen(const std::wstring& target, int show) { g_shell_open(target, show); }

// Keeping g_shell_open non-null lets ShellOpen call it without a check.
void SetShellOpenHandler(ShellOpenHandler handler) { g_shell_open = handler ? handler : OpenWithShell; }
