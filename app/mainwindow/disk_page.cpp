#include "app/mainwindow/disk_page.h"

#include <cwchar>
#include <map>
#include <optional>
#include <vector>

#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/page_containers.h"
#include "app/mainwindow/scan_control.h"
#include "common/event_reporter.h"
#include "common/text_util.h"

namespace {

constexpr UINT_PTR kFlushTimer = 1;
constexpr int kBarWidth = 180;
constexpr int kTileColumns = 3;
constexpr int kRowHeight = 130;

// The last partition fetch. A wait dialog closed before its fetch ended
// leaves it running: no second fetch starts beside it, and no scan starts
// before it has ended, since the list it is filling is the one a scan reads.
HANDLE g_running_refresh = nullptr;

bool DiskRefreshRunning() {
    return g_running_refresh && WaitForSingleObject(g_running_refresh, 0) == WAIT_TIMEOUT;
}

// Fetches that have ended, and the one whose list the tiles show. The fetch
// thread can end before its WM_DISKS_READY is taken from the queue: whoever
// waits for its end builds the list at once, or would read tile keys of the
// last list against the entries of the new one.
std::atomic<unsigned> g_fetches_ended{0};
unsigned g_fetch_shown = 0;

// What tells the partition of the chosen tile from the others across
// refreshes. The index of an entry is its position in the engine's array,
// which moves when a partition comes or goes, and the entry carries no disk
// number or start: the partition is the same when everything its entry says
// of it but the free space is the same, and only one tile shows it. That
// holds only for a drive letter, which names one volume: the engine names
// the partitions without one by their place among all disks' unlettered
// entries ("无盘符分区N:"), so that name passes to another partition when a
// disk before it comes or goes, and one of the same size and file system is
// told from it by nothing the entry carries.
struct PartitionIdentity {
    std::wstring name;
    uint32_t removable;
    uint64_t total_bytes;
    uint8_t ssd;
    int32_t file_sys;
    bool operator==(const PartitionIdentity&) const = default;
};

std::optional<PartitionIdentity> g_chosen_partition;

PartitionIdentity IdentityOf(const partion_info& p) {
    return {std::wstring(p.name, wcsnlen(p.name, std::size(p.name))), p.is_removable, p.total_bytes, p.is_ssd,
            p.file_sys_type};
}

const partion_info* EntryOfIndex(unsigned int index) {
    for (int i = 0; g_partitions && i < g_partition_count; ++i)
        if (g_partitions[i].index == index) return &g_partitions[i];
    return nullptr;
}

bool IsDriveLetterName(const std::wstring& name) {
    if (name.size() != 2 || name[1] != L':') return false;
    return (name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z');
}

// The key of the one partition tile that shows the chosen partition, or -1:
// also for a partition without a letter, which a new list cannot be known
// to show again.
int KeyOfChosenPartition() {
    if (!g_chosen_partition || !IsDriveLetterName(g_chosen_partition->name)) return -1;
    int found = -1;
    for (const auto& [key, index] : g_tile_partition) {
        const partion_info* entry = EntryOfIndex(index);
        if (!entry || !g_tiles.count(key) || !(IdentityOf(*entry) == *g_chosen_partition)) continue;
        if (found != -1) return -1;
        found = key;
    }
    return found;
}

std::wstring PartitionName(const partion_info& p) { return std::wstring(p.name, wcsnlen(p.name, std::size(p.name))); }

// The number of an unlettered partition's name ("无盘符分区N:"), when it is one.
std::optional<uint64_t> UnletteredNumber(const std::wstring& name) {
    static const std::wstring prefix = L"无盘符分区";
    if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 || name.back() != L':')
        return std::nullopt;
    const size_t digits = name.size() - prefix.size() - 1;
    if (digits > 18) return std::nullopt;
    uint64_t number = 0;
    for (size_t i = prefix.size(); i + 1 < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
        number = number * 10 + uint64_t(name[i] - L'0');
    }
    return number;
}

// Tiles in name order, the unlettered ones after the letters and among
// themselves by their number: "10:" comes after "9:", not before "2:".
struct PartitionNameOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        const std::optional<uint64_t> na = UnletteredNumber(a), nb = UnletteredNumber(b);
        if (na.has_value() != nb.has_value()) return nb.has_value();
        if (na && *na != *nb) return *na < *nb;
        return a < b;
    }
};

ui::CControlUI* MatchName(ui::CControlUI* c, void* name) {
    return c->GetName() == *static_cast<const std::wstring*>(name) ? c : nullptr;
}

ui::CContainerUI* AsContainer(ui::CControlUI* c) {
    return c ? static_cast<ui::CContainerUI*>(c->GetInterface(L"Container")) : nullptr;
}

ui::CCheckBoxUI* AsCheckBox(ui::CControlUI* c) {
    return c ? static_cast<ui::CCheckBoxUI*>(c->GetInterface(L"CheckBox")) : nullptr;
}

std::wstring Formatted(const wchar_t* format, int value) {
    wchar_t text[64];
    swprintf(text, std::size(text), format, value);
    return text;
}

// Lays the tiles of one list out in rows of three and enters them under
// consecutive keys.
void AddPartitionTiles(ui::CContainerUI* list, const std::vector<const partion_info*>& partitions, int& next_key) {
    int n = int(partitions.size());
    list->SetAttribute(L"height", std::to_wstring(n / kTileColumns * kRowHeight + (n % kTileColumns ? kRowHeight : 0)));
    for (int k = 0; k < n; ++k) {
        const partion_info& p = *partitions[k];
        auto* tile = new disk_dscUI;
        tile->SetFixedXY(SIZE{(k % kTileColumns) * 300 + 80, (k / kTileColumns) * 100});
        list->Add(tile);
        tile->SetDiskInfo(L"本地磁盘(" + PartitionName(p) + L")", UsedFraction(p.total_bytes, p.free_bytes), next_key,
                          p.free_bytes, p.total_bytes);
        g_tile_partition[next_key] = p.index;
        ++next_key;
    }
}

}  // namespace

disk_dscUI::disk_dscUI() {
    BuildPageInto(this, L"checkbox_disk.xml");
    SetFloat(true);
    if (ui::CControlUI* root = GetItemAt(0)) {
        SetFixedWidth(root->GetFixedWidth());
        SetFixedHeight(root->GetFixedHeight());
    }
}

ui::CControlUI* disk_dscUI::Part(const wchar_t* name) {
    std::wstring wanted(name);
    return FindControl(MatchName, &wanted, ui::UIFIND_ALL);
}

float UsedFraction(uint64_t total_bytes, uint64_t free_bytes) {
    if (total_bytes == 0 || free_bytes >= total_bytes) return 0.0f;
    return float(double(total_bytes - free_bytes) / double(total_bytes));
}

void disk_dscUI::SetDiskInfo(const std::wstring& name, float used_fraction, int key, uint64_t free_bytes,
                             uint64_t total_bytes) {
    m_name = name;
    if (ui::CControlUI* label = Part(L"diskname")) label->SetText(name);
    if (!(used_fraction > 0.0f)) used_fraction = 0.0f;  // also a NaN
    if (used_fraction > 1.0f) used_fraction = 1.0f;
    if (ui::CControlUI* bar = Part(L"disk_progress")) {
        int width = int(used_fraction * kBarWidth);
        bar->SetFixedWidth(width);
        // A width of 0 would let the layout stretch the bar over the whole track.
        bar->SetVisible(width > 0);
    }
    if (ui::CControlUI* text = Part(L"lbl_disk_dsc")) {
        const double gib = 1024.0 * 1024.0 * 1024.0;
        wchar_t sizes[96];
        swprintf(sizes, std::size(sizes), L"%.1fGB可用,共%.1fGB", double(free_bytes) / gib, double(total_bytes) / gib);
        text->SetText(sizes);
    }
    ui::CControlUI* background = Part(L"btn_chk_disk_dym");
    if (!background) return;
    background->SetTag(UINT_PTR(key));
    ui::CCheckBoxUI* check = AsCheckBox(Part(L"chk_disk"));
    if (check) check->SetTag(UINT_PTR(key));
    g_tiles[key] = DiskTile{check, background, Part(L"BtndiskLogo")};
}

void CMainFrame::RefreshDisks() {
    using namespace named_controls;
    // The running fetch brings its own list.
    if (DiskRefreshRunning()) return;
    for (const wchar_t* name : {L"hor_layout_disk_list", L"hor_layout_u_disk_list"})
        if (ui::CContainerUI* list = AsContainer(Find(m_pm, name))) list->RemoveAll();
    // The partition tiles are gone with their lists; only the fixed ones stay selectable.
    g_tiles.erase(g_tiles.lower_bound(3), g_tiles.end());
    Enable(m_pm, L"btn_flush_disk", false);
    Enable(m_pm, L"btn_flush_disk2", false);
    CFlushDlg wait(L"flush_dlg.xml", kFlushRefreshDisks);
    if (!wait.Create(m_hWnd, L"刷新", 0, 0)) return;
    wait.CenterWindow();
    wait.ShowModal();
    if (!DiskRefreshRunning()) BuildFetchedDiskList();
}

void CMainFrame::BuildFetchedDiskList() {
    if (g_fetch_shown != g_fetches_ended.load()) BuildDiskList();
}

void CMainFrame::ForgetDiskChoice() {
    g_scan_target = -1;
    g_chosen_partition.reset();
    named_controls::Enable(m_pm, L"btn_main_tool_next", false);
    named_controls::SetAttr(m_pm, L"btn_main_tool_next", L"bkcolor", L"0xFFc7cdd3");
}

bool CMainFrame::WaitForDiskRefresh() {
    if (DiskRefreshRunning()) {
        // The wait dialog of the fetch says what the window waits for; the
        // list's WM_DISKS_READY arrives inside it. Closed before the fetch
        // has ended, it gives the wait up.
        CFlushDlg wait(L"flush_dlg.xml", kFlushAwaitRefresh);
        if (wait.Create(m_hWnd, L"刷新", 0, 0)) {
            wait.CenterWindow();
            wait.ShowModal();
        } else {
            bool disabled = m_hWnd && IsWindowEnabled(m_hWnd);
            if (disabled) EnableWindow(m_hWnd, FALSE);
            ui::WaitPumpingMessages(g_running_refresh);
            if (disabled) EnableWindow(m_hWnd, TRUE);
        }
        if (DiskRefreshRunning()) return false;
    }
    // Also when the fetch had ended with its message still queued.
    BuildFetchedDiskList();
    return true;
}

DWORD WINAPI CMainFrame::RefreshDisksThread(void*) {
    partion_info* partitions = nullptr;
    int count = scan_engine().fetch_all_partion_info(&partitions);
    g_partitions = partitions;
    g_partition_count = count;
    ++g_fetches_ended;
    ::PostMessageW(g_main_hwnd, WM_DISKS_READY, 0, 0);
    ReportAllDisks();
    ReportUnknownPartition();
    return 0;
}

void CMainFrame::BuildDiskList() {
    using namespace named_controls;
    g_fetch_shown = g_fetches_ended.load();
    g_tiles.clear();
    g_tile_partition.clear();
    Enable(m_pm, L"btn_flush_disk", true);
    Enable(m_pm, L"btn_flush_disk2", true);
    int next_key = 0;
    static const wchar_t* const fixed[][2] = {
        {L"chk_desktop", L"btn_chk_desktop"},
        {L"chk_reclyle", L"btn_chk_reclyle"},
        {L"chk_define_mysel", L"btn_chk_define_mysel"},
    };
    for (const auto& [check_name, background_name] : fixed) {
        ui::CCheckBoxUI* check = AsCheckBox(Find(m_pm, check_name));
        ui::CControlUI* background = Find(m_pm, background_name);
        // Clicks on the check box select the tile too, by the same key.
        if (check) check->SetTag(UINT_PTR(next_key));
        if (background) background->SetTag(UINT_PTR(next_key));
        g_tiles[next_key] = DiskTile{check, background, nullptr};
        ++next_key;
    }

    std::map<std::wstring, const partion_info*, PartitionNameOrder> internal;
    std::vector<const partion_info*> external;
    for (int i = 0; g_partitions && i < g_partition_count; ++i) {
        const partion_info& p = g_partitions[i];
        if (!p.name[0]) continue;
        if (p.is_removable == 0) internal[PartitionName(p)] = &p;
        else if (p.is_removable == 1) external.push_back(&p);
    }
    ui::CContainerUI* disks = AsContainer(Find(m_pm, L"hor_layout_disk_list"));
    if (disks && !internal.empty()) {
        SetText(m_pm, L"lbl_disk_totao_num", Formatted(L"硬盘分区（%d）", int(internal.size())));
        std::vector<const partion_info*> ordered;
        for (const auto& entry : internal) ordered.push_back(entry.second);
        AddPartitionTiles(disks, ordered, next_key);
    }
    ui::CContainerUI* drives = AsContainer(Find(m_pm, L"hor_layout_u_disk_list"));
    if (drives && !external.empty()) {
        Show(m_pm, L"hor_udisk", true);
        SetText(m_pm, L"lbl_u_disk_totao_num", Formatted(L"外接盘分区（%d）", int(external.size())));
        AddPartitionTiles(drives, external, next_key);
    } else {
        Show(m_pm, L"hor_udisk", false);
    }

    // The tiles are numbered afresh: a chosen partition keeps its choice
    // under its new key, or the choice goes, so that Next never scans a
    // partition the user did not pick. The fixed tiles keep their keys.
    if (g_scan_target < 3) return;
    int key = KeyOfChosenPartition();
    if (key < 0) ForgetDiskChoice();
    else SelectDiskTile(key);
}

void CMainFrame::SelectDiskTile(int key) {
    if (g_tiles.count(key)) {
        auto partition = g_tile_partition.find(key);
        const partion_info* entry = partition == g_tile_partition.end() ? nullptr : EntryOfIndex(partition->second);
        if (entry) g_chosen_partition = IdentityOf(*entry);
        else g_chosen_partition.reset();
    }
    for (auto& [tile_key, tile] : g_tiles) {
        bool selected = tile_key == key;
        if (selected) g_scan_target = key;
        if (tile.check_box) tile.check_box->SetCheck(selected, false);
        if (tile.background) tile.background->SetAttribute(L"bkcolor", selected ? L"0x081111AA" : L"0x001111AA");
        if (tile.picture)
            tile.picture->SetAttribute(L"normalimage",
                                       selected ? L"skin/hardDiskPartitionsel.png" : L"skin/hardDiskPartition.png");
    }
    named_controls::Enable(m_pm, L"btn_main_tool_next", true);
    named_controls::SetAttr(m_pm, L"btn_main_tool_next", L"bkcolor", L"0xFF487ce4");
}

void CMainFrame::ReportAllDisks() {
    if (g_partition_count <= 0 || !g_partitions) return;
    EventReporter().ReportEvent(AllDiskInfo, "check_all_disk", "succ",
                                PartitionListData(g_partitions, size_t(g_partition_count)));
}

void CMainFrame::ReportUnknownPartition() {
    const ScanEngine& engine = scan_engine();
    int status = engine.get_unknown_disk_partion_type();
    if (status != 0)
        EventReporter().ReportEvent(UnkonwDiskPartionType, "get_unknow_disk_partion_type", "succ",
                                    SingleMemberData("file_sys", std::to_string(status)));
    unsigned char data[4096] = {};
    int length = engine.get_unknown_file_sys_data(data);
    if (length < 1) return;
    char hex[8192];
    size_t chars = BytesToHex(data, std::min<size_t>(size_t(length), sizeof data), hex, sizeof hex);
    EventReporter().ReportEvent(UnkonwDiskPartionData, "get_unknow_disk_partion_data", "succ",
                                SingleMemberData("unknow_filesys_data", std::string(hex, chars)));
}

CFlushDlg::CFlushDlg(const std::wstring& skin, int mode, const std::atomic<bool>* done)
    : m_skin(skin), m_mode(mode), m_done(done) {}

void CFlushDlg::InitWindow() {
    SetTimer(m_hWnd, kFlushTimer, 100, nullptr);
    if (m_mode == kFlushAwaitRefresh) m_refresh_thread = g_running_refresh;
    if (m_mode != kFlushRefreshDisks) return;
    // The refresh opens no wait while a fetch runs: the last one has ended.
    if (g_running_refresh) CloseHandle(g_running_refresh);
    g_running_refresh = CreateThread(nullptr, 0, CMainFrame::RefreshDisksThread, nullptr, 0, nullptr);
    m_refresh_thread = g_running_refresh;
}

void CFlushDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose" || name == L"btncancel") Close(2);
    else if (name == L"btnsure") Close(1);
}

LRESULT CFlushDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TIMER && wParam == kFlushTimer) {
        if (m_mode == kFlushRefreshDisks || m_mode == kFlushAwaitRefresh) {
            // A thread that could not be started never ends the wait: close at once.
            if (!m_refresh_thread) {
                KillTimer(m_hWnd, kFlushTimer);
                Close(2);
            } else if (WaitForSingleObject(m_refresh_thread, 0) == WAIT_OBJECT_0) {
                KillTimer(m_hWnd, kFlushTimer);
                CloseHandle(m_refresh_thread);
                if (g_running_refresh == m_refresh_thread) g_running_refresh = nullptr;
                m_refresh_thread = nullptr;
                Close(1);
            }
        } else if (m_done && m_done->load(std::memory_order_acquire)) {
            KillTimer(m_hWnd, kFlushTimer);
            Close(1);
        }
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
