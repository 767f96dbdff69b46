/*
 * Builds usage events as maps of string fields and sends them in order through one worker thread.
 * ReportEvent stamps the local time, fills the fields, queues the event under lock_ and sets a
 * manual-reset event. WorkerLoop takes one event at a time and posts it to the site's reportEvent
 * action over HTTP. Posts may come before Start. Stop joins the worker, drops the queue and
 * refuses posts until the next Start. The remaining functions turn partitions, channel and
 * version, and name counts into cJSON text for an event's data field.
 */
#include "common/event_reporter.h"

#include "common/http_client.h"
#include "common/text_util.h"

#include <cjson/cJSON.h>
#include <cstdio>

namespace {

std::string print_and_delete(cJSON* json)
{
    // A failed print gives an empty string; the tree is freed either way.
    char* text = cJSON_Print(json);
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(json);
    return out;
}

cJSON* partition_object(const partion_info& p)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "disk", p.is_removable ? "u_disk" : "hard_disk");
    cJSON_AddStringToObject(object, "is_ssd", p.is_ssd ? "1" : "0");
    cJSON_AddStringToObject(object, "file_sys", std::to_string(p.file_sys_type).c_str());
    // The name array may lack a terminator, so its length is capped at the array size.
    std::wstring name(p.name, wcsnlen(p.name, std::size(p.name)));
    cJSON_AddStringToObject(object, "disk_name", WideToUtf8(name).c_str());
    char size[64];
    // Binary gigabytes with one decimal: 500107862016 bytes gives "465.8GB".
    snprintf(size, sizeof size, "%.1fGB", double(p.total_bytes) / (1024.0 * 1024.0 * 1024.0));
    cJSON_AddStringToObject(object, "size", size);
    return object;
}

}  // namespace

const char* UsageEventClassName(int event_class)
{
    switch (event_class) {
    case Launch: return "Launch";
    case Install: return "Install";
    case UnInstall: return "UnInstall";
    case SystemInfo: return "SystemInfo";
    case AllDiskInfo: return "AllDiskInfo";
    case ScanDskInfo: return "ScanDskInfo";
    case RecoverDiskInfo: return "RecoverDiskInfo";
    case PreviewType: return "PreviewType";
    case RecoverType: return "RecoverType";
    case ScanType: return "ScanType";
    case UnkonwDiskPartionType: return "UnkonwDiskPartionType";
    case Crash_Dump: return "Crash_Dump";
    case UnkonwDiskPartionData: return "UnkonwDiskPartionData";
    case Scan_Error_Code: return "Scan_Error_Code";
    case Crash_Dump_With_Size: return "Crash_Dump_With_Size";
    }
    // The classes 9 and 10 are not in the table and give null, like any other unlisted number.
    return nullptr;
}

std::string FormatEventTime(const SYSTEMTIME& t)
{
    char text[64];
    // No zero padding, so 9:05:03 prints as 9:5:3.
    snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

UsageEvent MakeUsageEvent(int event_class, const std::string& action, const std::string& result,
                          const std::string& data, const SYSTEMTIME& local)
{
    UsageEvent event;
    // An unknown class leaves the class field out rather than sending an empty one.
    if (const char* name = UsageEventClassName(event_class))
        event["class"] = name;
    event["action"] = action;
    event["result"] = result;
    event["data"] = data;
    event["time_create"] = FormatEventTime(local);
    event["position"] = "1";
    return event;
}

CEventReporter::CEventReporter() { InitializeCriticalSection(&lock_); }

CEventReporter::~CEventReporter() { Stop(); }

bool CEventReporter::Start()
{
    // Refused while a worker runs; after Stop thread_ is null, so the reporter can start again.
    if (thread_)
        return false;
    HANDLE work = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!work)
        return false;
    // work_event_ is published under lock_, so a concurrent ReportEvent either queues before it
    // and is signalled here, or sees the event and sets it itself.
    EnterCriticalSection(&lock_);
    stop_ = 0;
    stopped_ = false;
    work_event_ = work;
    // Events posted before the start are sent first.
    if (!queue_.empty())
        SetEvent(work_event_);
    LeaveCriticalSection(&lock_);
    thread_ = CreateThread(nullptr, 0, WorkerEntry, this, 0, nullptr);
    return thread_ != nullptr;
}

void CEventReporter::ReportEvent(int event_class, const std::string& action, const std::string& result,
                                 const std::string& data)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The event is built outside the lock; only the push and the signal are held under it.
    UsageEvent event = MakeUsageEvent(event_class, action, result, data, now);
    EnterCriticalSection(&lock_);
    if (!stopped_) {
        queue_.push_back(std::move(event));
        if (work_event_)
            SetEvent(work_event_);
    }
    LeaveCriticalSection(&lock_);
}

void CEventReporter::Stop()
{
    if (!thread_)
        return;
    // The worker checks stop_ after each wake, so setting the flag before the event ends the loop
    // at the next wake; a send in progress finishes first.
    InterlockedExchange(&stop_, 1);
    SetEvent(work_event_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    EnterCriticalSection(&lock_);
    // From here posts are dropped; the queue is cleared and the event closed under the lock, so no
    // poster sets a closed handle.
    stopped_ = true;
    queue_.clear();
    CloseHandle(work_event_);
    work_event_ = nullptr;
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI CEventReporter::WorkerEntry(void* self)
{
    static_cast<CEventReporter*>(self)->WorkerLoop();
    return 0;
}

void CEventReporter::WorkerLoop()
{
    for (;;) {
        // work_event_ is read without lock_; it cannot change while the worker lives, because Stop
        // closes it only after the join.
        WaitForSingleObject(work_event_, INFINITE);
        if (stop_)
            return;
        UsageEvent event;
        bool taken = false;
        EnterCriticalSection(&lock_);
        if (!queue_.empty()) {
            event = std::move(queue_.front());
            queue_.pop_front();
            taken = true;
        }
        // Reset whenever the queue is found empty, also after a wake-up that
        // found nothing: a set event over an empty queue would spin.
        if (queue_.empty())
            ResetEvent(work_event_);
        LeaveCriticalSection(&lock_);
        // The send runs outside the lock, so posters never wait on the network.
        if (taken)
            SendEvent(event);
        else if (stop_)
            return;
    }
}

void CEventReporter::SendEvent(const UsageEvent& event)
{
    std::string response;
    PostApiAction(kHttpPost, "site", "reportEvent", event, response);
}

CEventReporter& EventReporter()
{
    static CEventReporter reporter;
    return reporter;
}

// Queued like any other event; the crash worker's 2000 ms sleep gives this reporter's worker time
// to send it.
void ReportCrashEvent() { EventReporter().ReportEvent(Crash_Dump, "system", "succ", "Crash_Dump"); }

std::string PartitionListData(const partion_info* partitions, size_t count)
{
    cJSON* array = cJSON_CreateArray();
    // With a count of zero this prints an empty JSON array.
    for (size_t i = 0; i < count; ++i)
        cJSON_AddItemToArray(array, partition_object(partitions[i]));
    return print_and_delete(array);
}

std::string ChannelVersionData(const std::string& channel, const std::string& version)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "channel", channel.c_str());
    cJSON_AddStringToObject(object, "version", version.c_str());
    return print_and_delete(object);
}

std::string FrequencyListData(const char* key, const std::vector<std::pair<std::string, int>>& counts)
{
    cJSON* array = cJSON_CreateArray();
    // Counts are sent as strings, for example {"ext_name": "jpg", "frequency": "3"}.
    for (const auto& [name, count] : counts) {
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, key, name.c_str());
        cJSON_AddStringToObject(object, "frequency", std::to_string(count).c_str());
        cJSON_AddItemToArray(array, object);
    }
    return print_and_delete(array);
}

std::string PreviewTypeData(const std::string& extension) { return FrequencyListData("ext_name", {{extension, 1}}); }

std::string SingleMemberData(const char* name, const std::string& value)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, name, value.c_str());
    return print_and_delete(object);
}
