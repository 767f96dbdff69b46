/*
 * Installs crash handling for the process. InitDumpManager stores the pruning limits and must come
 * first. InstallFilter then prunes old dumps in the log folder, finds MiniDumpWriteDump in the
 * system DbgHelp.dll, prepares the catcher's command line and starts a waiting worker thread, and
 * only after that swaps in CrashFilter, a terminate handler and a SIGABRT handler. On a crash the
 * filter only wakes the worker, which runs the catcher with this process's id, queues a crash
 * event and then releases the filter. The destructor puts back the three previous handlers only
 * when installation completed.
 */
#include "common/dump_manager.h"

#include "common/config.h"
#include "common/event_reporter.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Found once per process; the filter is installed only where it exists.
FARPROC g_minidump_write = nullptr;

// Made before any crash: the filter runs on a broken thread (possibly one
// without stack left), so it only wakes this thread and waits for it.
wchar_t g_catcher_command[1024];
HANDLE g_crash_event = nullptr;
HANDLE g_crash_done = nullptr;
HANDLE g_crash_thread = nullptr;
volatile LONG g_crash_claimed = 0;
volatile LONG g_crash_thread_quit = 0;

// Joins the two 32-bit halves into one count of 100-nanosecond units, so creation times compare
// and subtract as plain integers.
uint64_t filetime_value(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

bool prepare_catcher_command()
{
    // The quoted catcher path followed by the decimal process id, for example process 4321 gives
    // the path in quotes then 4321; it is built before any crash so the filter path needs no
    // allocation.
    std::wstring line = L"\"" + ProgramDir() + L"\\" + kDumpCatcherName + L"\" " + std::to_wstring(GetCurrentProcessId());
    // A line of 1024 characters or more would leave no room for the terminator, so installation is
    // refused rather than cut short.
    if (line.size() >= std::size(g_catcher_command))
        return false;
    wcscpy(g_catcher_command, line.c_str());
    return true;
}

// Runs on its own thread with a fresh 64 KB stack and sleeps until a crash or stop_crash_worker
// sets g_crash_event; the quit flag tells the two apart.
DWORD WINAPI crash_worker(void*)
{
    WaitForSingleObject(g_crash_event, INFINITE);
    if (g_crash_thread_quit)
        return 0;
    RunDumpCatcher();
    ReportCrashEvent();
    Sleep(2000);  // lets the reporter's worker send Crash_Dump
    // Releases every thread waiting in CrashFilter; the event is manual-reset, so it stays set for
    // all of them.
    SetEvent(g_crash_done);
    return 0;
}

bool start_crash_worker()
{
    // A second InstallFilter keeps the running worker and its events.
    if (g_crash_thread)
        return true;
    // Manual-reset events stay set once signalled, so a waiter that arrives late still passes.
    g_crash_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_crash_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_crash_event || !g_crash_done)
        return false;
    g_crash_thread_quit = 0;
    g_crash_thread = CreateThread(nullptr, 64 * 1024, crash_worker, nullptr, 0, nullptr);
    return g_crash_thread != nullptr;
}

void stop_crash_worker()
{
    if (!g_crash_thread)
        return;
    // The flag is set before the wake-up so the worker returns instead of running the catcher.
    InterlockedExchange(&g_crash_thread_quit, 1);
    SetEvent(g_crash_event);
    WaitForSingleObject(g_crash_thread, INFINITE);
    CloseHandle(g_crash_thread);
    CloseHandle(g_crash_event);
    CloseHandle(g_crash_done);
    g_crash_thread = g_crash_event = g_crash_done = nullptr;
}

// The mingw runtime ends the program on an uncaught C++ exception or abort()
// without asking the unhandled-exception filter; an exception of our own
// takes those crashes there too.
[[noreturn]] void raise_into_filter()
{
    // If control ever comes back from RaiseException, _Exit(3) ends the process without running
    // destructors or atexit handlers.
    RaiseException(kUncaughtExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::_Exit(3);
}

// The signal number is ignored; every SIGABRT takes the same path as an uncaught exception.
void abort_into_filter(int) { raise_into_filter(); }

}  // namespace

// Year, month and day are printed without padding and the time parts with two digits, so hour 9,
// minute 7, second 2 gives [09-07-02] before the suffix.
std::wstring DumpFileName(const SYSTEMTIME& t)
{
    wchar_t name[128];
    swprintf(name, std::size(name), L"[%u-%u-%u][%02u-%02u-%02u]%ls", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, kDumpNameSuffix);
    return name;
}

size_t PruneDumpList(std::vector<DumpFile> files, uint64_t now, uint32_t max_count, uint64_t age_limit_minutes,
                     const std::function<bool(const std::wstring&)>& remove)
{
    // Oldest first, with ties kept in listing order, so the count pass below removes the oldest
    // dumps.
    std::stable_sort(files.begin(), files.end(),
                     [](const DumpFile& a, const DumpFile& b) { return a.created < b.created; });
    size_t removed = 0;
    std::vector<DumpFile> kept;
    for (const DumpFile& f : files) {
        // 600000000 units of 100 ns make one minute; a creation time after now is never old, which
        // also keeps the unsigned subtraction from wrapping. With a limit of 60, a dump 90 minutes
        // old goes and one 59 minutes old stays; a limit of 0 makes every past dump old.
        bool old = f.created <= now && (now - f.created) / 600000000ULL >= age_limit_minutes;
        if (old && remove(f.name))
            ++removed;
        else
            kept.push_back(f);
    }
    // A failed removal still counts: with max_count 5 and 7 kept where the second oldest cannot be
    // deleted, the oldest and the third oldest go.
    size_t remaining = kept.size();
    for (const DumpFile& f : kept) {
        if (remaining <= max_count)
            break;
        if (remove(f.name)) {
            ++removed;
            --remaining;
        }
    }
    return removed;
}

CDumpManager::~CDumpManager()
{
    // Only a completed InstallFilter restores anything; the handlers are put back before the
    // worker stops.
    if (ready_ && installed_) {
        SetUnhandledExceptionFilter(previous_filter_);
        std::set_terminate(previous_terminate_);
        signal(SIGABRT, previous_abort_);
        installed_ = false;
        stop_crash_worker();
    }
}

// Always succeeds; with max_count 0 the pruner removes every dump it can.
int CDumpManager::InitDumpManager(uint32_t max_count, uint64_t age_limit_minutes)
{
    max_count_ = max_count;
    age_limit_minutes_ = age_limit_minutes;
    ready_ = true;
    return 1;
}

bool CDumpManager::InstallFilter()
{
    if (!ready_)
        return false;
    // Pruning runs even when the rest of the installation fails below.
    PruneOldDumps(*this);
    if (!g_minidump_write) {
        wchar_t windows[MAX_PATH] = {};
        // Zero means failure, and a result larger than the buffer is the size that would be
        // needed.
        UINT n = GetWindowsDirectoryW(windows, MAX_PATH - 1);
        if (n == 0 || n > MAX_PATH - 1)
            return false;
        std::wstring path = windows;
        if (path.back() != L'\\' && path.back() != L'/')
            path += L'\\';
        path += L"system32\\DbgHelp.dll";
        // Loaded by its full system path, not through the search order, and kept loaded so the
        // function pointer stays valid.
        HMODULE dbghelp = LoadLibraryW(path.c_str());
        if (!dbghelp)
            return false;
        g_minidump_write = GetProcAddress(dbghelp, "MiniDumpWriteDump");
    }
    if (!g_minidump_write || !prepare_catcher_command() || !start_crash_worker())
        return false;
    // The previous handlers are kept so the destructor can put them back.
    previous_filter_ = SetUnhandledExceptionFilter(CrashFilter);
    previous_terminate_ = std::set_terminate(raise_into_filter);
    previous_abort_ = signal(SIGABRT, abort_into_filter);
    installed_ = true;
    return true;
}

int PruneOldDumps(CDumpManager& manager)
{
    // Returns 0 only before InitDumpManager; a missing folder or no matching file still counts as
    // success.
    if (!manager.ready_)
        return 0;
    const std::wstring folder = ProgramDir() + L"\\" + kLogFolderName;
    std::vector<DumpFile> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + kDumpMask).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 1;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back({found.cFileName, filetime_value(found.ftCreationTime)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Each removal deletes folder plus name; a dump that cannot be deleted stays and still counts
    // toward max_count.
    PruneDumpList(files, filetime_value(now), manager.max_count_, manager.age_limit_minutes_,
                  [&](const std::wstring& name) { return DeleteFileW((folder + L"\\" + name).c_str()) != 0; });
    return 1;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*)
{
    // Only the first crashing thread reports; any other waits with it.
    if (InterlockedExchange(&g_crash_claimed, 1) == 0)
        SetEvent(g_crash_event);
    // The extra 5000 ms covers the worker's 2000 ms sleep after the catcher's wait, so a normal
    // crash finishes before the timeout; EXECUTE_HANDLER from a top-level filter then ends the
    // process.
    WaitForSingleObject(g_crash_done, kDumpCatcherWaitMs + 5000);
    return EXCEPTION_EXECUTE_HANDLER;
}

void RunDumpCatcher()
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The command buffer is writable because CreateProcessW may change it; if the catcher cannot
    // start, no dump is made but the worker still queues the crash event.
    if (!CreateProcessW(nullptr, g_catcher_command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return;
    // A catcher that hangs must not keep the crashed program alive for ever.
    WaitForSingleObject(pi.hProcess, kDumpCatcherWaitMs);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}
