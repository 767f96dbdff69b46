#include "app/browser/thumbnails.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>

#include "api/delver.h"
#include "app/browser/file_icons.h"
#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "ui/ui_render.h"

namespace {

constexpr DWORD kConverterWaitMs = 60000;
constexpr DWORD kWorkWaitMs = 1000;
constexpr DWORD kRecoverPollMs = 100;

// The worker's lock guards both maps; the UI thread (tile fills, preview)
// and the worker are the only users.
std::mutex g_lock;
std::map<FoundFile*, FoundFile*> g_pending;
std::map<FoundFile*, std::wstring> g_done;
HANDLE g_work_event = nullptr;
std::once_flag g_work_event_once;
std::atomic<bool> g_stop{false};
HANDLE g_thread = nullptr;
// The folder the running worker writes to, fixed at its start.
std::wstring g_worker_folder;
ThumbnailRecovery g_recovery{start_recover_file, get_recover_progress};
// Holds of the user's recovery runs; a recovery starts only under g_slot_lock
// while there is none, and g_recovering tells a hold to wait for it.
std::mutex g_slot_lock;
int g_holds = 0;
std::atomic<bool> g_recovering{false};

HANDLE WorkEvent() {
    std::call_once(g_work_event_once, [] { g_work_event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    return g_work_event;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument as CommandLineToArgvW reads it back, whatever the path holds.
std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring ProgramFolder() {
    wchar_t module[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path(module, n);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

void Publish(FoundFile* file, const std::wstring& path) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_done[file] = path;
    }
    if (g_thumbnail_published) SetEvent(g_thumbnail_published);
}

// Waits for the engine to end the recovery started last: true at 100; false
// on an error, or on a stop once the copy has ended. The engine cannot cancel
// a copy: a worker that left before its end would leave the engine's one
// recovery slot taken, and the user's next recovery refused.
bool WaitForRecovery() {
    for (;;) {
        uint32_t progress = 0;
        if (g_recovery.progress(&progress) != 0) return false;
        if (progress == 100) return !g_stop;
        // Values above 100 are error codes: waiting on them would never end.
        if (progress > 100) return false;
        Sleep(kRecoverPollMs);
    }
}

// Recovers one file to target; false when held off or refused, on an engine
// error or a stop.
bool RecoverCopy(uint64_t id, const std::wstring& target) {
    {
        std::lock_guard<std::mutex> hold(g_slot_lock);
        if (g_holds > 0) return false;
        g_recovering = true;
    }
    bool done = g_recovery.start(id, target.c_str()) == 0 && WaitForRecovery();
    g_recovering = false;
    return done;
}

void MakeThumbnail(FoundFile* file) {
    const std::wstring ext = file->extension ? file->extension : L"";
    const wchar_t* kind = ext == L"heic" ? L"heic" : L"iamge";
    wchar_t id32[16];
    swprintf(id32, 16, L"%d", int32_t(uint32_t(file->id)));
    const std::wstring target = g_worker_folder + id32 + L".jpg";
    const bool canWrite = !g_worker_folder.empty();

    if (IsDeletedState(file->state)) {
        if (!canWrite) return;
        // Named from the id: the disk's name could climb out of the folder,
        // and two deleted files of one name would share a copy.
        std::wstring clean = CleanFileExtension(ext.c_str());
        std::wstring copy = g_worker_folder + id32 + L"_src" + (clean.empty() ? L"" : L"." + clean);
        if (!RecoverCopy(file->id, copy)) {
            DeleteFileW(copy.c_str());
            return;
        }
        if (ext == L"gif") {
            Publish(file, copy);
            return;
        }
        // The copy goes before the picture is announced, so that whoever
        // sees the thumbnail never sees the recovered copy beside it.
        RunImageConverter(kind, copy, target);
        DeleteFileW(copy.c_str());
        if (FileExists(target)) Publish(file, target);
        return;
    }

    const std::wstring source = std::wstring(file->folder_path ? file->folder_path : L"") +
                                (file->name ? file->name : L"");
    if (IsDirectPicture(ext.c_str())) {
        if (FileExists(source)) Publish(file, source);
        return;
    }
    if (!canWrite) return;
    RunImageConverter(kind, source, target);
    if (FileExists(target)) Publish(file, target);
}

FoundFile* TakePending() {
    std::lock_guard<std::mutex> hold(g_lock);
    while (!g_pending.empty()) {
        FoundFile* file = g_pending.begin()->first;
        g_pending.erase(g_pending.begin());
        if (!g_done.count(file)) return file;
    }
    return nullptr;
}

DWORD WINAPI ThumbnailWorker(void*) {
    while (!g_stop) {
        FoundFile* file = TakePending();
        if (!file) {
            WaitForSingleObject(WorkEvent(), kWorkWaitMs);
            continue;
        }
        MakeThumbnail(file);
    }
    return 0;
}

}  // namespace

bool IsDirectPicture(const wchar_t* extension) {
    static const wchar_t* const kDirect[] = {L"bmp", L"png", L"jpg", L"gif", L"jpeg", L"jpe"};
    if (!extension) return false;
    for (const wchar_t* direct : kDirect)
        if (wcscmp(extension, direct) == 0) return true;
    return false;
}

void SetThumbnailRecovery(const ThumbnailRecovery& recovery) {
    g_recovery.start = recovery.start ? recovery.start : start_recover_file;
    g_recovery.progress = recovery.progress ? recovery.progress : get_recover_progress;
}

void StartThumbnailWorker() {
    WorkEvent();
    // One worker at a time.
    if (g_thread) StopThumbnailWorker();
    g_worker_folder = g_thumbnail_folder;
    ClearThumbnailFolder();
    g_stop = false;
    g_thread = CreateThread(nullptr, 0, ThumbnailWorker, nullptr, 0, nullptr);
}

void StopThumbnailWorker() {
    if (!g_thread) return;
    g_stop = true;
    SetEvent(WorkEvent());
    WaitForSingleObject(g_thread, INFINITE);
    CloseHandle(g_thread);
    g_thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pending.clear();
        g_done.clear();
    }
    ClearThumbnailFolder();
}

void QueueThumbnail(FoundFile* file) {
    if (!file) return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_done.count(file) || g_pending.count(file)) return;
    g_pending[file] = file;
    SetEvent(WorkEvent());
}

bool FindThumbnail(FoundFile* file, std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_done.find(file);
    if (it == g_done.end()) return false;
    path = it->second;
    return true;
}

bool HoldThumbnailRecoveries(const std::atomic<bool>* cancel) {
    {
        std::lock_guard<std::mutex> hold(g_slot_lock);
        ++g_holds;
    }
    while (g_recovering) {
        if (cancel && cancel->load()) {
            ReleaseThumbnailRecoveries();
            return false;
        }
        Sleep(kRecoverPollMs / 10);
    }
    return true;
}

void ReleaseThumbnailRecoveries() {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (g_holds > 0) --g_holds;
}

size_t PendingThumbnailCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_pending.size();
}

void ClearThumbnailFolder() {
    if (g_thumbnail_folder.empty()) return;
    DeleteFilesInFolder(g_thumbnail_folder);
    // New ids take the deleted names again ("%d.jpg"), maybe with the same
    // size and time: no picture may be shown from memory under them.
    ui::ClearImageCache();
}

void DeleteFilesInFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

int RunImageConverter(const wchar_t* kind, const std::wstring& source, const std::wstring& target) {
    const std::wstring program = ProgramFolder() + L"Hewturn.exe";
    std::wstring command = QuoteArgument(program) + L" " + kind + L" " + QuoteArgument(source) + L" " +
                           QuoteArgument(target);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, kConverterWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}
