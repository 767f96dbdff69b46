// Pieces the recovery tests share: found-file records as the browser keeps
// them, a scripted engine, a fixed clock, the open button's recorder, and the
// recovery dialog run to its end through the UI driver.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/recovery.h"
#include "support/test_paths.h"
#include "support/engine_stand_in.h"
#include "ui_test_support.h"

using ui::UiDriver;
using ui::UiScript;


inline std::wstring Long(const std::wstring& path) { return LongPath(path); }

inline void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Long(dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring p = dir + L"\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(p);
            else DeleteFileW(Long(p).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(Long(dir).c_str());
}

inline std::wstring FreshFolder(const std::string& name) {
    std::wstring dir = scratch_dir(name);
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Every file below dir, as paths relative to it.
inline void ListFiles(const std::wstring& dir, const std::wstring& prefix, std::set<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Long(dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListFiles(dir + L"\\" + n, prefix + n + L"\\", out);
        else out.insert(prefix + n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

inline std::set<std::wstring> FilesBelow(const std::wstring& dir) {
    std::set<std::wstring> out;
    ListFiles(dir, L"", out);
    return out;
}

inline std::vector<uint8_t> ReadAll(const std::wstring& path) {
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    uint8_t chunk[65536];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) out.insert(out.end(), chunk, chunk + got);
    CloseHandle(h);
    return out;
}

inline std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Found-file records as the browser keeps them.
struct Records {
    std::vector<std::unique_ptr<FoundFile>> records;
    std::vector<std::unique_ptr<std::wstring>> texts;
    FileSelection selection;

    FoundFile* Add(uint64_t id, const std::wstring& folder, const std::wstring& name, uint32_t state = 1,
                   uint64_t size = 0) {
        texts.push_back(std::make_unique<std::wstring>(folder));
        const wchar_t* path = texts.back()->c_str();
        texts.push_back(std::make_unique<std::wstring>(name));
        auto r = std::make_unique<FoundFile>();
        r->id = id;
        r->name = texts.back()->data();
        r->folder_path = path;
        r->state = state;
        r->size = size;
        size_t dot = name.rfind(L'.');
        texts.push_back(std::make_unique<std::wstring>(dot == std::wstring::npos ? L"" : name.substr(dot + 1)));
        r->extension = texts.back()->c_str();
        records.push_back(std::move(r));
        selection[records.back().get()] = uint32_t(id);
        return records.back().get();
    }
    // The worker goes through the selection in its map order, which follows
    // the records' addresses; tests that care about order ask for it.
    std::vector<FoundFile*> InOrder() const {
        std::vector<FoundFile*> out;
        for (const auto& [r, id] : selection) out.push_back(r);
        return out;
    }
};

// Records that the worker takes in the order they were added: it goes
// through the selection in the order of the records' addresses.
struct OrderedRecords {
    explicit OrderedRecords(size_t most) {
        records.reserve(most);
        texts.reserve(2 * most);
    }
    FoundFile* Add(uint64_t id, const std::wstring& folder, const std::wstring& name, uint64_t size = 0) {
        if (records.size() == records.capacity()) return nullptr;  // would move the records
        texts.push_back(folder);
        const wchar_t* path = texts.back().c_str();
        texts.push_back(name);
        FoundFile r{};
        r.id = id;
        r.name = texts.back().data();
        r.folder_path = path;
        r.state = 1;
        r.size = size;
        r.extension = L"";
        records.push_back(r);
        selection[&records.back()] = uint32_t(id);
        return &records.back();
    }
    std::vector<FoundFile> records;
    std::vector<std::wstring> texts;
    FileSelection selection;
};

// ---------------------------------------------------------------- scripted engine

struct ScriptedRecovery {
    std::vector<std::pair<uint64_t, std::wstring>> starts;
    std::set<uint64_t> refused;     // start answers -1
    std::set<uint64_t> stuck;       // progress stays at 50
    std::set<uint64_t> broken;      // progress reads 50, then broken_code
    uint32_t broken_code = 108;     // 108: the target could not be written
    int broken_reads = 0;
    std::set<uint64_t> not_created;  // progress reads the engine's code for a target it could not create (1123)
    // Copies that write on until stopped: each progress read writes through
    // the copy's own handle, and fails as the engine's write does (108) once
    // the range is locked by another handle (the system refuses a write into
    // a range another handle locked; Wine enforces locks only against
    // locks, so the write is tried as a lock).
    // Their progress creeps on from 50; a write refused by a lock ends them
    // once let_locked_end is set (until then the copy reads on).
    std::set<uint64_t> writing;
    HANDLE writing_handle = INVALID_HANDLE_VALUE;
    std::atomic<int> writing_reads{0};
    std::atomic<bool> let_locked_end{false};
    std::atomic<bool> stopped_by_lock{false};
    std::atomic<bool> let_stuck_end{false};  // the stuck and writing ones end at the next read
    std::atomic<uint64_t> current{0};
    // Copies whose target is made, let go and then replaced by another's
    // file (the engine's moved away) before the copy is seen to end with
    // the value given.
    std::map<uint64_t, uint32_t> replaced;
    uint32_t create_error = 0;  // the current copy's target could not be made
};
inline ScriptedRecovery* g_scripted = nullptr;

inline int ScriptedStart(uint64_t id, const wchar_t* target) {
    g_scripted->starts.emplace_back(id, target);
    if (g_scripted->refused.count(id)) return -1;
    g_scripted->current = id;
    g_scripted->broken_reads = 0;
    g_scripted->create_error = 0;
    if (g_scripted->not_created.count(id)) return 0;
    const bool writing = g_scripted->writing.count(id) != 0;
    // Shared as the engine shares its target.
    HANDLE h = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           0, nullptr);
    // As the engine's create: the copy ends with 1000 + the error.
    g_scripted->create_error = h == INVALID_HANDLE_VALUE ? 1000 + GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::string body = "file " + std::to_string(id);
    DWORD wrote = 0;
    WriteFile(h, body.data(), DWORD(body.size()), &wrote, nullptr);
    NoteEngineTarget(h, target);
    if (writing) g_scripted->writing_handle = h;
    else CloseHandle(h);
    if (g_scripted->replaced.count(id)) {
        MoveFileW(target, (std::wstring(target) + L".moved").c_str());
        HANDLE other = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        WriteFile(other, "another's", 9, &wrote, nullptr);
        CloseHandle(other);
    }
    return 0;
}

inline int ScriptedProgress(uint32_t* progress) {
    if (g_scripted->create_error) {
        *progress = g_scripted->create_error;
        return -1;
    }
    if (auto it = g_scripted->replaced.find(g_scripted->current); it != g_scripted->replaced.end()) {
        *progress = it->second;
        return it->second > 100 ? -1 : 0;
    }
    if (g_scripted->writing.count(g_scripted->current) && g_scripted->writing_handle != INVALID_HANDLE_VALUE) {
        HANDLE h = g_scripted->writing_handle;
        OVERLAPPED at{};
        const bool locked = !LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        if (!locked) UnlockFileEx(h, 0, 1, 0, &at);
        const bool cut = locked && g_scripted->let_locked_end;
        if (cut || (!locked && g_scripted->let_stuck_end)) {
            CloseHandle(h);
            g_scripted->writing_handle = INVALID_HANDLE_VALUE;
            g_scripted->stopped_by_lock = cut;
            *progress = cut ? 108 : 100;
            return cut ? -1 : 0;
        }
        *progress = 50 + std::min(49, g_scripted->writing_reads++ / 20);
        return 0;
    }
    if (g_scripted->broken.count(g_scripted->current) && g_scripted->broken_reads++ > 0) {
        *progress = g_scripted->broken_code;
        return -1;  // as the engine answers for a value above 100
    }
    if (g_scripted->not_created.count(g_scripted->current)) {
        *progress = 1123;  // ERROR_INVALID_NAME
        return -1;
    }
    const bool stuck = g_scripted->stuck.count(g_scripted->current) && !g_scripted->let_stuck_end;
    *progress = stuck || g_scripted->broken.count(g_scripted->current) ? 50 : 100;
    return 0;
}

inline SYSTEMTIME FixedClock() {
    SYSTEMTIME t{};
    t.wYear = 2021;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 14;
    t.wMinute = 3;
    t.wSecond = 9;
    return t;
}

struct ShellCall {
    std::wstring verb, file, parameters;
    int show = 0;
};
inline std::vector<ShellCall> g_shell_calls;

inline HINSTANCE WINAPI RecordShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT show) {
    g_shell_calls.push_back({verb ? verb : L"", file ? file : L"", parameters ? parameters : L"", show});
    return reinterpret_cast<HINSTANCE>(33);
}

struct Scripted {
    ScriptedRecovery engine;
    Scripted() {
        SetUpSkins();
        g_scripted = &engine;
        SetRecoverEngine({&ScriptedStart, &ScriptedProgress});
        SetRecoverClock(&FixedClock);
        SetRecoverShellExecute(&RecordShellExecute);
        g_shell_calls.clear();
    }
    ~Scripted() {
        if (engine.writing_handle != INVALID_HANDLE_VALUE) CloseHandle(engine.writing_handle);
        ResetRecoverEngine();
        SetRecoverClock(nullptr);
        SetRecoverShellExecute(nullptr);
        g_scripted = nullptr;
    }
};

inline void SetDestination(const std::wstring& folder) { lstrcpynW(g_destination, folder.c_str(), MAX_PATH); }

inline HWND RecoveringDialog() { return UiDriver::FindThreadWindow(L"关于", L"文件恢复"); }
inline HWND AbortBox() { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"终止"); }
inline bool Finished() { return RecoveringDialog() && UiDriver::Text(RecoveringDialog(), L"lbl_tip_info") == L"恢复完成"; }

// Runs the dialog until it shows its end, reads it, then presses a button.
struct Outcome {
    int result = -1;
    std::wstring tip, total, current, continue_text;
    bool continue_visible = false;
};

inline Outcome RunToEnd(const FileSelection& selection, const wchar_t* button,
                        std::function<bool()> ended = [] { return Finished(); }, const wchar_t* then = nullptr) {
    Outcome out;
    UiScript script;
    script.Then([&] { return RecoveringDialog() && ended(); },
                [&] {
                    HWND dlg = RecoveringDialog();
                    out.tip = UiDriver::Text(dlg, L"lbl_tip_info");
                    out.total = UiDriver::Text(dlg, L"lbl_total_progress_num");
                    out.current = UiDriver::Text(dlg, L"lbl_revovering_progress_num");
                    out.continue_text = UiDriver::Text(dlg, L"Btn_error_continue");
                    out.continue_visible = UiDriver::Visible(dlg, L"Btn_error_continue");
                    UiDriver::Click(dlg, button);
                });
    if (then) script.Then([] { return true; }, [then] { UiDriver::Click(RecoveringDialog(), then); });
    script.Start();
    out.result = ShowDataRecoveringDlg(nullptr, selection);
    EXPECT_FALSE(script.GaveUp());
    return out;
}

