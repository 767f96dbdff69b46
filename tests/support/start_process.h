#pragma once
// Starting the programs under test. Wine now and then fails to start a
// process at all under load: the new process dies before its first
// instruction (its only trace a "wine client error" line) and CreateProcessW
// fails with ERROR_INTERNAL_ERROR. Only that failure gets one more try,
// announced on the test's output; a program that started is never started
// again, whatever it did, and every other failure is returned as it is.
#include <windows.h>

#include <string>

// CreateProcessW with the same arguments; `command_line` may be changed by it
// as CreateProcessW may change its buffer.
BOOL start_process(const wchar_t* application, std::wstring& command_line, BOOL inherit_handles, DWORD flags,
                   STARTUPINFOW* startup, PROCESS_INFORMATION* process);
