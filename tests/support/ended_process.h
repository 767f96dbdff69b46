#pragma once
// A process of this session that has ended, and the name the main program
// gives its thumbnail folders ("<pid>-<start>-<n>"): tests of what the
// program removes of runs that no longer run.
#include <windows.h>

#include <cstdint>
#include <string>

// Runs a short command to its end. While this object lives its handle keeps
// the process id from being given to another process.
struct EndedProcess {
    HANDLE handle = nullptr;
    DWORD pid = 0;
    uint64_t start = 0;  // its creation time
    EndedProcess();
    ~EndedProcess();
    EndedProcess(const EndedProcess&) = delete;
    EndedProcess& operator=(const EndedProcess&) = delete;
};

// The creation time of a process, as a thumbnail folder's name carries it.
uint64_t process_start_time(HANDLE process);
// "<pid>-<start as 16 hexadecimal digits>-<serial>".
std::wstring thumbnail_folder_name(DWORD pid, uint64_t start, unsigned serial);
