/*
 * Converts Linux paths to Z: drive paths, locates fixtures, and makes fresh per-test scratch
 * folders, emptying any left from an earlier run with a recursive delete.
 */
#include "support/test_paths.h"

#include <windows.h>
#include <cstdlib>

std::wstring windows_path(const std::string& unix_path)
{
    std::wstring out = L"Z:";
    for (char c : unix_path)
        out += (c == '/') ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return out;
}

std::string fixture_dir()
{
    const char* dir = std::getenv("FIXTURES");
    // Falls back to the relative "fixtures" when FIXTURES is unset.
    return dir ? dir : "fixtures";
}

std::wstring fixture_path(const std::string& name)
{
    return windows_path(fixture_dir() + "/" + name);
}

static void remove_tree(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            std::wstring p = dir + L"\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(p);
            else {
                // Attributes are cleared first, since DeleteFileW fails on a read-only file.
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // The folder is removed only once emptied; errors, such as a missing folder, are ignored.
    RemoveDirectoryW(dir.c_str());
}

std::wstring scratch_dir(const std::string& name)
{
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring dir = std::wstring(cwd) + L"\\scratch";
    // The shared scratch parent may already exist, and the failure is then ignored.
    CreateDirectoryW(dir.c_str(), nullptr);
    dir += L"\\" + std::wstring(name.begin(), name.end());
    remove_tree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::vector<std::wstring> folder_entries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}
