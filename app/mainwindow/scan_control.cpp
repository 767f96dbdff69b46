/*
 * Drives a scan from the main window and the engine behind it. StartScan needs a complete
 * partition list, then resolves the target: the desktop, recycle bins picked in a dialog, a chosen
 * folder, or a disk tile (unlocking BitLocker first). It then switches the page to its scanning
 * state, starts the engine through the replaceable ScanEngine table and arms timer 1. OnScanTimer
 * polls progress: 100 ends the scan, 213 reports a removed disk, and any other value above 100 is
 * a failure. Pause, resume, stop and going back all check m_stopping_scan, and StopScanAndWait
 * runs the engine's stop on its own thread while messages keep flowing. A folder for preview
 * copies is also chosen on a drive this scan does not read.
 */
#include "app/mainwindow/scan_control.h"

#include <shlobj.h>

#include <cwchar>

#include "app/mainwindow/destination.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "app/mainwindow/small_dialogs.h"
#include "app/browser/found_model.h"
#include "app/browser/thumbnails.h"
#include "common/event_reporter.h"
#include "common/own_files.h"

namespace {

// The default entry points, in the order of ScanEngine's fields; set_scan_engine falls back to
// this table when given null.
const ScanEngine kDelverExports = {
    fetch_all_partion_info, get_unknown_disk_partion_type, get_unknown_file_sys_data,
    is_bitlocker_partion_decrypted, start_scan_partion, start_scan_directory, start_scan_recycle,
    pause_scan, resume_scan, stop_scan, get_scan_progress, get_disk_read_error_code,
};
// Every engine call goes through scan_engine(), which dereferences this pointer; it is never null.
const ScanEngine* g_engine = &kDelverExports;

// Timer ids on the main window: 1 polls scan progress, 2 refreshes tiles, 3 is killed when going
// back.
constexpr UINT_PTR kScanTimer = 1;
constexpr UINT_PTR kTileTimer = 2;
constexpr UINT_PTR kPreviewTimer = 3;
// Periods in milliseconds: progress is polled every 200 ms, and every 1000 ms after a reconnect.
constexpr UINT kScanPeriod = 200;
constexpr UINT kReconnectPeriod = 1000;
constexpr UINT kTilePeriod = 1000;
// How often the quit asks whether the stopped copies have ended.
constexpr DWORD kSideCopyPollMs = 20;

constexpr wchar_t kQuickScan[] = L"快速扫描中...";
constexpr wchar_t kDeepScan[] = L"深度扫描中...";
// Colours passed to SetLabel for the status label.
constexpr DWORD kNormalText = 0xFF222222;
constexpr DWORD kRedText = 0xFFFF0000;

// An int count needs at most 11 characters, so the text always fits the 64-unit buffer.
std::wstring FoundFilesText(int count) {
    wchar_t text[64];
    swprintf(text, std::size(text), L"找到文件%d个", count);
    return text;
}

// The text is set on any control with that name, but the colour only when it exposes the Label
// interface; a missing name does nothing.
void SetLabel(ui::CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text, DWORD color) {
    ui::CControlUI* c = named_controls::Find(pm, name);
    if (!c) return;
    c->SetText(text);
    if (auto* label = static_cast<ui::CLabelUI*>(c->GetInterface(L"Label"))) label->SetTextColor(color);
}

void EnableFilterAndSearch(ui::CPaintManagerUI& pm, bool enabled) {
    named_controls::Enable(pm, L"Btn_filter", enabled);
    named_controls::Enable(pm, L"Btn_search", enabled);
}

// What every way out of a running scan shows: the engine no longer feeds the
// browser, the count of what was found, and the filter and search usable.
void ShowScanEnded(ui::CPaintManagerUI& pm) {
    g_scanning = false;
    named_controls::SetText(pm, L"lbl_scancomplete_detail", FoundFilesText(g_found_count));
    EnableFilterAndSearch(pm, true);
}

// A failure shows the same ended state first, then overwrites the status in red.
void ShowScanFailed(ui::CPaintManagerUI& pm) {
    ShowScanEnded(pm);
    SetLabel(pm, L"lbl_scan_dscb", L"扫描出错", kRedText);
}

// The name sits in a fixed array that may fill it without a terminator; wcsnlen stops at the
// array's end.
std::wstring PartitionName(const partion_info& p) { return std::wstring(p.name, wcsnlen(p.name, std::size(p.name))); }

// ASCII-only: letters outside a–z pass through unchanged.
wchar_t UpperLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

// Only upper-case A–Z counts, so callers pass UpperLetter results or partition names as they are
// listed.
bool IsDriveLetter(wchar_t c) { return c >= L'A' && c <= L'Z'; }

// Position in the array of the entry with this partition index, or -1.
int PositionOfIndex(unsigned int index) {
    // A null partition array yields -1 without reading anything.
    for (int i = 0; g_partitions && i < g_partition_count; ++i)
        if (g_partitions[i].index == index) return i;
    return -1;
}

// Position of the partition named like the drive of a path ("c:\x" → "C:"), or -1.
int PositionOfDrive(const std::wstring& path) {
    // A path shorter than two characters has no drive to match.
    if (path.size() < 2) return -1;
    // The first two characters are taken without checking the colon, e.g. "c:\x" gives "C:", which
    // is compared case-insensitively with each partition name.
    std::wstring drive{UpperLetter(path[0]), UpperLetter(path[1])};
    for (int i = 0; g_partitions && i < g_partition_count; ++i)
        if (_wcsicmp(PartitionName(g_partitions[i]).c_str(), drive.c_str()) == 0) return i;
    return -1;
}

// The record lives on StopScanPumping's stack; that function waits for the thread to finish before
// returning, so the pointer stays valid.
struct StopCall {
    const ScanEngine* engine;
    int result;
};

DWORD WINAPI StopThread(void* param) {
    auto* call = static_cast<StopCall*>(param);
    call->result = call->engine->stop_scan();
    return 0;
}

// Runs the engine's stop on a thread of its own and keeps this thread's
// windows answering until it returns. A quit request met meanwhile is passed
// on to the loop outside.
int StopScanPumping() {
    // The engine is taken once, so the thread and the fallback below call the same table.
    StopCall call{&scan_engine(), -1};
    HANDLE thread = CreateThread(nullptr, 0, StopThread, &call, 0, nullptr);
    // With no thread, the stop runs here and blocks without pumping messages.
    if (!thread) return call.engine->stop_scan();
    ui::WaitPumpingMessages(thread);
    // The pump may return early on a quit request; this wait makes sure the thread is done with
    // call before it leaves scope.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return call.result;
}

}  // namespace

const ScanEngine& scan_engine() { return *g_engine; }
// Null restores the default table.
void set_scan_engine(const ScanEngine* engine) { g_engine = engine ? engine : &kDelverExports; }
const ScanEngine& delver_scan_engine() { return kDelverExports; }

namespace named_controls {

// Returns null when no control has that name; each helper below then does nothing.
ui::CControlUI* Find(ui::CPaintManagerUI& pm, const wchar_t* name) { return pm.FindControl(name); }

void SetText(ui::CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
    if (ui::CControlUI* c = Find(pm, name)) c->SetText(text);
}

void SetAttr(ui::CPaintManagerUI& pm, const wchar_t* name, const wchar_t* attr, const std::wstring& value) {
    if (ui::CControlUI* c = Find(pm, name)) c->SetAttribute(attr, value);
}

void Show(ui::CPaintManagerUI& pm, const wchar_t* name, bool visible) {
    if (ui::CControlUI* c = Find(pm, name)) c->SetVisible(visible);
}

void Enable(ui::CPaintManagerUI& pm, const wchar_t* name, bool enabled) {
    if (ui::CControlUI* c = Find(pm, name)) c->SetEnabled(enabled);
}

}  // namespace named_controls

// Paths of up to 40 characters are shown whole; a longer one keeps its first 30 characters, then
// "...." and the name, so a long name can still make the text exceed 40.
std::wstring ScanDisplayPath(const std::wstring& folder_path, const std::wstring& name) {
    std::wstring path = folder_path + name;
    if (path.size() <= 40) return path;
    return path.substr(0, 30) + L"...." + name;
}

// Takes the first lettered partition that this scan does not read, is not refused and has at least
// 1 GiB free, else the one with most free space. On the temp folder's drive it returns temp_path +
// "dravick\", elsewhere the drive's root + "dravick\". With no candidate it falls back to the temp
// folder, unless that drive is scanned or refused, in which case it returns empty.
std::wstring ChoosePreviewTempFolder(const partion_info* partitions, int count, int scan_target,
                                     const std::wstring& scan_path, int partition_index,
                                     const std::vector<unsigned int>& recycle_drives, const std::wstring& temp_path,
                                     const std::wstring& refused) {
    auto is_refused = [&](wchar_t letter) { return letter && refused.find(letter) != std::wstring::npos; };
    auto is_recycle_drive = [&](unsigned int index) {
        for (unsigned int d : recycle_drives)
            if (d == index) return true;
        return false;
    };
    // Whether a partition is read by this scan.
    auto scanned = [&](const partion_info& p) {
        // Targets 0 (desktop) and 2 (a chosen folder) read the drive of scan_path, 1 reads the
        // chosen recycle drives by index, and tile targets read the one partition index.
        switch (scan_target) {
        case 0:
        case 2: return !scan_path.empty() && UpperLetter(scan_path[0]) == p.name[0];
        case 1: return is_recycle_drive(p.index);
        default: return partition_index >= 0 && p.index == unsigned(partition_index);
        }
    };
    const partion_info* chosen = nullptr;
    const partion_info* roomiest = nullptr;
    for (int i = 0; partitions && i < count; ++i) {
        const partion_info& p = partitions[i];
        if (!IsDriveLetter(p.name[0]) || scanned(p) || is_refused(p.name[0])) continue;
        // The search stops at the first partition in list order with 1 GiB free; until then
        // roomiest tracks the others.
        if (p.free_bytes >= 0x40000000ull) {
            chosen = &p;
            break;
        }
        // The comparison is strict, so a partition with no free bytes is never chosen.
        if (p.free_bytes > (roomiest ? roomiest->free_bytes : 0)) roomiest = &p;
    }
    if (!chosen) chosen = roomiest;
    wchar_t temp_letter = temp_path.empty() ? 0 : UpperLetter(temp_path[0]);
    if (chosen) {
        // On the temp drive, the copies go below the temp path rather than the drive's root.
        if (chosen->name[0] == temp_letter) return temp_path + L"dravick\\";
        return PartitionName(*chosen) + L"\\dravick\\";
    }
    // No partition qualified: the temp folder is used only when its drive is not scanned.
    for (int i = 0; partitions && i < count; ++i)
        if (partitions[i].name[0] == temp_letter && scanned(partitions[i])) return L"";
    // Also covers a desktop or folder scan whose drive is missing from the partition list.
    if ((scan_target == 0 || scan_target == 2) && !scan_path.empty() && UpperLetter(scan_path[0]) == temp_letter)
        return L"";
    if (is_refused(temp_letter)) return L"";
    return temp_path + L"dravick\\";
}

namespace {

// Whether the volume the "dravick" folder would be made on keeps access
// lists, asked through the place it is made in, before anything is made.
bool PlaceKeepsAccessLists(const std::wstring& dravick_folder) {
    // std::size(L"dravick\\") counts the terminator (9), so 8 characters are cut: "D:\dravick\"
    // becomes "D:\".
    const std::wstring place = dravick_folder.substr(0, dravick_folder.size() - std::size(L"dravick\\") + 1);
    // Backup semantics let a folder be opened; only attributes are read, and every share mode is
    // allowed.
    HANDLE handle = CreateFileW(place.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A place that cannot be opened counts as keeping no access lists, so its drive is refused.
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool keeps = VolumeKeepsAccessLists(handle);
    CloseHandle(handle);
    return keeps;
}

}  // namespace

std::wstring MakePreviewTempFolder(const partion_info* partitions, int count, int scan_target,
                                   const std::wstring& scan_path, int partition_index,
                                   const std::vector<unsigned int>& recycle_drives, const std::wstring& temp_path) {
    // The folder of the scan before goes, whether or not a new one is found.
    CloseThumbnailFolder();
    // The letters tried so far; each round adds a new one or returns, so the loop ends after at
    // most 26 refusals.
    std::wstring refused;
    for (;;) {
        const std::wstring place = ChoosePreviewTempFolder(partitions, count, scan_target, scan_path, partition_index,
                                                           recycle_drives, temp_path, refused);
        if (place.empty()) return L"";
        // A folder is only made on a volume that keeps access lists; otherwise the drive is
        // refused.
        if (PlaceKeepsAccessLists(place)) {
            // The held folder is checked again: only a folder on such a volume is held.
            const std::wstring folder = MakeThumbnailFolder(place);
            if (!folder.empty()) return folder;
        }
        // Another drive, as long as there is one not tried yet.
        const wchar_t letter = UpperLetter(place[0]);
        // A place without a drive letter, or with one already tried, ends the search with no
        // folder.
        if (!IsDriveLetter(letter) || refused.find(letter) != std::wstring::npos) return L"";
        refused += letter;
    }
}

void CMainFrame::StartScan() {
    using namespace named_controls;
    // Everything below reads the partition list: it must be complete.
    if (!WaitForDiskRefresh()) return;
    const ScanEngine& engine = scan_engine();
    // The found state is cleared before any check, so even an early return leaves no count or last
    // file from the previous scan.
    g_last_found_file = nullptr;
    g_found_count = 0;
    g_scanned_drive[0] = 0;
    g_result_view = 0;
    // -1 means no target was picked, and without a partition list there is nothing to scan.
    if (g_scan_target == -1 || !g_partitions || g_partition_count < 0) return;

    int partition_index = -1;
    // Targets 3 and up are disk tiles, mapped to a partition index; an unmapped tile ends the
    // start.
    if (g_scan_target >= 3) {
        auto tile = g_tile_partition.find(g_scan_target);
        if (tile == g_tile_partition.end()) return;
        partition_index = int(tile->second);
        int position = PositionOfIndex(tile->second);
        // A locked BitLocker partition needs the unlock dialog to return 1, and the engine is
        // asked again afterwards, since the dialog's answer alone does not mean the engine sees it
        // unlocked.
        if (position >= 0 && g_partitions[position].file_sys_type == FS_BITLOCKER &&
            engine.is_bitlocker_partion_decrypted(tile->second) == 0) {
            CBitLockerDlg unlock(L"bitlocker_dlg.xml", PartitionName(g_partitions[position]));
            if (!unlock.Create(m_hWnd, L"解锁磁盘", 0, 0)) return;
            unlock.CenterWindow();
            if (unlock.ShowModal() != 1) return;
            if (engine.is_bitlocker_partion_decrypted(tile->second) == 0) {
                MessageBoxW(m_hWnd, L"磁盘没有解锁", nullptr, MB_OK);
                return;
            }
        }
    }

    std::wstring scan_path;
    if (g_scan_target == 0) {
        wchar_t desktop[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
        scan_path = desktop;
    } else if (g_scan_target == 1) {
        // Cleared so that only the drives ticked in this dialog count; ticking none ends the
        // start.
        g_recycle_drives.clear();
        CSelectReCycleDlg choice(L"select_recycle_dlg.xml");
        if (!choice.Create(m_hWnd, L"选择", 0, 0)) return;
        choice.CenterWindow();
        if (choice.ShowModal() != 1 || g_recycle_drives.empty()) return;
    } else if (g_scan_target == 2) {
        // A longer path would have to be cut, which names another folder.
        scan_path = ChooseFolder(m_hWnd, FolderPick::kScan);
        if (scan_path.empty() || scan_path.size() > MAX_PATH) return;
    }

    // The scan page, in its scanning state.
    g_disk_page_shown = 0;
    // The filter and search stay disabled while the engine runs, and are enabled again when the
    // scan pauses or ends.
    Enable(m_pm, L"Btn_filter", false);
    Enable(m_pm, L"Btn_search", false);
    for (const wchar_t* name : {L"chk_filter_allselect", L"lbl_filter", L"lbl_filter_count"}) Show(m_pm, name, false);
    Show(m_pm, L"layout_tool_main", false);
    Show(m_pm, L"layout_tool_scan", true);
    Show(m_pm, L"page_main_ui", false);
    Show(m_pm, L"page_scan_ui", true);
    SetAttr(m_pm, L"circle_progress", L"value", L"0");
    Show(m_pm, L"Btn_play", true);
    Show(m_pm, L"Btn_suspend", false);
    SetLabel(m_pm, L"lbl_scan_dscb", kQuickScan, kNormalText);
    SetText(m_pm, L"lbl_scan_detail", L"找到:0 个文件");
    Show(m_pm, L"hor_scaning", true);
    Show(m_pm, L"hor_scan_complete", false);
    SetText(m_pm, L"lbl_scan_filename", L"");
    SetText(m_pm, L"lbl_progress_num", L"0");

    // Set only once the page shows the scanning state.
    g_scanning = true;
    ShowListControls(true);
    BuildTypeTree();
    BuildDeletedTypeTree();

    // The timer and the start report come before the engine call; a failed start below kills the
    // timer again.
    StartScanTimer(kScanPeriod);
    ReportScanStart(scan_path.empty() ? nullptr : scan_path.c_str());

    // The engine returns -1 when it did not start; any other value is treated as started.
    int started = -1;
    if (g_scan_target == 0 || g_scan_target == 2)
        started = engine.start_scan_directory(scan_path.c_str(), OnScanFileFound);
    else if (g_scan_target == 1)
        started = engine.start_scan_recycle(g_recycle_drives.data(), unsigned(g_recycle_drives.size()), OnScanFileFound);
    else
        started = engine.start_scan_partion(unsigned(partition_index), OnScanFileFound);
    if (started == -1) {
        // The engine did not start: its progress is that of an earlier scan,
        // so polling it could show this one as complete. There is nothing to
        // pause or resume either.
        KillScanTimer();
        ShowScanFailed(m_pm);
        Show(m_pm, L"Btn_play", false);
        Show(m_pm, L"Btn_suspend", false);
        ReportScanErrorCode();
    }

    // The preview folder is chosen after the target is known, so it avoids the scanned drives. The
    // tile timer is armed even when the engine failed to start.
    ApplyWindowLayout();
    PickPreviewTempFolder(scan_path.c_str(), partition_index);
    StartThumbnailWorker();
    if (m_hWnd) SetTimer(m_hWnd, kTileTimer, kTilePeriod, nullptr);
}

LRESULT CMainFrame::OnScanTimer() {
    using namespace named_controls;
    uint32_t progress = 0;
    // Read once for the whole tick; it stays null until the first file is found, so the count and
    // file name update only after that.
    FoundFile* last = g_last_found_file.load();
    if (last) {
        SetText(m_pm, L"lbl_scan_detail", FoundFilesText(g_found_count));
        SetText(m_pm, L"lbl_scan_filename",
                ScanDisplayPath(last->folder_path ? last->folder_path : L"", last->name ? last->name : L""));
    }
    scan_engine().get_scan_progress(&progress);
    std::wstring number = std::to_wstring(int(progress));
    SetText(m_pm, L"lbl_progress_num", number);
    SetAttr(m_pm, L"circle_progress", L"value", number);
    // The deep-scan text shows from 30% on, and only once a file has been found.
    SetText(m_pm, L"lbl_scan_dscb", (last && progress >= 30) ? kDeepScan : kQuickScan);

    // 100 is complete. 213 is a removed disk: the timer is not killed there, so the check repeats
    // each tick until no dialog holds the window. Any other value above 100 is a failure.
    if (progress == 100) {
        KillScanTimer();
        Show(m_pm, L"hor_scaning", false);
        Show(m_pm, L"hor_scan_complete", true);
        ShowScanEnded(m_pm);
        ReportScanErrorCode();
    } else if (progress == 213) {
        // Asked once no dialog holds the window: a box opened now would run
        // inside that dialog's loop, which could then go on under it.
        if (!ModalRunUp()) OnDiskRemoved();
    } else if (progress > 100) {
        KillScanTimer();
        ShowScanFailed(m_pm);
        ReportScanErrorCode();
    }
    // The trees are refreshed only once a file exists; queued rows are shown on every tick.
    if (last) RefreshResultTrees();
    ShowQueuedRows();
    return 0;
}

void CMainFrame::PauseScan() {
    using namespace named_controls;
    // Ignored while a stop is waiting, since the engine is stopping.
    if (m_stopping_scan) return;
    KeepFilingWhilePaused();
    // The scan shows as not running before the engine is paused, and the filter and search become
    // usable while paused.
    g_scanning = false;
    m_scan_paused = true;
    Show(m_pm, L"Btn_play", false);
    Show(m_pm, L"Btn_suspend", true);
    scan_engine().pause_scan();
    SetText(m_pm, L"lbl_scan_dscb", L"暂停扫描");
    KillScanTimer();
    EnableFilterAndSearch(m_pm, true);
    ReportScanErrorCode();
}

void CMainFrame::ResumeScan() {
    using namespace named_controls;
    if (m_stopping_scan) return;
    // The filter's result is left before the timer and the engine start again, and the filter and
    // search are disabled again below.
    LeaveFilterResult();
    StartScanTimer(kScanPeriod);
    g_scanning = true;
    m_scan_paused = false;
    Show(m_pm, L"Btn_play", true);
    Show(m_pm, L"Btn_suspend", false);
    const ScanEngine& engine = scan_engine();
    engine.resume_scan();
    uint32_t progress = 0;
    engine.get_scan_progress(&progress);
    // Here more than 30 shows the deep-scan text, unlike the timer's 30 or more.
    SetText(m_pm, L"lbl_scan_dscb", progress > 30 ? kDeepScan : kQuickScan);
    EnableFilterAndSearch(m_pm, false);
}

void CMainFrame::ConfirmStopScan() {
    using namespace named_controls;
    // AskStopScan returning 1 confirms the stop; a stop that is already waiting makes this do
    // nothing.
    if (m_stopping_scan || AskStopScan(m_hWnd) != 1) return;
    // The timer is killed first, so no tick handles progress while the stop pumps messages.
    KillScanTimer();
    StopScanAndWait();
    Show(m_pm, L"hor_scaning", false);
    Show(m_pm, L"hor_scan_complete", true);
    ShowScanEnded(m_pm);
    ShowLastFiled();
    ReportScanErrorCode();
}

// Timer 1 is off for good: what the engine filed after its last tick (or on
// its way to a pause) reaches the trees and the shown view now.
void CMainFrame::ShowLastFiled() {
    RefreshResultTrees();
    ShowQueuedRows();
}

// The red text stays up while the reconnect question is open.
void CMainFrame::OnDiskRemoved() {
    SetLabel(m_pm, L"lbl_scan_dscb", L"磁盘已经拔出", kRedText);
    KillScanTimer();
    // 1 means the disk is back: the engine resumes and progress is polled every 1000 ms instead of
    // 200 ms.
    if (AskReconnect(m_hWnd) == 1) {
        scan_engine().resume_scan();
        StartScanTimer(kReconnectPeriod);
        SetLabel(m_pm, L"lbl_scan_dscb", L"继续扫描", kNormalText);
        return;
    }
    // Otherwise the scan ends as a confirmed stop does, keeping what was found.
    StopScanAndWait();
    ShowScanEnded(m_pm);
    ShowLastFiled();
    ReportScanErrorCode();
}

// Saves the status text and colour, shows the wait text, and disables the window only if it was
// enabled, so nested waits leave the outer state to the outer object.
CMainFrame::WaitStatus::WaitStatus(CMainFrame& frame, const wchar_t* text) : m_frame(frame) {
    ui::CControlUI* status = named_controls::Find(frame.m_pm, L"lbl_scan_dscb");
    auto* label = status ? static_cast<ui::CLabelUI*>(status->GetInterface(L"Label")) : nullptr;
    m_text = status ? status->GetText() : L"";
    m_color = label ? label->GetTextColor() : kNormalText;
    SetLabel(frame.m_pm, L"lbl_scan_dscb", text, kNormalText);
    m_disabled = frame.m_hWnd && IsWindowEnabled(frame.m_hWnd);
    if (m_disabled) EnableWindow(frame.m_hWnd, FALSE);
}

CMainFrame::WaitStatus::~WaitStatus() {
    // The window may be destroyed while messages are pumped, so it is re-enabled only if it still
    // exists.
    if (m_disabled && IsWindow(m_frame.m_hWnd)) EnableWindow(m_frame.m_hWnd, TRUE);
    SetLabel(m_frame.m_pm, L"lbl_scan_dscb", m_text, m_color);
}

int CMainFrame::StopScanAndWait() {
    // Input waits until the engine has stopped; painting and posted messages go on.
    WaitStatus status(*this, L"正在停止扫描...");
    // The session's end may stop the scan inside a stop that waits already.
    const bool stopping = m_stopping_scan;
    m_stopping_scan = true;
    int result = StopScanPumping();
    m_scan_paused = false;
    // The previous value is restored rather than false, so an outer stop still in progress keeps
    // blocking pause, resume and stop.
    m_stopping_scan = stopping;
    return result;
}

void CMainFrame::StopSideCopiesAndWait() {
    // Returns at once when nothing is copying; otherwise it checks every 20 ms while pumping
    // messages.
    if (!SideRecoveryRunning()) return;
    WaitStatus status(*this, L"正在停止文件的复制...");
    ui::WaitPumpingUntil([] { return !SideRecoveryRunning(); }, kSideCopyPollMs);
}

void CMainFrame::GoBackToDisks() {
    using namespace named_controls;
    // A stop that is waiting, or an answer other than 1, leaves the scan page as it is.
    if (m_stopping_scan || AskGoBack(m_hWnd) != 1) return;
    g_disk_page_shown = 1;
    // Only a running scan has its timer on; a paused one is still stopped through the engine
    // below.
    if (g_scanning) {
        g_scanning = false;
        KillScanTimer();
    }
    if (m_hWnd) {
        KillTimer(m_hWnd, kPreviewTimer);
        KillTimer(m_hWnd, kTileTimer);
    }
    // The preview process, the engine, the thumbnail worker and the folder all end before the
    // found files are discarded below.
    ClosePreviewProcess();
    StopScanAndWait();
    StopThumbnailWorker();
    CloseThumbnailFolder();

    // The discard empties the three trees itself.
    for (const wchar_t* name : {L"list_file_list", L"VirTileDemo"}) {
        ui::CControlUI* c = Find(m_pm, name);
        if (auto* container = c ? static_cast<ui::CContainerUI*>(c->GetInterface(L"Container")) : nullptr)
            container->RemoveAll();
    }
    DiscardFoundFiles();
    m_no_node_shown = false;

    for (const wchar_t* name : {L"btn_chk_desktop", L"btn_chk_reclyle", L"btn_chk_define_mysel"})
        SetAttr(m_pm, name, L"bkcolor", L"0x001111AA");
    for (const wchar_t* name : {L"chk_desktop", L"chk_reclyle", L"chk_define_mysel"}) {
        ui::CControlUI* c = Find(m_pm, name);
        if (auto* box = c ? static_cast<ui::CCheckBoxUI*>(c->GetInterface(L"CheckBox")) : nullptr)
            box->SetCheck(false, false);
    }
    Show(m_pm, L"layout_tool_main", true);
    Show(m_pm, L"layout_tool_scan", false);
    Show(m_pm, L"page_main_ui", true);
    Show(m_pm, L"page_scan_ui", false);

    // Forgotten before the refresh, which would otherwise mark it again.
    ForgetDiskChoice();
    RefreshDisks();
    ApplyWindowLayout();
}

void CMainFrame::ReportScanStart(const wchar_t* scan_path) {
    // Partition position of the scanned folder's drive, or -1.
    int position = scan_path ? PositionOfDrive(scan_path) : -1;
    // A recycle scan is reported without partition details and leaves g_scanned_drive empty.
    if (g_scan_target == 1) {
        EventReporter().ReportEvent(ScanDskInfo, "scan_recycle", "succ", "");
        return;
    }
    const char* action = nullptr;
    if (g_scan_target == 0 || g_scan_target == 2) {
        action = g_scan_target == 0 ? "scan_desktop" : "scan_director";
        // The event names the first partition when the folder's drive is not
        // listed, but the drive kept as the scanned one is the folder's own:
        // recovering onto it must still be warned about.
        if (position < 0) {
            std::wstring path(scan_path ? scan_path : L"");
            if (path.size() >= 2 && path[1] == L':') {
                g_scanned_drive[0] = UpperLetter(path[0]);
                g_scanned_drive[1] = L':';
                g_scanned_drive[2] = 0;
            }
            ReportDiskDetail(action, 0);
            return;
        }
    } else {
        // A tile's partition is reported and kept; an unmapped tile reports nothing.
        auto tile = g_tile_partition.find(g_scan_target);
        position = tile == g_tile_partition.end() ? -1 : PositionOfIndex(tile->second);
        if (position < 0) return;
        action = "scan_partion";
    }
    ReportDiskDetail(action, position);
    // The copy is bounded one unit short of the array and then terminated, because wcsncpy adds no
    // terminator when the source fills the count.
    wcsncpy(g_scanned_drive, g_partitions[position].name, std::size(g_scanned_drive) - 1);
    g_scanned_drive[std::size(g_scanned_drive) - 1] = 0;
}

void CMainFrame::ReportDiskDetail(const char* action, int position) {
    if (!g_partitions || position < 0 || position >= g_partition_count) return;
    EventReporter().ReportEvent(ScanDskInfo, action, "succ", PartitionListData(&g_partitions[position], 1));
}

void CMainFrame::ReportScanErrorCode() {
    // Zero means no read error, and nothing is reported.
    uint32_t code = scan_engine().get_disk_read_error_code();
    if (code == 0) return;
    EventReporter().ReportEvent(Scan_Error_Code, "get_unknow_disk_partion_type", "succ",
                                SingleMemberData("scan_error_code", std::to_string(code)));
}

void CMainFrame::PickPreviewTempFolder(const wchar_t* scan_path, int partition_index) {
    wchar_t temp[MAX_PATH + 1] = {};
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
    // cases give an empty temp_path.
    DWORD n = GetTempPathW(MAX_PATH, temp);
    std::wstring temp_path(temp, n <= MAX_PATH ? n : 0);
    g_thumbnail_folder = MakePreviewTempFolder(g_partitions, g_partition_count, g_scan_target,
                                               scan_path ? scan_path : L"", partition_index, g_recycle_drives,
                                               temp_path);
}

void CMainFrame::StartScanTimer(UINT period) {
    // The period is recorded, and 0 means the timer is off.
    m_scan_timer_period = period;
    // Without a window only the period is recorded.
    if (m_hWnd) SetTimer(m_hWnd, kScanTimer, period, nullptr);
}

void CMainFrame::KillScanTimer() {
    m_scan_timer_period = 0;
    if (m_hWnd) KillTimer(m_hWnd, kScanTimer);
}
