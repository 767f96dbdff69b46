#pragma once
// Native stand-in for the disk I/O seam: only the members the parsers' folder
// readers call, answered from the in-memory image of fuzz_device.h.
#include <windows.h>

#include <string>

struct disk_io {
    BOOL (*ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (*SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
    bool (*get_shell_folder_clsid)(const std::wstring& path, CLSID* clsid);
};

const disk_io& dio();
