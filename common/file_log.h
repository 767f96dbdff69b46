#pragma once
// The main program's log writer. Lines are taken and dropped: no log file is
// ever written; what remains is the Log folder and a thread that waits.
#include <windows.h>
#include <cstdint>
#include <list>
#include <string>

class CFileLog {
public:
    CFileLog() = default;
    virtual ~CFileLog();
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    bool Init(const std::wstring& folder, const std::wstring& base_name, uint64_t size_limit, uint32_t file_count);
    static int WriteLog(CFileLog* log, const wchar_t* text);
    // Waits for the writer at most 3000 ms, then ends it by force.
    void Stop();
    HANDLE WriterThread() const { return thread_; }

private:
    static DWORD WINAPI WriterEntry(void* self);
    void WriterLoop();

    HANDLE thread_ = nullptr;
    HANDLE stop_event_ = nullptr;
    HANDLE work_event_ = nullptr;
    CRITICAL_SECTION lock_{};
    bool started_ = false;
    uint64_t size_limit_ = 0;
    uint32_t file_count_ = 0;
    std::wstring base_name_;
    std::wstring folder_;
    std::list<std::wstring> queue_;
    volatile LONG stop_requested_ = 0;
};

CFileLog& FileLog();
