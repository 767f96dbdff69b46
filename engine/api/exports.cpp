/*
 * Exported entry points that start, pause, resume and stop scans, start recoveries, and read
 * progress and found-file data. There is one scan slot and one recover slot, each a handle guarded
 * by g_slot_lock. A start is refused while its slot is held; otherwise it copies its arguments
 * into globals the thread procedure reads, resets progress and flags, and only then creates the
 * thread. A worker frees its slot through end_scan_thread or end_recover_thread, which store the
 * final progress under the same lock. Pause and stop reach the worker through g_scan_flags and
 * g_pause_event, and stop waits on its own duplicate of the slot handle.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "api/carved_delivery.h"
#include "api/delver.h"
#include "api/engine_threads.h"
#include "found/found_file_table.h"
#include "api/overlapped_io.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"
#include "carving/file_type_parse.h"
#include "util/engine_util.h"

// These are written only under g_slot_lock, before the thread that reads them exists. A second
// start is refused while the slot is taken, so a running thread's arguments are never replaced
// underneath it.
std::wstring g_scan_folder;
std::vector<uint32_t> g_recycle_indexes;
uint64_t g_recover_id = 0;
std::wstring g_recover_target;

namespace {

std::mutex g_slot_lock;
// Holds a thread handle, or the event made by claim_scan_slot_for_caller; nullptr means the scan
// slot is free.
HANDLE g_scan_thread = nullptr;
HANDLE g_recover_thread = nullptr;
bool g_recover_on_caller = false;   // the recover slot is held by the synchronous test entry
// Atomic so that set_duplicate_handle_call can swap it while stop_scan loads it without a data
// race.
std::atomic<duplicate_handle_call> g_duplicate_handle{&DuplicateHandle};
uint32_t g_scan_index = 0;

DWORD WINAPI ScanPartionThreadProc(void*)
{
    // PROGRESS_KEEP stays unless run_scan_body stores SCAN_OUT_OF_MEMORY, so the progress the scan
    // itself reported is what the host reads.
    uint32_t final_progress = PROGRESS_KEEP;
    int result = run_scan_body([&] { return scan_file_for_partion(g_scan_index, report_found_file, &final_progress); },
                               &final_progress);
    end_scan_thread(final_progress);
    return static_cast<DWORD>(result);
}

// Steps shared by the three scan starts, under the slot lock; copy_arguments
// runs after the reset. -1 when the slot is taken or the thread fails.
template <typename CopyArguments>
int start_scan_thread(LPTHREAD_START_ROUTINE proc, scan_file_callback callback, CopyArguments copy_arguments,
                      const wchar_t* busy_text, const wchar_t* create_text)
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    if (g_scan_thread) {
        engine_log(busy_text, g_scan_thread);
        return -1;
    }
    clear_last_scan_files_info();
    copy_arguments();
    g_scan_callback.store(callback);
    g_scan_progress.store(0);
    g_scan_flags.store(0);
    // The auto-reset event is made once and reused. It is reset here so that a SetEvent left over
    // from an earlier resume or stop does not wake the new scan's first pause.
    if (!g_pause_event)
        g_pause_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    else
        ResetEvent(g_pause_event);
    // The thread is created while the lock is held. A thread that ends at once blocks in
    // end_scan_thread until g_scan_thread is set, then closes this very handle.
    HANDLE thread = CreateThread(nullptr, 0, proc, nullptr, 0, nullptr);
    if (!thread) {
        engine_log(create_text, GetLastError());
        // The slot stays free, but the callback, progress and flags have already been reset.
        return -1;
    }
    g_scan_thread = thread;
    return 0;
}

} // namespace

bool scan_thread_running()
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    return g_scan_thread != nullptr;
}

// The slot's handle is then an event that the caller signals when it is
// done: stop_scan waits on it as it waits on a thread.
bool claim_scan_slot_for_caller()
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    if (g_scan_thread)
        return false;
    // Manual reset, so it stays signalled for every waiter. Its handle is closed in
    // end_scan_thread, while stop_scan waits on its own duplicate.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        return false;
    g_scan_flags.store(0);
    if (!g_pause_event)
        g_pause_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    else
        ResetEvent(g_pause_event);
    g_scan_thread = done;
    return true;
}

void release_scan_slot_of_caller(uint32_t final_progress)
{
    {
        std::lock_guard<std::mutex> guard(g_slot_lock);
        // Signalled before end_scan_thread closes it, so a stop_scan waiting on a duplicate sees
        // the end.
        if (g_scan_thread)
            SetEvent(g_scan_thread);
    }
    end_scan_thread(final_progress);
}

void end_scan_thread(uint32_t final_progress)
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    if (g_scan_thread)
        CloseHandle(g_scan_thread);
    g_scan_thread = nullptr;
    if (final_progress != PROGRESS_KEEP)
        g_scan_progress.store(final_progress);
}

void end_recover_thread(uint32_t final_progress)
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    if (g_recover_thread)
        CloseHandle(g_recover_thread);
    g_recover_thread = nullptr;
    g_recover_on_caller = false;
    // Unlike the scan slot, the recover progress is always replaced.
    g_recover_progress.store(final_progress);
}

bool take_recover_slot_for_caller()
{
    std::lock_guard<std::mutex> guard(g_slot_lock);
    if (g_recover_thread || g_recover_on_caller)
        return false;
    g_recover_on_caller = true;
    g_recover_progress.store(0);
    return true;
}

void set_duplicate_handle_call(duplicate_handle_call call)
{
    // Passing nullptr restores the system call.
    g_duplicate_handle.store(call ? call : &DuplicateHandle);
}

int start_scan_partion(unsigned int index, scan_file_callback callback)
{
    engine_log(L"start_scan_partion");
    return start_scan_thread(ScanPartionThreadProc, callback, [&] { g_scan_index = index; },
                             L"start scan logic error,scan_thread_handle:%x", L"create scan thread error:%u");
}

int start_scan_directory(const wchar_t* folder, scan_file_callback callback)
{
    engine_log(L"start_scan_directory:%s", folder);
    if (!folder)
        return -1;
    return start_scan_thread(ScanDirectoryThreadProc, callback, [&] { g_scan_folder = folder; },
                             L"start scan dir logic error,scan_thread_handle:%x, dir:%s",
                             L"dir scan create thread error, code:%u");
}

int start_scan_recycle(unsigned int* indexes, unsigned int count, scan_file_callback callback)
{
    engine_log(L"start_scan_recycle");
    // A null array is accepted only with count 0, which copies an empty index list.
    if (!indexes && count)
        return -1;
    return start_scan_thread(ScanRecycleThreadProc, callback,
                             [&] { g_recycle_indexes.assign(indexes, indexes + count); },
                             L"start scan recycle logic error,scan_thread_handle:%x",
                             L"start scan recycle create thread,error,code:%u");
}

int pause_scan()
{
    engine_log(L"pause scan");
    if (!scan_thread_running()) {
        engine_log(L"pause scan logic error,thread handle is invalid");
        return -1;
    }
    // The slot is checked outside the lock. A bit set just as the slot frees is cleared by the
    // next start, which stores 0.
    g_scan_flags.fetch_or(SCAN_FLAG_PAUSE);
    return 0;
}

int resume_scan()
{
    engine_log(L"resume scan");
    if (!scan_thread_running()) {
        engine_log(L"resume scan logic error,thread handle is invalid");
        return -1;
    }
    g_scan_flags.fetch_and(~SCAN_FLAG_PAUSE);
    SetEvent(g_pause_event);
    return 0;
}

int stop_scan()
{
    engine_log(L"stop scan");
    HANDLE own = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_slot_lock);
        if (!g_scan_thread) {
            engine_log(L"stop scan logic error,thread handle is invalid");
            return -1;
        }
        // The stop is asked for first: a reference that cannot be taken only
        // means the call cannot wait for the end.
        g_scan_flags.store(SCAN_FLAG_STOP);
        SetEvent(g_pause_event);
        // The duplicate is taken under the lock so end_scan_thread cannot close the handle first.
        // The wait happens after the lock is released, because end_scan_thread needs that lock to
        // finish.
        if (!g_duplicate_handle.load()(GetCurrentProcess(), g_scan_thread, GetCurrentProcess(), &own, SYNCHRONIZE,
                                       FALSE, 0)) {
            engine_log(L"stop scan DuplicateHandle error code:%u", GetLastError());
            return -1;
        }
    }
    engine_log(L"stopping.....");
    DWORD wait = WaitForSingleObject(own, INFINITE);
    CloseHandle(own);
    if (wait != WAIT_OBJECT_0) {
        engine_log(L"WaitForSingleObject error code:%u", GetLastError());
        return -1;
    }
    engine_log(L"stopped");
    return 0;
}

int get_scan_progress(uint32_t* progress)
{
    *progress = g_scan_progress.load();
    // Values above 100 are end codes such as SCAN_OUT_OF_MEMORY rather than percentages; -1 tells
    // the caller which it got, and the value is still stored.
    return *progress > 100 ? -1 : 0;
}

int start_recover_file(uint64_t id, const wchar_t* target)
{
    engine_log(L"start_recover_file,id %I64u full path: %s", id, target);
    if (!target)
        return -1;
    std::lock_guard<std::mutex> guard(g_slot_lock);
    // Also refused while RecoverFileIDTest holds the slot through g_recover_on_caller.
    if (g_recover_thread || g_recover_on_caller) {
        engine_log(L"start recover logic error,recover_thread_handle:%x", g_recover_thread);
        return -1;
    }
    g_recover_id = id;
    g_recover_target = target;
    g_recover_progress.store(0);
    // Created under the lock, for the same reason as in start_scan_thread.
    HANDLE thread = CreateThread(nullptr, 0, RecoverFileThreadProc, nullptr, 0, nullptr);
    if (!thread) {
        engine_log(L"start recover create thread error code:%u", GetLastError());
        return -1;
    }
    g_recover_thread = thread;
    return 0;
}

int get_recover_progress(uint32_t* progress)
{
    *progress = g_recover_progress.load();
    return *progress > 100 ? -1 : 0;
}

uint32_t get_disk_read_error_code() { return g_read_problem.load(); }

uint64_t get_can_recover_file_count() { return found_file_table_count(); }

// Names are not kept in the table; callers get an empty string rather than whatever their buffer held.
int get_file_name(uint64_t, wchar_t* buffer, unsigned int length)
{
    if (buffer && length)
        buffer[0] = 0;
    return 0;
}

int get_file_info(uint64_t id, uint32_t* state, uint32_t* folder)
{
    file_table_record record;
    // For an unknown id, *state and *folder are left untouched.
    if (found_file_table_get(id, &record) != 0)
        return -1;
    *state = record.state;
    *folder = record.folder;
    return 0;
}

void output_decoder_info()
{
    // Prints one line per decoder, type id then count.
    for (const auto& [type_id, count] : decoder_statistics())
        printf("%u %u\n", type_id, count);
    fflush(stdout);
}
