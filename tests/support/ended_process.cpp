/*
 * Runs a command that exits at once and keeps its open handle, giving tests the id and creation
 * time of an ended process, which thumbnail_folder_name formats into a folder name.
 */
#include "support/ended_process.h"

#include <cwchar>

#include "support/start_process.h"

uint64_t process_start_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring thumbnail_folder_name(DWORD pid, uint64_t start, unsigned serial) {
    wchar_t name[64];
    // For example pid 1234, start 0x1A and serial 2 give "1234-000000000000001a-2".
    swprintf(name, 64, L"%lu-%016llx-%u", static_cast<unsigned long>(pid), static_cast<unsigned long long>(start),
             serial);
    return name;
}

EndedProcess::EndedProcess() {
    std::wstring line = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // If the start fails, handle, pid and start keep their zero defaults.
    if (!start_process(nullptr, line, FALSE, CREATE_NO_WINDOW, &startup, &process)) return;
    CloseHandle(process.hThread);
    handle = process.hProcess;
    pid = process.dwProcessId;
    WaitForSingleObject(handle, INFINITE);
    start = process_start_time(handle);
}

EndedProcess::~EndedProcess() {
    if (handle) CloseHandle(handle);
}
