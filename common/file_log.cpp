/*
 * Sets up the log writer. Init creates the folder, two auto-reset events and the lock, then starts
 * WriterLoop. The writer wakes on the work event only to empty the queue, and the stop event ends
 * it. Stop, also run by the destructor, signals the writer, waits for it and then deletes the
 * lock.
 */
#include "common/file_log.h"

CFileLog::~CFileLog() { Stop(); }

bool CFileLog::Init(const std::wstring& folder, const std::wstring& base_name, uint64_t size_limit,
                    uint32_t file_count)
{
    // started_ is never cleared, so Init succeeds at most once per object.
    if (started_)
        return false;
    // An existing folder is accepted; only the last path component is created.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    folder_ = folder;
    base_name_ = base_name;
    size_limit_ = size_limit;
    file_count_ = file_count;
    // Auto-reset events: each wake-up consumes the signal.
    stop_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    work_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stop_event_ || !work_event_) {
        if (stop_event_)
            CloseHandle(stop_event_);
        if (work_event_)
            CloseHandle(work_event_);
        stop_event_ = work_event_ = nullptr;
        return false;
    }
    InitializeCriticalSection(&lock_);
    stop_requested_ = 0;
    thread_ = CreateThread(nullptr, 0, WriterEntry, this, 0, nullptr);
    if (!thread_) {
        CloseHandle(stop_event_);
        CloseHandle(work_event_);
        stop_event_ = work_event_ = nullptr;
        DeleteCriticalSection(&lock_);
        return false;
    }
    started_ = true;
    return true;
}

int CFileLog::WriteLog(CFileLog*, const wchar_t*) { return 0; }

void CFileLog::Stop()
{
    InterlockedExchange(&stop_requested_, 1);
    // Before a successful Init this only sets the flag, and the lock that was never initialized is
    // left alone.
    if (!thread_)
        return;
    SetEvent(stop_event_);
    bool ended = WaitForSingleObject(thread_, 3000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateThread(thread_, 1);
    CloseHandle(thread_);
    thread_ = nullptr;
    // A thread ended by force may still be inside a wait on the events.
    if (ended) {
        CloseHandle(stop_event_);
        CloseHandle(work_event_);
        stop_event_ = work_event_ = nullptr;
    }
    EnterCriticalSection(&lock_);
    queue_.clear();
    LeaveCriticalSection(&lock_);
    // Pairs with Init's InitializeCriticalSection; a second Stop returns early because thread_ is
    // null.
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI CFileLog::WriterEntry(void* self)
{
    static_cast<CFileLog*>(self)->WriterLoop();
    return 0;
}

void CFileLog::WriterLoop()
{
    HANDLE events[2] = {stop_event_, work_event_};
    for (;;) {
        DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // Anything but the work event ends the writer, including the stop event and a failed wait.
        if (which != WAIT_OBJECT_0 + 1)
            return;
        EnterCriticalSection(&lock_);
        queue_.clear();
        LeaveCriticalSection(&lock_);
    }
}

CFileLog& FileLog()
{
    static CFileLog log;
    return log;
}
