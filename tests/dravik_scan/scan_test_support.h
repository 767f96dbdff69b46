#pragma once
// Shared pieces of the scan page tests: an engine that answers from a script,
// the main window's pages built without a window, and the usage events as the
// report endpoint receives them.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/scan_control.h"
#include "services/loopback_server.h"
#include "services/report_env.h"

partion_info MakePartition(unsigned index, const wchar_t* name, uint64_t total, uint64_t free, uint32_t removable = 0,
                           int32_t file_sys = FS_NTFS, uint8_t recycle = 0);

// What the scripted engine answers and what it was asked.
struct EngineScript {
    std::vector<partion_info> partitions;
    int fetch_result = -2;             // -2: the number of partitions
    std::deque<uint32_t> progress;     // each read takes the front; the last one stays
    uint32_t read_error = 0;
    int start_result = 0;
    std::deque<int> decrypted{1};      // answers of is_bitlocker_partion_decrypted, the last one stays
    int unknown_status = 0;
    std::vector<unsigned char> unknown_data;
    HANDLE stop_gate = nullptr;        // stop_scan waits for it when set
    HANDLE fetch_gate = nullptr;       // fetch_all_partion_info waits for it when set
    std::vector<std::string> calls;    // "start_scan_partion 3", "pause_scan", ...
    std::wstring scanned_folder;       // the folder given to start_scan_directory
};

// Installs the scripted engine for its lifetime; Script() is fresh each time.
class ScriptedEngine {
public:
    ScriptedEngine();
    ~ScriptedEngine();
    EngineScript& script();
    // How often a call was made.
    int Count(const std::string& call) const;
};

// The main window's skin built into a CMainFrame that has no window: the
// pages, toolbars and their controls, found by name as the window finds them.
class PageFrame {
public:
    PageFrame();
    CMainFrame& frame() { return m_frame; }
    ui::CPaintManagerUI& pm() { return m_frame.GetPaintManager(); }
    ui::CControlUI* Find(const wchar_t* name) { return pm().FindControl(name); }
    std::wstring Text(const wchar_t* name);
    bool Visible(const wchar_t* name);
    bool Enabled(const wchar_t* name);
    std::wstring Attr(const wchar_t* name, const wchar_t* attr);

private:
    CMainFrame m_frame{L"mainframe.xml"};
};

// One usage event as posted.
struct SentEvent {
    std::string event_class, action, data;
};

// A report endpoint of the test's own, with the program's reporter running.
class EventSink {
public:
    explicit EventSink(const std::string& name);
    // The events posted since the last call: posts a marker and waits until
    // it arrived (the reporter sends in posting order), then drops the marker.
    std::vector<SentEvent> Events();

private:
    LoopbackServer m_server;
    ReportEnv m_env;
    size_t m_markers = 0;
    size_t m_seen = 0;  // requests returned before
};

// A plain window standing in for the main window (g_main_hwnd while it
// lives): it builds the disk list on WM_DISKS_READY, as the main window does,
// and records the other private messages it gets.
class StandInMainWindow : public ui::WindowImplBase {
public:
    explicit StandInMainWindow(CMainFrame* frame);
    ~StandInMainWindow() override;
    std::vector<UINT> messages;

protected:
    const wchar_t* GetWindowClassName() const override { return L"ScanTestMain"; }
    std::wstring GetSkinFile() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    CMainFrame* m_frame;
};

// The engine's one recovery slot, as the thumbnail worker and the recovery
// dialog share it: a start is refused (-1) while a copy runs. A copy stays at
// 50 % until the test lets copies end; it then ends at its third progress
// read. Installed as the thumbnail worker's and the recovery dialog's engine.
class OneSlotEngine {
public:
    OneSlotEngine();
    ~OneSlotEngine();
    // Set once a start was taken.
    HANDLE Started() const { return m_started; }
    bool Copying() const { return m_copying; }
    void LetCopiesEnd() { m_may_end = true; }

private:
    static int Start(uint64_t id, const wchar_t* target);
    static int Progress(uint32_t* progress);
    HANDLE m_started;
    std::atomic<bool> m_copying{false};
    std::atomic<bool> m_may_end{false};
    std::atomic<int> m_reads{0};
};

// The reasons the main window gives the session for waiting, recorded in
// place of the system's calls for its lifetime.
class RecordedSessionBlock {
public:
    RecordedSessionBlock();
    ~RecordedSessionBlock();
    // The reason given last, "" when none is given or it was withdrawn since.
    static std::wstring Reason();
    static HWND Window();

private:
    static BOOL WINAPI Create(HWND window, LPCWSTR reason);
    static BOOL WINAPI Destroy(HWND window);
    SessionBlockCalls m_calls{&Create, &Destroy};
};
