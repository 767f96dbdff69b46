#pragma once
// Usage events: any thread posts, one worker sends them in order.
#include "engine/volume/partion_record.h"

#include <windows.h>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum UsageEventClass {
    Launch = 0,
    Install = 1,
    UnInstall = 2,
    SystemInfo = 3,
    AllDiskInfo = 4,
    ScanDskInfo = 5,
    RecoverDiskInfo = 6,
    PreviewType = 7,
    RecoverType = 8,
    ScanType = 11,
    UnkonwDiskPartionType = 12,
    Crash_Dump = 13,
    UnkonwDiskPartionData = 14,
    Scan_Error_Code = 15,
    Crash_Dump_With_Size = 16,
};

using UsageEvent = std::map<std::string, std::string>;

// Name of an event class, or null for a number outside the table.
const char* UsageEventClassName(int event_class);
// "time_create": local time without leading zeros.
std::string FormatEventTime(const SYSTEMTIME& local);
UsageEvent MakeUsageEvent(int event_class, const std::string& action, const std::string& result,
                          const std::string& data, const SYSTEMTIME& local);

// Any thread may post at any time: events posted before Start wait in the
// queue for the worker, events posted after Stop are dropped. The lock lives
// as long as the object and is never deleted, so a post that races with Stop
// meets a valid lock (the program's reporter lives until the process ends).
class CEventReporter {
public:
    CEventReporter();
    ~CEventReporter();
    CEventReporter(const CEventReporter&) = delete;
    CEventReporter& operator=(const CEventReporter&) = delete;

    bool Start();
    void ReportEvent(int event_class, const std::string& action, const std::string& result, const std::string& data);
    // Waits for a send in progress; what is still queued is dropped.
    void Stop();
    HANDLE WorkerThread() const { return thread_; }

private:
    static DWORD WINAPI WorkerEntry(void* self);
    void WorkerLoop();
    void SendEvent(const UsageEvent& event);

    std::list<UsageEvent> queue_;
    HANDLE thread_ = nullptr;
    HANDLE work_event_ = nullptr;  // under lock_
    CRITICAL_SECTION lock_{};
    bool stopped_ = false;  // under lock_: Stop ran and no Start since
    volatile LONG stop_ = 0;
};

// The program's one reporter.
CEventReporter& EventReporter();
// Posted by the crash filter.
void ReportCrashEvent();

// Data texts of the events (cJSON's formatted print).
std::string PartitionListData(const partion_info* partitions, size_t count);
std::string ChannelVersionData(const std::string& channel, const std::string& version);
// [{key: name, "frequency": count}, ...] in the given order.
std::string FrequencyListData(const char* key, const std::vector<std::pair<std::string, int>>& counts);
std::string PreviewTypeData(const std::string& extension);
// {name: value}
std::string SingleMemberData(const char* name, const std::string& value);
