#pragma once
// Crash handling of the main program: old dumps are pruned at start-up, and
// an unhandled exception starts the dump catcher and posts Crash_Dump.
#include <windows.h>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// The dump catcher names its dumps "[y-m-d][hh-mm-ss]_Dravik_.dmp"; the
// pruner's mask follows the same suffix.
inline constexpr wchar_t kDumpNameSuffix[] = L"_Dravik_.dmp";
inline constexpr wchar_t kDumpMask[] = L"*_Dravik_.dmp";
std::wstring DumpFileName(const SYSTEMTIME& local);

inline constexpr wchar_t kDumpCatcherName[] = L"Grapnel.exe";
// How long a crashed program waits for the dump catcher.
inline constexpr DWORD kDumpCatcherWaitMs = 60000;

// The exception code that an uncaught C++ exception or abort() is turned
// into, so that it reaches the crash filter like any other crash.
inline constexpr DWORD kUncaughtExceptionCode = 0xE0000100;

struct DumpFile {
    std::wstring name;
    uint64_t created;  // FILETIME, UTC
};

// Deletes (through remove) dumps aged age_limit_minutes or more, then the
// oldest until max_count remain. A file that cannot be removed stays and still
// counts; future creation times are kept. Returns the number removed.
size_t PruneDumpList(std::vector<DumpFile> files, uint64_t now, uint32_t max_count, uint64_t age_limit_minutes,
                     const std::function<bool(const std::wstring&)>& remove);

class CDumpManager {
public:
    CDumpManager() = default;
    virtual ~CDumpManager();
    CDumpManager(const CDumpManager&) = delete;
    CDumpManager& operator=(const CDumpManager&) = delete;

    int InitDumpManager(uint32_t max_count, uint64_t age_limit_minutes);
    bool InstallFilter();

private:
    friend int PruneOldDumps(CDumpManager& manager);

    uint32_t max_count_ = 0;
    uint64_t age_limit_minutes_ = 0;
    bool ready_ = false;
    bool installed_ = false;
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
    std::terminate_handler previous_terminate_ = nullptr;
    void (*previous_abort_)(int) = nullptr;
};

int PruneOldDumps(CDumpManager& manager);
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info);
// Starts the dump catcher with this process's id and waits for it, bounded.
void RunDumpCatcher();
