/*
 * Stands in for the scan engine, the recovery engine, the main window and the session-block calls,
 * so scan tests can script results and inspect what the code under test did. The engine callbacks
 * all share one heap EngineScript reached through g_script. That script exists only between a
 * ScriptedEngine's constructor and destructor, so no callback may run outside that span. Each
 * callback appends a call string that Count matches by exact text. EventSink reads reported events
 * back from a local HTTP server and uses marker events to tell when everything sent so far has
 * arrived.
 */
#include "scan_test_support.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "app/browser/thumbnails.h"
#include "app/mainwindow/recovery.h"
#include "common/event_reporter.h"
#include "ui_test_support.h"
#include "support/engine_stand_in.h"

namespace {

// Null outside a ScriptedEngine's lifetime, yet every callback below dereferences it unchecked.
EngineScript* g_script = nullptr;

int Fetch(partion_info** out) {
    // An optional gate lets a test hold this call on another thread; the wait is capped at 30 s,
    // after which fetch proceeds anyway.
    if (g_script->fetch_gate) WaitForSingleObject(g_script->fetch_gate, 30000);
    g_script->calls.push_back("fetch_all_partion_info");
    // A fetch_result of -2 means report the partition count, so three scripted partitions give 3;
    // any other value is returned as is, and out is written only for non-negative results.
    int result = g_script->fetch_result == -2 ? int(g_script->partitions.size()) : g_script->fetch_result;
    if (result >= 0) *out = g_script->partitions.data();
    return result;
}
int UnknownType() { return g_script->unknown_status; }
int UnknownData(unsigned char* data) {
    // The caller's buffer must hold at least unknown_data.size() bytes, which is also the returned
    // count.
    std::copy(g_script->unknown_data.begin(), g_script->unknown_data.end(), data);
    return int(g_script->unknown_data.size());
}
int Decrypted(unsigned int index) {
    g_script->calls.push_back("is_bitlocker_partion_decrypted " + std::to_string(index));
    // Earlier queued answers are consumed one per call, but the last one repeats, so {0,1} yields
    // 0, 1, 1, 1 and so on; the queue must not be empty because front() is read.
    int answer = g_script->decrypted.front();
    if (g_script->decrypted.size() > 1) g_script->decrypted.pop_front();
    return answer;
}
int StartPartition(unsigned int index, scan_file_callback) {
    g_script->calls.push_back("start_scan_partion " + std::to_string(index));
    return g_script->start_result;
}
int StartDirectory(const wchar_t* folder, scan_file_callback) {
    g_script->calls.push_back("start_scan_directory");
    g_script->scanned_folder = folder ? folder : L"";
    return g_script->start_result;
}
int StartRecycle(unsigned int* indexes, unsigned int count, scan_file_callback) {
    std::string call = "start_scan_recycle";
    // The indexes are appended so a test can match a string such as "start_scan_recycle 0 2".
    for (unsigned i = 0; i < count; ++i) call += " " + std::to_string(indexes[i]);
    g_script->calls.push_back(call);
    return g_script->start_result;
}
int Pause() {
    g_script->calls.push_back("pause_scan");
    return 0;
}
int Resume() {
    g_script->calls.push_back("resume_scan");
    return 0;
}
int Stop() {
    if (g_script->stop_gate) WaitForSingleObject(g_script->stop_gate, 30000);
    g_script->calls.push_back("stop_scan");
    return 0;
}
int Progress(uint32_t* progress) {
    *progress = g_script->progress.empty() ? 0 : g_script->progress.front();
    if (g_script->progress.size() > 1) g_script->progress.pop_front();
    return *progress > 100 ? -1 : 0;
}
uint32_t ReadError() { return g_script->read_error; }

// Aggregate initialisation, so the order must follow ScanEngine's member order.
const ScanEngine kScripted = {Fetch,  UnknownType, UnknownData, Decrypted, StartPartition, StartDirectory,
                              StartRecycle, Pause, Resume, Stop, Progress, ReadError};

std::string JsonMember(cJSON* object, const char* name) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // A missing or non-string member becomes an empty string.
    return cJSON_IsString(item) ? item->valuestring : "";
}

}  // namespace

partion_info MakePartition(unsigned index, const wchar_t* name, uint64_t total, uint64_t free, uint32_t removable,
                           int32_t file_sys, uint8_t recycle) {
    partion_info p{};
    p.index = index;
    // The copy stops one short of the buffer, and the value-initialised struct leaves the last
    // slot zero, so long names are cut but stay terminated.
    wcsncpy(p.name, name, std::size(p.name) - 1);
    p.total_bytes = total;
    p.free_bytes = free;
    p.is_removable = removable;
    p.file_sys_type = file_sys;
    p.has_recycle_folder = recycle;
    return p;
}

ScriptedEngine::ScriptedEngine() {
    g_script = new EngineScript;
    // The script is created before the engine is installed, so no callback can see a null
    // g_script.
    set_scan_engine(&kScripted);
}

ScriptedEngine::~ScriptedEngine() {
    // The engine is uninstalled before the script is freed, so no engine call reaches freed
    // memory.
    set_scan_engine(nullptr);
    delete g_script;
    g_script = nullptr;
}

EngineScript& ScriptedEngine::script() { return *g_script; }

int ScriptedEngine::Count(const std::string& call) const {
    return int(std::count(g_script->calls.begin(), g_script->calls.end(), call));
}

PageFrame::PageFrame() {
    SetUpSkins();
    ui::CDialogBuilder builder;
    ui::CControlUI* root = builder.Create(L"mainframe.xml", nullptr, nullptr, &pm());
    // A failed load is only recorded; the null root is still attached.
    EXPECT_NE(root, nullptr) << "mainframe.xml";
    pm().AttachDialog(root);
}

std::wstring PageFrame::Text(const wchar_t* name) {
    ui::CControlUI* c = Find(name);
    // "<missing>" tells an absent control apart from one with empty text.
    return c ? c->GetText() : L"<missing>";
}

bool PageFrame::Visible(const wchar_t* name) {
    ui::CControlUI* c = Find(name);
    return c && c->IsVisible();
}

bool PageFrame::Enabled(const wchar_t* name) {
    ui::CControlUI* c = Find(name);
    return c && c->IsEnabled();
}

std::wstring PageFrame::Attr(const wchar_t* name, const wchar_t* attr) {
    ui::CControlUI* c = Find(name);
    return c ? c->GetAttribute(attr) : L"<missing>";
}

EventSink::EventSink(const std::string& name) : m_env(name, m_server.url()) { EventReporter().Start(); }

std::vector<SentEvent> EventSink::Events() {
    // Each call sends one marker and waits until the server holds as many markers as were sent in
    // total; non-marker requests past m_seen are the new events.
    EventReporter().ReportEvent(Launch, "marker", "succ", "");
    ++m_markers;
    std::vector<SentEvent> events;
    // 300 rounds of 50 ms make the 15 s limit.
    for (int round = 0; round < 300; ++round) {
        events.clear();
        size_t markers = 0;
        std::vector<HttpRequest> requests = m_server.requests();
        for (size_t i = 0; i < requests.size(); ++i) {
            const HttpRequest& request = requests[i];
            cJSON* body = cJSON_Parse(request.body.c_str());
            SentEvent e{JsonMember(body, "class"), JsonMember(body, "action"), JsonMember(body, "data")};
            cJSON_Delete(body);
            if (e.action == "marker") ++markers;
            else if (i >= m_seen) events.push_back(e);
        }
        if (markers >= m_markers) {
            // The next call returns only requests after this point.
            m_seen = requests.size();
            return events;
        }
        Sleep(50);
    }
    ADD_FAILURE() << "the reporter sent nothing within 15 s";
    return events;
}

StandInMainWindow::StandInMainWindow(CMainFrame* frame) : m_frame(frame) {
    Create(nullptr, L"主窗口", WS_POPUP | WS_VISIBLE, 0, 200, 100, 900, 700);
    g_main_hwnd = GetHWND();
}

StandInMainWindow::~StandInMainWindow() {
    g_main_hwnd = nullptr;
    if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

std::wstring StandInMainWindow::GetSkinFile() {
    return L"<Window size=\"900,700\"><VerticalLayout bkcolor=\"0xFFEEF1F6\"/></Window>";
}

LRESULT StandInMainWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Messages in this range are recorded and swallowed; WM_DISKS_READY additionally rebuilds the
    // frame's disk list.
    if (uMsg >= 0x6001 && uMsg <= 0x6024) {
        messages.push_back(uMsg);
        if (uMsg == WM_DISKS_READY && m_frame) m_frame->BuildDiskList();
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

namespace {
OneSlotEngine* g_slot = nullptr;
}

// A manual-reset event, unsignalled at first, that Start sets.
OneSlotEngine::OneSlotEngine() : m_started(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    g_slot = this;
    // One Start/Progress pair serves both the thumbnail and the recovery paths.
    SetThumbnailRecovery({&Start, &Progress});
    SetRecoverEngine({&Start, &Progress});
}

OneSlotEngine::~OneSlotEngine() {
    SetThumbnailRecovery({});
    ResetRecoverEngine();
    g_slot = nullptr;
    CloseHandle(m_started);
}

int OneSlotEngine::Start(uint64_t, const wchar_t* target) {
    // Only one copy at a time: a Start issued while one is copying returns -1.
    if (g_slot->m_copying.exchange(true)) return -1;
    g_slot->m_reads = 0;
    // Creates or truncates an empty target file and closes it at once, so the file exists on disk.
    CloseHandle(CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    TellTargetMade(target);
    SetEvent(g_slot->m_started);
    return 0;
}

int OneSlotEngine::Progress(uint32_t* progress) {
    *progress = 50;
    // Reports 50 until copying is cleared, or until the third call after m_may_end is set; it then
    // reports 100 and frees the slot. For example, calls 1 and 2 give 50 and call 3 gives 100.
    if (!g_slot->m_copying || (g_slot->m_may_end && ++g_slot->m_reads >= 3)) {
        g_slot->m_copying = false;
        *progress = 100;
    }
    return 0;
}

namespace {
std::wstring g_block_reason;
HWND g_block_window = nullptr;
}  // namespace

RecordedSessionBlock::RecordedSessionBlock() {
    // Clears the shared state so one recorder's results never leak into the next.
    g_block_reason.clear();
    g_block_window = nullptr;
    SetSessionBlockCalls(&m_calls);
}

RecordedSessionBlock::~RecordedSessionBlock() { SetSessionBlockCalls(nullptr); }

std::wstring RecordedSessionBlock::Reason() { return g_block_reason; }
HWND RecordedSessionBlock::Window() { return g_block_window; }

BOOL WINAPI RecordedSessionBlock::Create(HWND window, LPCWSTR reason) {
    g_block_window = window;
    g_block_reason = reason ? reason : L"";
    return TRUE;
}

BOOL WINAPI RecordedSessionBlock::Destroy(HWND window) {
    // Destroying a different window leaves the recorded reason intact.
    if (window == g_block_window) g_block_reason.clear();
    return TRUE;
}
