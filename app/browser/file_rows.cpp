// Rows of the list and tile views: which records a node shows, their order,
// the rows kept per view, the check marks and the selection's totals.
#include "app/browser/file_rows.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <mutex>

#include "app/browser/row_helpers.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

namespace {

int ShownViewSlot() {
    int view = g_result_view.load();
    return view >= kViewFolders && view <= kViewDeleted ? view : kViewFolders;
}

// The key by which the scan thread queues rows for the view on screen.
ShownKey& ShownKeyOfView() {
    switch (ShownViewSlot()) {
    case kViewTypes: return g_shown_type_key;
    case kViewDeleted: return g_shown_deleted_key;
    default: return g_shown_folder;
    }
}

void DropQueuedRows() {
    std::lock_guard<CriticalLock> pending(g_pending_lock);
    g_pending_rows.clear();
}

int CompareText(const wchar_t* a, const wchar_t* b) {
    // Windows' wchar_t is an unsigned 16-bit unit, so this is code-unit order.
    return wcscmp(a ? a : L"", b ? b : L"");
}

// Orders the rows greatest key first, then reverses when the smallest must
// come first. Equal keys come out in no particular order.
template <typename Key, typename Greater>
void SortRows(Key key_of, Greater greater, bool largest_first) {
    using KeyType = decltype(key_of(static_cast<FoundFile*>(nullptr)));
    std::vector<std::pair<KeyType, FoundFile*>> pairs;
    pairs.reserve(g_file_rows.size());
    for (FoundFile* row : g_file_rows)
        pairs.emplace_back(key_of(row), row);
    std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return greater(a.first, b.first); });
    g_file_rows.clear();
    for (const auto& pair : pairs)
        g_file_rows.push_back(pair.second);
    if (!largest_first)
        std::reverse(g_file_rows.begin(), g_file_rows.end());
}

bool GreaterText(const wchar_t* a, const wchar_t* b) { return CompareText(a, b) > 0; }
bool GreaterNumber(uint64_t a, uint64_t b) { return a > b; }

int MeasureTextWidth(ui::CPaintManagerUI& pm, const std::wstring& text) {
    HWND window = pm.GetPaintWindow();
    HDC dc = window ? GetDC(window) : nullptr;
    if (!dc)
        return -1;
    HGDIOBJ old = SelectObject(dc, pm.GetFont(3));
    SIZE size{};
    BOOL measured = GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return measured ? size.cx : -1;
}

}  // namespace

std::string FormatSelectionSize(uint64_t total) {
    char text[64];
    if (total > 0x40000000ull)
        snprintf(text, sizeof text, "(%.2f GB)", static_cast<float>(total / 1024.0 / 1024.0 / 1024.0));
    else if (total > 0x100000ull)
        snprintf(text, sizeof text, "(%.2f MB)", static_cast<float>(total / 1024.0 / 1024.0));
    else if (total > 1024)
        snprintf(text, sizeof text, "(%.2f KB)", static_cast<float>(total / 1024.0));
    else
        snprintf(text, sizeof text, "(%d B)", static_cast<int>(total));
    return text;
}

// The scan thread files a report under the folder-map lock and queues its
// row when the report belongs to what the view shows. So the rows, the key
// that says what they show and the queue change under one hold of that lock:
// a report is then either among the rows or queued for them, and nothing
// queued for the old contents reaches the new ones.
void CMainFrame::ReplaceShownRows(const std::wstring& key, const std::function<void()>& collect) {
    {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        g_file_rows.clear();
        collect();
        ShownKeyOfView() = key;
        DropQueuedRows();
    }
    m_no_node_shown = false;
    OrderAndSaveRows();
    ReloadFileView();
}

void CMainFrame::OpenFolder(const std::wstring& path) {
    ReplaceShownRows(path, [&] {
        FolderEntry* entry = g_director_map_tag.Find(path);
        if (!entry)
            return;
        for (const wchar_t* subfolder : entry->subfolders) {
            FolderEntry* sub = g_director_map_tag.Find(subfolder);
            if (FoundFile* row = sub ? MakeFolderRow(*sub) : nullptr)
                g_file_rows.push_back(row);
        }
        for (FoundFile* file : entry->files)
            if (file->folder_flag == 0)
                g_file_rows.push_back(file);
    });
}

void CMainFrame::ShowCategoryRows(const std::wstring& key) {
    ReplaceShownRows(key, [] {
        for (FoundFile& row : g_category_rows)
            g_file_rows.push_back(&row);
    });
}

void CMainFrame::ShowDeletedCategoryRows(const std::wstring& key) {
    ReplaceShownRows(key, [] {
        for (FoundFile& row : g_deleted_category_rows)
            g_file_rows.push_back(&row);
    });
}

void CMainFrame::ShowGroupRows(const ExtGroupMap& groups, const std::wstring& key) {
    ReplaceShownRows(key, [&] {
        for (const auto& [extension, group] : groups)
            g_file_rows.push_back(const_cast<FoundFile*>(&group.row));
    });
}

void CMainFrame::ShowRecordRows(const std::vector<FoundFile*>& records, const std::wstring& key) {
    // A group's records grow while a scan runs.
    ReplaceShownRows(key, [&] { g_file_rows = records; });
}

void CMainFrame::ReopenShownRows() {
    const std::wstring key = ShownKeyOfView().Get();
    switch (ShownViewSlot()) {
    case kViewTypes:
        ShowTypeKeyRows(key);
        break;
    case kViewDeleted:
        ShowDeletedTypeKeyRows(key);
        break;
    default:
        OpenFolder(key);
        break;
    }
}

void CMainFrame::OrderAndSaveRows() {
    int view = g_result_view.load();
    if (view == kViewFolders || view == kViewTypes)
        std::stable_partition(g_file_rows.begin(), g_file_rows.end(),
                              [](const FoundFile* row) { return IsDeletedState(row->state); });
    SaveViewRows();
}

void CMainFrame::SaveViewRows() { g_saved_rows[ShownViewSlot()] = g_file_rows; }

void CMainFrame::RestoreViewRows() {
    {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        g_file_rows = g_saved_rows[ShownViewSlot()];
        DropQueuedRows();
    }
    m_no_node_shown = false;
    ReloadFileView();
}

void CMainFrame::ShowQueuedRows() {
    // A filter or search result shows no node: what is queued for the node
    // stays in the model until the node is shown again.
    if (m_no_node_shown)
        DropQueuedRows();
    else
        FlushPendingRows();
}

// The rows stay what they show, so the rows queued for them stay queued: a
// sort, a check of all rows or a new pool loses none.
void CMainFrame::ReloadFileView() {
    if (g_list_mode == 1) {
        auto* list = dynamic_cast<CVirtualListUI*>(m_pm.FindControl(L"list_file_list"));
        if (!list)
            return;
        list->RemoveAll();
        if (g_file_rows.empty())
            return;
        list->SetDataProvider(m_list_provider);
        list->SetElementHeight(38);
        list->InitElements(g_list_pool_size);
    } else {
        auto* tiles = dynamic_cast<CVirTileLayoutUI*>(m_pm.FindControl(L"VirTileDemo"));
        if (!tiles)
            return;
        tiles->RemoveAll();
        if (g_file_rows.empty())
            return;
        tiles->SetDataProvider(m_tile_provider);
        tiles->SetElementHeight(240);
        tiles->InitElements(g_tile_pool_size);
    }
}

void CMainFrame::SortRowsByName(bool largest_first) {
    if (g_file_rows.size() < 2)
        return;
    SortRows([](FoundFile* row) -> const wchar_t* { return row->name; }, GreaterText, largest_first);
    SaveViewRows();
    ReloadFileView();
}

void CMainFrame::SortRowsByType(bool largest_first) {
    if (g_file_rows.size() < 2)
        return;
    SortRows([](FoundFile* row) -> const wchar_t* { return row->extension; }, GreaterText, largest_first);
    SaveViewRows();
    ReloadFileView();
}

void CMainFrame::SortRowsBySize(bool largest_first) {
    if (g_file_rows.size() < 2)
        return;
    SortRows([](FoundFile* row) { return row->size; }, GreaterNumber, largest_first);
    SaveViewRows();
    ReloadFileView();
}

void CMainFrame::SortRowsByTime(bool largest_first) {
    if (g_file_rows.size() < 2)
        return;
    SortRows([](FoundFile* row) { return row->time; }, GreaterNumber, largest_first);
    SaveViewRows();
    ReloadFileView();
}

void CMainFrame::SortRowsByPath(bool largest_first) {
    if (g_file_rows.size() < 2)
        return;
    SortRows([](FoundFile* row) -> const wchar_t* { return row->folder_path; }, GreaterText, largest_first);
    SaveViewRows();
    ReloadFileView();
}

void CMainFrame::SetFileChecked(FoundFile* record, bool checked) {
    if (!record)
        return;
    record->check = checked ? 1 : 0;
    if (record->folder_flag != 0)
        return;
    if (checked)
        g_selected_files.emplace(record, static_cast<uint32_t>(record->id));
    else
        g_selected_files.erase(record);
}

void CMainFrame::CheckAllRows(bool checked) {
    if (g_file_rows.empty())
        return;
    for (FoundFile* row : g_file_rows)
        SetFileChecked(row, checked);
    ReloadFileView();
    ShowSelectionTotals();
}

void CMainFrame::ShowSelectionTotals() {
    int count = static_cast<int>(g_selected_files.size());
    if (ui::CControlUI* recover = m_pm.FindControl(L"Btn_recover_0")) {
        recover->SetEnabled(count > 0);
        recover->SetAttribute(L"bkcolor", count > 0 ? L"0xFF487ce4" : L"0xFFc7cdd3");
    }
    uint64_t total = 0;
    for (const auto& [record, id] : g_selected_files)
        if (record->folder_flag == 0)
            total += record->size;
    if (ui::CControlUI* size_label = m_pm.FindControl(L"lbl_recover_detail_0"))
        size_label->SetText(Utf8ToWide(FormatSelectionSize(total)));
    if (ui::CControlUI* count_label = m_pm.FindControl(L"lbl_recover_detail_num")) {
        std::wstring text = std::to_wstring(count);
        count_label->SetText(text);
        int width = MeasureTextWidth(m_pm, text);
        if (width < 0)
            width = static_cast<int>(text.size()) * 10;
        count_label->SetAttribute(L"width", std::to_wstring(width + 4));
    }
}
