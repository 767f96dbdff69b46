/*
 * Wraps CreateProcessW with one retry when it fails with ERROR_INTERNAL_ERROR, printing a notice
 * first; any other result is returned directly.
 */
#include "support/start_process.h"

#include <cstdio>

BOOL start_process(const wchar_t* application, std::wstring& command_line, BOOL inherit_handles, DWORD flags,
                   STARTUPINFOW* startup, PROCESS_INFORMATION* process)
{
    // A copy is taken first, since CreateProcessW may write into the buffer and the retry must
    // pass the caller's original text.
    const std::wstring line = command_line;
    if (CreateProcessW(application, command_line.data(), nullptr, nullptr, inherit_handles, flags, nullptr, nullptr,
                       startup, process))
        return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR) return FALSE;
    std::printf("start_process: wine could not start %ls (error %lu); trying once more\n", line.c_str(),
                static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
    std::fflush(stdout);
    command_line = line;
    return CreateProcessW(application, command_line.data(), nullptr, nullptr, inherit_handles, flags, nullptr, nullptr,
                          startup, process);
}
