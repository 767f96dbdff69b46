/*
 * Starts a program with an exact command line and collects its output and exit code, and copies,
 * reads and writes whole files by Windows path, for the crash tests. run_process hands the child
 * the write end of a pipe as both standard output and standard error and drains the read end
 * itself until the child has ended or two minutes pass. The file helpers report failure only
 * through their result: an empty string for a file that cannot be opened, false for a failed copy
 * or write.
 */
#include "crash/process_util.h"

#include "support/start_process.h"
#include "support/test_paths.h"

#include <cstdlib>

ProcessResult run_process(const std::wstring& application, const std::wstring& command_line)
{
    ProcessResult result;
    // Inheritable, so the write end reaches the child; the read end is then made non-inheritable,
    // so only this process reads the pipe.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &sa, 0))
        return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = command_line;
    result.started = start_process(application.c_str(), line, TRUE, CREATE_NO_WINDOW, &si, &pi);
    // The parent's copy of the write end is closed whether or not the start worked; only the child
    // and what it starts keep the pipe open for writing.
    CloseHandle(write_end);
    if (result.started) {
        // Read until the process has ended, not until the pipe's end: a
        // process it started may hold the write end on. Bounded, so that a
        // program that does not end fails the test instead of hanging it.
        char chunk[4096];
        // 120000 ms, the two minutes named in the note appended when the program has to be ended.
        const ULONGLONG give_up = GetTickCount64() + 120000;
        for (;;) {
            DWORD available = 0, got = 0;
            // PeekNamedPipe first, then ReadFile for no more than is available and at most 4096
            // bytes, so the read never blocks on a pipe whose writer is still alive.
            if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available != 0 &&
                ReadFile(read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr)) {
                result.output.append(chunk, got);
                continue;
            }
            // Nothing to read: waiting 10 ms on the process doubles as the poll interval.
            const bool ended = WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0;
            if (ended) {
                // Output written just before the exit may still sit in the pipe, so it is drained
                // once more before stopping.
                while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available != 0 &&
                       ReadFile(read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr))
                    result.output.append(chunk, got);
                break;
            }
            if (GetTickCount64() > give_up) {
                // Ended with code 0xDEAD, which GetExitCodeProcess then reports unless the process
                // ended by itself in the meantime.
                TerminateProcess(pi.hProcess, 0xDEAD);
                WaitForSingleObject(pi.hProcess, 10000);
                result.output += "\n[run_process: the program did not end within 120 s and was ended]\n";
                break;
            }
        }
        // When the start failed, started stays false and exit_code stays 0, so callers check
        // started first.
        GetExitCodeProcess(pi.hProcess, &result.exit_code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(read_end);
    return result;
}

// FALSE lets CopyFileW overwrite a target that already exists.
bool copy_file(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE); }

std::string read_file_bytes(const std::wstring& path)
{
    std::string bytes;
    // FILE_SHARE_WRITE lets the file be read while another process still has it open for writing;
    // a file that cannot be opened gives an empty string, the same as an empty file.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[65536];
    DWORD got;
    // Reads 64 KiB at a time until ReadFile fails or returns zero bytes at end of file.
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got)
        bytes.append(chunk, got);
    CloseHandle(f);
    return bytes;
}

bool write_file_bytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    // A single WriteFile of the whole string, true only if every byte was written.
    bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(f);
    return ok;
}

std::wstring delivered(const wchar_t* name)
{
    // BIN_DIR overrides the default ../bin, which is relative to the current directory.
    const char* bin = std::getenv("BIN_DIR");
    return windows_path(bin ? bin : "../bin") + L"\\" + name;
}
