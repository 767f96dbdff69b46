#include "app/mainwindow/recovery.h"

#include <shellapi.h>

#include <chrono>
#include <mutex>

#include "api/delver.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/destination.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/dravik_messages.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "common/event_reporter.h"
#include "common/text_util.h"
#include "util/engine_util.h"

namespace {

const int kBarWidth = 440;
const UINT_PTR kProgressTimer = 1;
// The engine has no event for the end of a recovery: its progress is read.
// A small file (a photo) ends within a few milliseconds, and a run of
// thousands must not wait much longer than that per file, so the first reads
// of each file only yield the processor; after that the worker sleeps a
// millisecond between reads, which costs a long copy nothing.
constexpr auto kYieldingReads = std::chrono::milliseconds(20);

RecoverEngine g_engine{&start_recover_file, &get_recover_progress};

SYSTEMTIME LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}
SYSTEMTIME (*g_clock)() = &LocalNow;

ShellExecuteFn g_shell_execute = &ShellExecuteW;

// The worker writes these while the dialog's timer and buttons read them.
std::mutex g_shared_lock;

void SetOutputRoot(const std::wstring& root) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    g_recover_output_root = root;
}

void SetDisplayPath(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    g_recover_display_path = path;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring out(need, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), need, out.data(), nullptr);
    if (got == 0 || got >= need) return path;
    out.resize(got);
    return out;
}

bool PathExists(const std::wstring& full_path) {
    return GetFileAttributesW(LongPath(full_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), int(prefix.size()), prefix.c_str(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

void SetWidth(ui::CControlUI* bar, int width) {
    // A run of small files ends one every few milliseconds: an unchanged bar
    // must not lay the dialog out and paint it again each time.
    if (!bar || (bar->GetFixedWidth() == width && bar->IsVisible() == (width > 0))) return;
    bar->SetAttribute(L"width", std::to_wstring(width));
    // A width of 0 means "take the free room" to the layout: an empty bar is hidden instead.
    bar->SetVisible(width > 0);
}

std::wstring Percent(int value) { return std::to_wstring(value) + L"%"; }

}  // namespace

// ---------------------------------------------------------------- seams

void SetRecoverEngine(const RecoverEngine& engine) { g_engine = engine; }
void ResetRecoverEngine() { g_engine = {&start_recover_file, &get_recover_progress}; }
void SetRecoverClock(SYSTEMTIME (*clock)()) { g_clock = clock ? clock : &LocalNow; }
void SetRecoverShellExecute(ShellExecuteFn shell_execute) {
    g_shell_execute = shell_execute ? shell_execute : &ShellExecuteW;
}

std::wstring RecoverOutputRoot() {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    return g_recover_output_root;
}

std::wstring RecoverDisplayPathNow() {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    return g_recover_display_path;
}

// ---------------------------------------------------------------- paths

std::wstring RecoverFolderName(const SYSTEMTIME& local) {
    wchar_t name[64];
    swprintf(name, std::size(name), L"TorvRecover %d %d-%d-%d", local.wDay, local.wHour, local.wMinute, local.wSecond);
    return name;
}

namespace {

// The longest name of one file or folder, in UTF-16 units.
constexpr size_t kNameLimit = 255;

// Stem, the number that tells clashing names apart, and extension, cut to
// one name the file system takes: the stem gives room first, then the
// extension's end. A character of two units is never cut in half.
std::wstring FitName(std::wstring stem, const std::wstring& number, std::wstring extension) {
    auto cut = [](std::wstring& text, size_t size) {
        if (text.size() <= size) return;
        if (size > 0 && IS_HIGH_SURROGATE(text[size - 1])) --size;
        text.resize(size);
    };
    if (stem.size() + number.size() + extension.size() > kNameLimit) {
        // Keep at least one unit of the stem, so that no name begins with its dot.
        const size_t room_for_extension = kNameLimit - number.size() - 1;
        if (extension.size() > room_for_extension) cut(extension, room_for_extension);
        cut(stem, kNameLimit - number.size() - extension.size());
    }
    std::wstring name = stem + number + extension;
    // A cut can leave a dot or a blank at the end, which the system drops.
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.back() = L'_';
    return name;
}

void SplitExtension(const std::wstring& name, std::wstring& stem, std::wstring& extension) {
    size_t dot = name.rfind(L'.');
    stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    extension = dot == std::wstring::npos ? L"" : name.substr(dot);
}

}  // namespace

std::wstring SafeNamePiece(std::wstring piece) {
    for (wchar_t& c : piece)
        if (c < 0x20) c = L'_';
    replace_invalid_name_chars(piece);  // also "..", trailing dots, streams and device names
    if (piece.size() > kNameLimit) {
        // The '_' that takes a device name off can make a name of the
        // limit one too long.
        std::wstring stem, extension;
        SplitExtension(piece, stem, extension);
        piece = FitName(stem, L"", extension);
        // A cut that leaves a device's name ("CON" of "CON_.xxx") is made
        // safe in place, costing no room.
        if (is_reserved_device_name(piece)) piece[0] = L'_';
    }
    if (piece.empty()) piece = L"_";
    return piece;
}

std::vector<std::wstring> MirrorFolderPieces(const std::wstring& folder_path) {
    std::vector<std::wstring> raw, pieces;
    SplitString(folder_path, L"\\", raw);
    for (size_t i = 0; i < raw.size(); ++i) {
        std::wstring piece = raw[i];
        if (piece.empty()) continue;  // a doubled separator names no folder
        if (pieces.empty()) {
            size_t colon = piece.find(L':');
            if (colon != std::wstring::npos) piece.replace(colon, 1, L"盘");
        }
        pieces.push_back(SafeNamePiece(piece));
    }
    return pieces;
}

std::wstring RecoverDisplayPath(const std::wstring& source, const std::wstring& name) {
    if (source.size() < 31) return source;
    return source.substr(0, 20) + L"...." + name;
}

std::wstring FreeTargetPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring target = folder + name;
    if (!PathExists(target)) return target;
    std::wstring stem, extension;
    SplitExtension(name, stem, extension);
    for (int n = 1; n <= 99999; ++n) {
        // A name of the limit makes room for its number from its stem.
        target = folder + FitName(stem, std::to_wstring(n), extension);
        if (!PathExists(target)) return target;
    }
    return L"";
}

std::wstring LongPath(const std::wstring& full_path) {
    if (full_path.rfind(L"\\\\?\\", 0) == 0) return full_path;
    if (full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\') return L"\\\\?\\" + full_path;
    if (full_path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full_path.substr(2);
    return full_path;
}

bool IsPathUnder(const std::wstring& root, const std::wstring& path) {
    std::wstring base = FullPath(root);
    if (base.empty()) return false;
    if (base.back() != L'\\') base += L'\\';
    std::wstring full = FullPath(path);
    return full.size() > base.size() && StartsWithNoCase(full, base);
}

std::wstring ExplorerArgument(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.size() <= 3) return path;  // a drive's root has no blank to protect
    return L"\"" + path + L"\"";
}

// ---------------------------------------------------------------- worker

namespace {

// The engine cannot cancel a copy: how often a stopped run asks whether the
// copy it left has ended.
constexpr DWORD kStoppedPollMs = 5;
// The engine's result for a target it could not create: this base plus the
// system's error. Such a file is counted as failed and the run goes on.
constexpr uint32_t kTargetNotCreatedBase = 1000;
// A target this program refuses to name or place (no free name, a folder on
// the way that is a link or cannot be made): failed, and the run goes on.
constexpr int kTargetRefused = -1;
// Other dated folders tried when the second's name is taken.
constexpr int kRootNameTries = 1000;

// The engine recovers one file at a time; thumbnails of deleted pictures
// must not take its slot in the middle of the user's run and fail it.
class ThumbnailHold {
public:
    explicit ThumbnailHold(const std::atomic<bool>& stop) : m_held(HoldThumbnailRecoveries(&stop)) {}
    ~ThumbnailHold() {
        if (m_held) ReleaseThumbnailRecoveries();
    }
    bool Held() const { return m_held; }

private:
    bool m_held;
};

DWORD HandleAttributes(HANDLE folder, const std::wstring&) {
    FILE_BASIC_INFO info{};
    return GetFileInformationByHandleEx(folder, FileBasicInfo, &info, sizeof info) ? info.FileAttributes
                                                                                  : INVALID_FILE_ATTRIBUTES;
}
FolderAttributesFn g_folder_attributes = &HandleAttributes;

// Opens a folder itself, not what a link there points to, and holds it:
// without delete sharing it can be neither renamed nor replaced while held.
// Null when it is no plain folder.
HANDLE HoldPlainFolder(const std::wstring& path) {
    HANDLE h = CreateFileW(LongPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD attributes = g_folder_attributes(h, path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// The folders one run writes into: the dated root, made new by the run, and
// the mirrored folders of the current file below it. Each is held from its
// check until the run leaves it, so that a folder of the same name made by
// someone else, or a link put in its place, never takes the files.
class OutputFolders {
public:
    OutputFolders() = default;
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;
    ~OutputFolders() {
        Leave(0);
        if (m_root) CloseHandle(m_root);
    }

    // Makes the dated folder in destination (ending in '\'); when a folder
    // of that name exists, "name (2)", "name (3)" ... Empty when none can be
    // made; error then tells why.
    std::wstring MakeRoot(const std::wstring& destination, const std::wstring& name, DWORD& error) {
        error = ERROR_SUCCESS;
        for (int n = 1; n <= kRootNameTries; ++n) {
            std::wstring path = destination + name;
            if (n > 1) path += L" (" + std::to_wstring(n) + L")";
            path += L"\\";
            if (!CreateDirectoryW(LongPath(path).c_str(), nullptr)) {
                error = GetLastError();
                if (error == ERROR_ALREADY_EXISTS) continue;
                return L"";
            }
            m_root = HoldPlainFolder(path);
            if (!m_root) {
                error = ERROR_CANT_ACCESS_FILE;
                return L"";
            }
            m_root_path = path;
            return path;
        }
        return L"";
    }

    // The mirrored folder of pieces below the root, made where missing;
    // empty when one on the way cannot be made or is not a plain folder.
    std::wstring Enter(const std::vector<std::wstring>& pieces) {
        size_t same = 0;
        while (same < m_chain.size() && same < pieces.size() && m_chain[same].first == pieces[same]) ++same;
        Leave(same);
        std::wstring folder = m_root_path;
        for (size_t k = 0; k < m_chain.size(); ++k) folder += m_chain[k].first + L"\\";
        for (size_t k = same; k < pieces.size(); ++k) {
            folder += pieces[k] + L"\\";
            if (!CreateDirectoryW(LongPath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return L"";
            HANDLE h = HoldPlainFolder(folder);
            if (!h) return L"";
            m_chain.emplace_back(pieces[k], h);
        }
        return folder;
    }

private:
    // Lets go of the mirrored folders from depth keep on.
    void Leave(size_t keep) {
        while (m_chain.size() > keep) {
            CloseHandle(m_chain.back().second);
            m_chain.pop_back();
        }
    }

    HANDLE m_root = nullptr;
    std::wstring m_root_path;
    std::vector<std::pair<std::wstring, HANDLE>> m_chain;
};

}  // namespace

void SetRecoverFolderAttributes(FolderAttributesFn attributes) {
    g_folder_attributes = attributes ? attributes : &HandleAttributes;
}

DWORD WINAPI RecoverWorker(void* param) {
    auto* dlg = static_cast<CDataRecoveringDlg*>(param);
    // The stop flag was cleared before this thread started: a stop pressed
    // while the thumbnail worker still recovers a picture ends the run here.
    ThumbnailHold hold(dlg->m_stop);
    if (!hold.Held() || dlg->m_stop) return 0;
    HWND hwnd = dlg->GetHWND();

    auto fail = [&](int error, bool count_it) {
        // Stop first: the dialog's timer must never take a failed run for a finished one.
        dlg->m_stop = true;
        g_recover_error = error;
        if (count_it) ++dlg->m_done;
        PostMessageW(hwnd, WM_RECOVER_FAILED, 0, 0);
        return DWORD(0);
    };
    // One file that cannot be written does not end the run: the first such
    // failure is shown once the others are done.
    int first_failure = 0;
    std::wstring first_failure_path;
    auto file_failed = [&](int error) {
        if (!dlg->m_failed.exchange(true)) {
            first_failure = error;
            first_failure_path = RecoverDisplayPathNow();
        }
        ++dlg->m_done;
    };

    std::wstring destination = FullPath(dlg->m_destination);
    if (!destination.empty() && destination.back() != L'\\') destination += L'\\';
    OutputFolders folders;
    DWORD root_error = ERROR_SUCCESS;
    const std::wstring root = folders.MakeRoot(destination, RecoverFolderName(g_clock()), root_error);
    if (root.empty()) return fail(int(kTargetNotCreatedBase + root_error), false);
    SetOutputRoot(root);

    const std::wstring* mirrored_source = nullptr;  // the files of a folder come together
    std::wstring folder;
    for (const auto& file : dlg->m_files) {
        if (dlg->m_stop) return 0;
        SetDisplayPath(RecoverDisplayPath(file.folder_path + file.name, file.name));
        dlg->m_progress = 0;

        if (!mirrored_source || *mirrored_source != file.folder_path) {
            folder = folders.Enter(MirrorFolderPieces(file.folder_path));
            mirrored_source = folder.empty() ? nullptr : &file.folder_path;
        }
        if (folder.empty()) {
            file_failed(kTargetRefused);
            continue;
        }
        if (dlg->m_files.size() == 1) SetOutputRoot(folder);

        // Names come from disk metadata: the target must stay inside the output folder.
        std::wstring target = FreeTargetPath(folder, SafeNamePiece(file.name));
        if (target.empty() || !IsPathUnder(root, target)) {
            file_failed(kTargetRefused);
            continue;
        }

        int result = g_engine.start_recover_file(file.id, LongPath(target).c_str());
        if (result != 0) return fail(result, true);
        const auto started = std::chrono::steady_clock::now();
        bool stopped = false, written = false;
        for (;;) {
            uint32_t progress = 0;
            result = g_engine.get_recover_progress(&progress);
            dlg->m_progress = progress;
            if (result != 0 || progress >= 100) {
                // The copy has ended: only now is the engine's slot free again.
                if (stopped) return 0;
                if (result == 0 && progress == 100) {
                    written = true;
                    break;
                }
                // Above 100 the progress is the engine's result code, the one the user can look up.
                const int code = progress > 100 ? int(progress) : result;
                if (progress >= kTargetNotCreatedBase) {
                    file_failed(code);
                    break;
                }
                return fail(code, false);
            }
            // The engine cannot cancel a copy: a stopped run keeps the slot
            // until the copy has ended, so that the next run is not refused.
            if (dlg->m_stop) stopped = true;
            if (stopped) Sleep(kStoppedPollMs);
            else if (std::chrono::steady_clock::now() - started < kYieldingReads) SwitchToThread();
            else Sleep(1);
        }
        if (!written) continue;
        PostMessageW(hwnd, WM_RECOVER_FILE_DONE, 0, 0);
        ++dlg->m_done;
    }
    if (dlg->m_failed) {
        // Nothing runs any more: the dialog closes without asking.
        dlg->m_stop = true;
        g_recover_error = first_failure;
        SetDisplayPath(first_failure_path);
        PostMessageW(hwnd, WM_RECOVER_FAILED, 0, 0);
    }
    return 0;
}

// ---------------------------------------------------------------- dialog

CDataRecoveringDlg::CDataRecoveringDlg(const std::wstring& skin, const FileSelection& selection)
    : m_skin(skin), m_destination(g_destination, wcsnlen(g_destination, std::size(g_destination))) {
    m_files.reserve(selection.size());
    for (const auto& [record, id_low] : selection)
        m_files.push_back({record->id, record->name ? record->name : L"", record->folder_path ? record->folder_path : L""});
    // Known before the first tick of the timer, so that no tick sees 0 of 0 as done.
    m_count = int(m_files.size());
}

namespace {
// The dialog whose run is shown; one at a time, as it is modal over the main window.
CDataRecoveringDlg* g_shown_run = nullptr;
}  // namespace

CDataRecoveringDlg::~CDataRecoveringDlg() {
    StopWorker();
    if (g_shown_run == this) g_shown_run = nullptr;
}

bool RecoveryRunning() {
    CDataRecoveringDlg* run = g_shown_run;
    return run && run->m_worker && WaitForSingleObject(run->m_worker, 0) == WAIT_TIMEOUT;
}

void EndRecoveryForSessionEnd() {
    CDataRecoveringDlg* run = g_shown_run;
    if (!run) return;
    run->m_stop = true;
    // Also when a cancel is waiting for the worker already: this end must
    // not come before the worker's. No button acts meanwhile.
    const bool was_waiting = run->m_waiting;
    run->m_waiting = true;
    if (run->m_worker) ui::WaitPumpingMessages(run->m_worker);
    run->m_waiting = was_waiting;
    run->EndDialog(2);
}

void CDataRecoveringDlg::InitWindow() {
    auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
    m_current_bar = find(L"lbl_revovering_progress");
    m_current_num = static_cast<ui::CLabelUI*>(find(L"lbl_revovering_progress_num"));
    m_total_bar = find(L"lbl_total_progress");
    m_total_num = static_cast<ui::CLabelUI*>(find(L"lbl_total_progress_num"));
    m_filepath = static_cast<ui::CLabelUI*>(find(L"lbl_filepath"));
    m_error_continue = static_cast<ui::CButtonUI*>(find(L"Btn_error_continue"));
    m_tip_info = static_cast<ui::CLabelUI*>(find(L"lbl_tip_info"));
    // Reset before the worker starts, which fills them; a stop pressed from
    // now on is never forgotten.
    m_stop = false;
    m_failed = false;
    m_done = 0;
    SetOutputRoot(L"");
    SetDisplayPath(L"");
    g_recover_error = 0;
    m_worker = CreateThread(nullptr, 0, &RecoverWorker, this, 0, nullptr);
    g_shown_run = this;
    SetTimer(m_hWnd, kProgressTimer, 100, nullptr);
}

bool CDataRecoveringDlg::IsFinished() const {
    return m_error_continue && m_error_continue->GetText() == L"完成";
}

void CDataRecoveringDlg::OnProgressTimer() {
    const int count = m_count, done = m_done;
    const uint32_t progress = std::min<uint32_t>(m_progress, 100);
    const double share = count > 0 ? double(done) / count : 1.0;
    SetWidth(m_current_bar, int(progress / 100.0 * kBarWidth));
    SetWidth(m_total_bar, int(share * kBarWidth));
    if (m_current_num) m_current_num->SetText(Percent(int(progress)));
    if (m_total_num) m_total_num->SetText(Percent(int(share * 100)));
    if (m_filepath) m_filepath->SetText(RecoverDisplayPathNow());
    if (done == count && !m_stop && !m_failed) {
        if (m_tip_info) {
            m_tip_info->SetAttribute(L"textcolor", L"0xFF333333");
            m_tip_info->SetText(L"恢复完成");
        }
        KillTimer(m_hWnd, kProgressTimer);
        if (m_error_continue) {
            m_error_continue->SetVisible(true);
            m_error_continue->SetText(L"完成");
        }
        SetWidth(m_current_bar, kBarWidth);
    }
}

void CDataRecoveringDlg::OnFileDone() {
    SetWidth(m_current_bar, kBarWidth);
    if (m_current_num) m_current_num->SetText(Percent(100));
}

void CDataRecoveringDlg::OnRecoverFailed() {
    KillTimer(m_hWnd, kProgressTimer);
    if (m_error_continue) m_error_continue->SetVisible(false);
    if (m_filepath) m_filepath->SetText(RecoverDisplayPathNow());
    if (m_tip_info) {
        m_tip_info->SetText(L"恢复文件出现错误，错误码=" + std::to_wstring(g_recover_error));
        m_tip_info->SetAttribute(L"textcolor", L"0xffff0000");
    }
}

void CDataRecoveringDlg::StopWorker() {
    m_stop = true;
    if (!m_worker || m_waiting) return;
    // The worker leaves at its next poll; until then the window keeps
    // answering, so nothing looks hung while a slow device is written.
    m_waiting = true;
    ui::WaitPumpingMessages(m_worker);
    CloseHandle(m_worker);
    m_worker = nullptr;
    m_waiting = false;
}

void CDataRecoveringDlg::EndDialog(UINT result) {
    StopWorker();
    Close(result);
}

LRESULT CDataRecoveringDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = true;
    switch (uMsg) {
    case WM_TIMER:
        if (wParam == kProgressTimer) OnProgressTimer();
        else bHandled = false;
        return 0;
    case WM_RECOVER_FILE_DONE: OnFileDone(); return 0;
    case WM_RECOVER_FAILED: OnRecoverFailed(); return 0;
    default: bHandled = false; return 0;
    }
}

// Escape and the system close end the run as "取消" does.
LRESULT CDataRecoveringDlg::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam != VK_ESCAPE) return FALSE;
    if (!m_waiting) EndDialog(2);
    return TRUE;
}

void CDataRecoveringDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender || m_waiting) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose") {
        if (m_stop || IsFinished() || AskAbortRecovery(m_hWnd) == 1) EndDialog(2);
    } else if (name == L"Btn_error_continue") {
        if (IsFinished() || AskAbortRecovery(m_hWnd) == 1) EndDialog(1);
    } else if (name == L"btncancel") {
        EndDialog(2);
    } else if (name == L"Btn_open_derict") {
        std::wstring folder = RecoverOutputRoot();
        if (folder.empty()) folder = m_destination;
        g_shell_execute(m_hWnd, L"open", L"Explorer.exe", ExplorerArgument(folder).c_str(), nullptr, SW_SHOWDEFAULT);
    }
}

int ShowDataRecoveringDlg(HWND parent, const FileSelection& selection) {
    CDataRecoveringDlg dlg(L"data_recovering_dlg.xml", selection);
    if (!dlg.Create(parent, L"文件恢复", 0, 0)) return 2;
    dlg.CenterWindow();
    return int(dlg.ShowModal());
}

// ---------------------------------------------------------------- flow

void CMainFrame::RecoverSelection() {
    if (g_selected_files.empty()) return;
    const FoundFile* first = g_selected_files.begin()->first;
    ReportRecoverStart(first->folder_path ? first->folder_path : L"");
    uint64_t total = 0;
    std::map<std::wstring, int> extensions;
    std::map<uint32_t, int> states;
    for (const auto& [record, id_low] : g_selected_files) {
        if (record->folder_flag) continue;
        total += record->size;
        ++extensions[record->extension ? record->extension : L""];
        ++states[record->state];
    }
    ReportRecoverExtensions(extensions);
    ReportRecoverScanTypes(states);
    g_destination[0] = 0;
    if (ShowSelectPathDlg(m_hWnd, total) != 1) return;
    ShowDataRecoveringDlg(m_hWnd, g_selected_files);
}

void CMainFrame::ReportRecoverStart(const std::wstring& folder_path) {
    int position = -1;
    if (g_partitions) {
        std::wstring drive = folder_path.substr(0, 2);
        for (int k = 0; k < g_partition_count; ++k) {
            std::wstring name(g_partitions[k].name, wcsnlen(g_partitions[k].name, std::size(g_partitions[k].name)));
            if (name.size() == drive.size() && StartsWithNoCase(name, drive)) {
                position = k;
                break;
            }
        }
    }
    switch (g_scan_target) {
    case -1: return;
    case 0: ReportRecoverDiskDetail("recover_desktop", position); return;
    case 1: EventReporter().ReportEvent(RecoverDiskInfo, "recover_recycle", "succ", ""); return;
    case 2: ReportRecoverDiskDetail("recover_director", position); return;
    default: {
        auto tile = g_tile_partition.find(g_scan_target);
        if (tile == g_tile_partition.end() || !g_partitions) return;
        for (int k = 0; k < g_partition_count; ++k)
            if (g_partitions[k].index == tile->second) {
                ReportRecoverDiskDetail("recover_partion", k);
                return;
            }
    }
    }
}

void CMainFrame::ReportRecoverDiskDetail(const char* action, int position) {
    if (!g_partitions || position < 0 || position >= g_partition_count) return;
    EventReporter().ReportEvent(RecoverDiskInfo, action, "succ", PartitionListData(&g_partitions[position], 1));
}

void CMainFrame::ReportRecoverExtensions(const std::map<std::wstring, int>& extensions) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& [extension, count] : extensions) counts.emplace_back(WideToUtf8(extension), count);
    EventReporter().ReportEvent(RecoverType, "recover_ext_name", "succ", FrequencyListData("ext_name", counts));
}

void CMainFrame::ReportRecoverScanTypes(const std::map<uint32_t, int>& states) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& [state, count] : states) counts.emplace_back(std::to_string(state), count);
    EventReporter().ReportEvent(ScanType, "recover_scan_type", "succ", FrequencyListData("recover_scan_type", counts));
}
