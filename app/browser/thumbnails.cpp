#include "app/browser/thumbnails.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>

#include "api/delver.h"
#include "app/browser/file_icons.h"
#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/system_picture.h"
#include "ui/ui_render.h"
#include "ui/ui_window.h"

namespace {

constexpr DWORD kConverterWaitMs = 60000;
constexpr DWORD kWorkWaitMs = 1000;
constexpr DWORD kRecoverPollMs = 100;
constexpr DWORD kHoldPollMs = 10;
constexpr UINT kConverterEndedCode = 1;
constexpr int kFolderNameTries = 100;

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

// The engine's one recovery slot as this program shares it. Under
// g_slot_lock: the holds of the user's recovery runs, and the recovery last
// started for a thumbnail or a preview copy (the progress reader it was
// started with, and its ticket) until it is seen to end.
std::mutex g_slot_lock;
int g_holds = 0;
int (*g_side_progress)(uint32_t*) = nullptr;
uint64_t g_side_ticket = 0;
uint64_t g_tickets = 0;

// The converter the worker waits for; g_stop is set under the same lock, so
// that either the stop ends the converter or the worker sees the stop.
std::mutex g_converter_lock;
HANDLE g_converter = nullptr;

// The folder MakeThumbnailFolder made and the handle that holds it, and the
// files written into the thumbnail folder.
std::wstring g_own_folder;
HANDLE g_own_folder_handle = INVALID_HANDLE_VALUE;
unsigned g_folder_serial = 0;
std::mutex g_written_lock;
std::set<std::wstring> g_written;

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

// Values above 100 are result codes: the recovery has ended with them.
bool RecoveryEnded(int (*progress)(uint32_t*)) {
    uint32_t value = 0;
    return progress(&value) != 0 || value >= 100;
}

int StartRecoveryInTurn(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target, uint64_t* ticket) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (g_holds > 0) return -1;
    const int result = calls.start(id, target);
    if (result == 0) {
        g_side_progress = calls.progress;
        g_side_ticket = ++g_tickets;
        if (ticket) *ticket = g_side_ticket;
    }
    return result;
}

void RecoverySeenToEnd(uint64_t ticket) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (g_side_ticket == ticket) g_side_progress = nullptr;
}

// Waits for the engine to end the worker's recovery: true at 100. The copy
// is the engine's until it ends, stop or not: leaving earlier would have the
// user's next recovery refused, and the copy land in the folder after it was
// emptied.
bool WaitForRecovery() {
    for (;;) {
        uint32_t progress = 0;
        if (g_recovery.progress(&progress) != 0 || progress > 100) return false;
        if (progress == 100) return true;
        Sleep(kRecoverPollMs);
    }
}

// Recovers one file to target; false when held off or refused, or on an
// engine error.
bool RecoverCopy(uint64_t id, const std::wstring& target) {
    uint64_t ticket = 0;
    if (StartRecoveryInTurn(g_recovery, id, target.c_str(), &ticket) != 0) return false;
    const bool done = WaitForRecovery();
    RecoverySeenToEnd(ticket);
    return done;
}

// Converts source to target; true when the worker may show the target.
bool ConvertPicture(const wchar_t* kind, const std::wstring& source, const std::wstring& target) {
    NoteThumbnailFolderFile(target);
    RunImageConverter(kind, source, target);
    return !g_stop && FileExists(target);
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
        NoteThumbnailFolderFile(copy);
        if (!RecoverCopy(file->id, copy)) {
            DeleteFileW(copy.c_str());
            return;
        }
        if (ext == L"gif") {
            // Shown as it is: beyond the picture limit its tile keeps the icon.
            if (!SystemPictureWithinLimit(copy)) {
                DeleteFileW(copy.c_str());
                copy.clear();
            }
            Publish(file, copy);
            return;
        }
        // The copy goes before the picture is announced, so that whoever
        // sees the thumbnail never sees the recovered copy beside it.
        const bool converted = ConvertPicture(kind, copy, target);
        DeleteFileW(copy.c_str());
        if (converted) Publish(file, target);
        return;
    }

    const std::wstring source = std::wstring(file->folder_path ? file->folder_path : L"") +
                                (file->name ? file->name : L"");
    if (IsDirectPicture(ext.c_str())) {
        if (FileExists(source)) Publish(file, source);
        return;
    }
    if (!canWrite) return;
    if (ConvertPicture(kind, source, target)) Publish(file, target);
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

// The worker may still wait for the engine's copy of a picture: this
// thread's windows keep painting meanwhile, but the main window takes no
// input, so that nothing goes back, starts a scan or quits (and frees the
// records the worker reads) before it has ended.
void WaitForWorker() {
    HWND window = g_main_hwnd;
    const bool disable = window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
                         IsWindowEnabled(window);
    if (disable) EnableWindow(window, FALSE);
    ui::WaitPumpingMessages(g_thread);
    if (disable) EnableWindow(window, TRUE);
}

// A folder itself, not a link or junction to another place.
bool IsPlainFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens a folder just made, without delete sharing (no one can rename it or
// put a link in its place while the handle is open); null unless it is a
// plain folder.
HANDLE HoldNewFolder(const std::wstring& folder) {
    HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) && IsPlainFolder(info.dwFileAttributes)) return handle;
    CloseHandle(handle);
    return nullptr;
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

int StartSideRecovery(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target) {
    return StartRecoveryInTurn(calls, id, target, nullptr);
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
    {
        std::lock_guard<std::mutex> hold(g_converter_lock);
        g_stop = true;
        if (g_converter) TerminateProcess(g_converter, kConverterEndedCode);
    }
    SetEvent(WorkEvent());
    WaitForWorker();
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
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(g_slot_lock);
            if (!g_side_progress || RecoveryEnded(g_side_progress)) {
                g_side_progress = nullptr;
                return true;
            }
        }
        if (cancel && cancel->load()) {
            ReleaseThumbnailRecoveries();
            return false;
        }
        Sleep(kHoldPollMs);
    }
}

void ReleaseThumbnailRecoveries() {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (g_holds > 0) --g_holds;
}

size_t PendingThumbnailCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_pending.size();
}

void NoteThumbnailFolderFile(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_written_lock);
    g_written.insert(path);
}

void ClearThumbnailFolder() {
    std::set<std::wstring> written;
    {
        std::lock_guard<std::mutex> hold(g_written_lock);
        written.swap(g_written);
    }
    // A file still open elsewhere (a preview program showing its copy) is
    // tried again at the next emptying.
    std::set<std::wstring> kept;
    for (const std::wstring& path : written)
        if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            kept.insert(path);
    if (!kept.empty()) {
        std::lock_guard<std::mutex> hold(g_written_lock);
        g_written.insert(kept.begin(), kept.end());
    }
    // New ids take the deleted names again ("%d.jpg"), maybe with the same
    // size and time: no picture may be shown from memory under them.
    ui::ClearImageCache();
}

std::wstring MakeThumbnailFolder(const std::wstring& parent) {
    CloseThumbnailFolder();
    if (parent.empty()) return L"";
    const std::wstring base = parent.back() == L'\\' ? parent : parent + L'\\';
    // An existing parent is fine, whoever made it: only the folder made in
    // it is this program's, and nothing else in it is ever touched.
    CreateDirectoryW(base.c_str(), nullptr);
    if (!IsPlainFolder(GetFileAttributesW(base.c_str()))) return L"";
    // Each scan its own name: nothing shown of an earlier scan's pictures can
    // stand for this one's.
    const std::wstring prefix = base + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int tries = 0; tries < kFolderNameTries; ++tries) {
        const std::wstring folder = prefix + std::to_wstring(++g_folder_serial);
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return L"";
        }
        HANDLE handle = HoldNewFolder(folder);
        if (!handle) {
            RemoveDirectoryW(folder.c_str());
            return L"";
        }
        g_own_folder_handle = handle;
        g_own_folder = folder + L'\\';
        return g_own_folder;
    }
    return L"";
}

void CloseThumbnailFolder() {
    ClearThumbnailFolder();
    if (g_own_folder_handle != INVALID_HANDLE_VALUE) {
        CloseHandle(g_own_folder_handle);
        g_own_folder_handle = INVALID_HANDLE_VALUE;
        // Fails, as it should, while anything is left in it.
        RemoveDirectoryW(g_own_folder.c_str());
        g_own_folder.clear();
    }
    g_thumbnail_folder.clear();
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
    if (g_stop || !CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                  nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    bool stopped;
    {
        // A stop asked for while it started did not see it: it is ended below.
        std::lock_guard<std::mutex> hold(g_converter_lock);
        stopped = g_stop;
        if (!stopped) g_converter = pi.hProcess;
    }
    const bool finished = !stopped && WaitForSingleObject(pi.hProcess, kConverterWaitMs) == WAIT_OBJECT_0;
    {
        std::lock_guard<std::mutex> hold(g_converter_lock);
        g_converter = nullptr;
        stopped = g_stop;
    }
    if (!finished || stopped) {
        // Stopped, or no longer waited for: it must not write into the folder
        // after it was emptied, and a picture cut short is no thumbnail.
        TerminateProcess(pi.hProcess, kConverterEndedCode);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DeleteFileW(target.c_str());
    }
    CloseHandle(pi.hProcess);
    return 0;
}
