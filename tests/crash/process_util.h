#pragma once
// Running the crash programs from tests with an exact command line.
#include <windows.h>
#include <string>

struct ProcessResult {
    bool started = false;
    DWORD exit_code = 0;
    std::string output;  // standard output, raw bytes
};

// Runs application with command_line (argv[0] included) and waits for it.
ProcessResult run_process(const std::wstring& application, const std::wstring& command_line);
bool copy_file(const std::wstring& from, const std::wstring& to);
std::string read_file_bytes(const std::wstring& path);
bool write_file_bytes(const std::wstring& path, const std::string& bytes);
// Windows path of a delivered program in build/bin.
std::wstring delivered(const wchar_t* name);
