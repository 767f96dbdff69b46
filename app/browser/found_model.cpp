// The found-file model: the engine's scan callback turns each report into a
// FoundFile, files it under every level of its folder and under its category
// and extension, and queues the rows the view on screen must show.
//
// The scan thread holds g_folder_map_lock for a whole report, so a discard
// or a walk of the maps that takes the lock never meets a half-filed report.
// Folders are kept in a hash map whose entries point at their parent; a file
// in a folder that is already known only walks those pointers to count
// itself, and the folder of the previous report is remembered, since engines
// report the files of one folder together.
#include "app/browser/found_model.h"

#include <atomic>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <new>

#include "api/delver.h"
#include "common/config.h"
#include "app/browser/row_helpers.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

namespace {

constexpr size_t kNameUnits = sizeof(scan_file_info::name) / sizeof(wchar_t);
constexpr size_t kPathUnits = sizeof(scan_file_info::path) / sizeof(wchar_t);

// The folder of the previous report, as the engine wrote its path, and its
// entry (under the folder-map lock): an engine reports the files of a folder
// together, so most reports skip the path work and the hash lookup.
FolderEntry* g_last_folder = nullptr;
std::wstring g_last_reported_path;

bool PostToMainWindow(UINT message, WPARAM wparam, LPARAM lparam) {
    return g_main_hwnd && PostMessageW(g_main_hwnd, message, wparam, lparam);
}

ModelMessageSink g_sink = PostToMainWindow;

// One more than the generation of the results that a paused scan still files
// into; a discard moves the generation on, so it no longer matches.
std::atomic<uint32_t> g_paused_results{0};

// Whether a report is filed: while the scan runs, and after a pause until the
// results are discarded. Reports after a stop or an end do not come.
bool Filing() {
    return g_scanning.load() || g_paused_results.load() == g_scan_generation.load() + 1;
}

uint32_t CategoryOfExtension(const wchar_t* extension) {
    switch (GetFileCategoryId(extension)) {
    case FileCategoryId::Picture: return kCategoryPicture;
    case FileCategoryId::Document: return kCategoryDocument;
    case FileCategoryId::Video: return kCategoryVideo;
    case FileCategoryId::Archive: return kCategoryArchive;
    case FileCategoryId::Audio: return kCategoryAudio;
    case FileCategoryId::Other: break;
    }
    return kCategoryOther;
}

// Queues a row of a report filed in `generation`; after a discard the
// generation has moved on and the row, which may be freed, is not queued.
void QueueReportRow(FoundFile* row, uint32_t generation) {
    std::lock_guard<CriticalLock> pending(g_pending_lock);
    if (generation == g_scan_generation.load())
        g_pending_rows.push_back(row);
}

void AnnounceRoot(std::wstring_view name, std::wstring_view path) {
    TreeNodeMessage* message = MakeTreeNodeMessage(name, path, {});
    if (message && !g_sink(WM_ADD_TREE_NODE, reinterpret_cast<WPARAM>(message), 0))
        FreeTreeNodeMessage(message);
}

FolderEntry* InternFolder(std::wstring_view path) {
    if (FolderEntry* known = g_director_map_tag.Find(path))
        return known;
    wchar_t* interned = CopyModelText(path);
    if (!interned)
        return nullptr;
    return &g_director_map_tag.Insert(interned, path.size());
}

// One level of a file's folder path; `parent_entry` is the level above (null
// for a drive). Returns the level's entry.
FolderEntry* FileFolderLevel(std::wstring_view name, std::wstring_view path, std::wstring_view parent,
                             FolderEntry* parent_entry, uint32_t folder_flag, uint32_t generation) {
    if (FolderEntry* entry = g_director_map_tag.Find(path)) {
        if (folder_flag == 0)
            ++entry->file_count;
        if (entry->announced)
            return entry;
        entry->ptree_node = nullptr;
        entry->check_box = nullptr;
        entry->announced = 1;
        entry->parent = parent_entry;
        MakeFolderRow(*entry);
        if (parent.empty()) {
            AnnounceRoot(name, path);
            return entry;
        }
        if (parent_entry)
            parent_entry->subfolders.push_back(entry->path);
        if (g_result_view.load() == kViewFolders && entry->folder_row && g_shown_folder.Equals(parent))
            QueueReportRow(entry->folder_row, generation);
        return entry;
    }
    FolderEntry* entry = InternFolder(path);
    if (!entry)
        return nullptr;
    entry->file_count = folder_flag == 0 ? 1 : 0;
    entry->announced = 1;
    entry->parent = parent_entry;
    if (parent.empty()) {
        AnnounceRoot(name, path);
        return entry;
    }
    if (parent_entry)
        parent_entry->subfolders.push_back(entry->path);
    if (g_shown_folder.Equals(parent)) {
        FoundFile* row = MakeFolderRow(*entry);
        if (row && g_result_view.load() == kViewFolders)
            QueueReportRow(row, generation);
    }
    return entry;
}

// Registers every level of `path` from the drive down; returns the last one.
// The levels down to the deepest announced one only count the file (their
// own levels above are announced as well), so the walk starts below it: a new
// folder under a known one costs two lookups, not one per level.
FolderEntry* FileFolderLevels(std::wstring_view path, uint32_t folder_flag, uint32_t generation) {
    FolderEntry* level = nullptr;
    size_t known_end = 0;  // length of the announced part of the path
    for (size_t end = path.size(); end > 0;) {
        FolderEntry* entry = path[end - 1] == L'\\' ? g_director_map_tag.Find(path.substr(0, end)) : nullptr;
        if (entry && entry->announced) {
            level = entry;
            known_end = end;
            break;
        }
        size_t separator = end >= 2 ? path.rfind(L'\\', end - 2) : std::wstring_view::npos;
        end = separator == std::wstring_view::npos ? 0 : separator + 1;
    }
    if (folder_flag == 0)
        for (FolderEntry* known = level; known; known = known->parent)
            ++known->file_count;
    size_t level_start = known_end;  // where the next level's name starts
    for (size_t at = path.find(L'\\', known_end); at != std::wstring_view::npos; at = path.find(L'\\', at + 1)) {
        level = FileFolderLevel(path.substr(level_start, at - level_start), path.substr(0, at + 1),
                                path.substr(0, level_start), level, folder_flag, generation);
        if (!level)
            return nullptr;
        level_start = at + 1;
    }
    return level;
}

FolderEntry* FolderOf(const wchar_t* folder_path) {
    if (g_last_folder && g_last_folder->path == folder_path)
        return g_last_folder;
    return g_director_map_tag.Find(folder_path);
}

ExtGroup* FindOrMakeGroup(ExtGroupMap& groups, const FoundFile* record, bool& made) {
    made = false;
    auto it = groups.find(std::wstring_view(record->extension));
    if (it != groups.end())
        return &it->second;
    wchar_t* name = CopyModelText(record->extension);
    if (!name)
        return nullptr;
    ExtGroup& group = groups[record->extension];
    group.row.name = name;
    group.row.folder_path = CategoryPathText(record->category);
    group.row.folder_flag = 1;
    group.row.extension = L"";
    made = true;
    return &group;
}

// Files a record under its extension in one set of category maps and queues
// what the view of that set shows: a new group's row when its category is
// open, the record when its extension is open (the file-type view used to
// post one message per file here, which loses rows once the window's message
// queue is full).
void FileInCategorySet(ExtGroupMap* set, int view, const ShownKey& shown, FoundFile* record,
                       uint32_t generation) {
    bool made = false;
    ExtGroup* group = FindOrMakeGroup(set[record->category - 1], record, made);
    if (!group)
        return;
    group->records.push_back(record);
    if (g_result_view.load() != view)
        return;
    if (made && shown.Equals(CategoryName(record->category)))
        QueueReportRow(&group->row, generation);
    if (shown.Equals(record->extension))
        QueueReportRow(record, generation);
}

bool IsDroppedRecord(const FoundFile* record) {
    return record->size == 0 || record->folder_flag == 1 || !record->name || !record->name[0] ||
           !record->folder_path;
}

// Files a record; `folder` is its folder's entry when the caller knows it.
// The caller holds g_folder_map_lock. False when the record is dropped.
bool FileRecord(FoundFile* record, FolderEntry* folder, uint32_t generation) {
    if (IsDroppedRecord(record))
        return false;
    // Written before the record can be queued: the views read it without the lock.
    record->category = CategoryOfExtension(record->extension);
    if (!folder)
        folder = FolderOf(record->folder_path);
    if (folder && folder->announced) {
        for (FolderEntry* level = folder; level; level = level->parent)
            ++level->file_count;
    } else {
        folder = FileFolderLevels(record->folder_path, record->folder_flag, generation);
        if (!folder)
            return false;
    }
    record->folder_path = folder->path;
    folder->files.push_back(record);
    if (g_result_view.load() == kViewFolders && g_shown_folder.Equals(record->folder_path))
        QueueReportRow(record, generation);

    FileInCategorySet(g_type_groups, kViewTypes, g_shown_type_key, record, generation);
    if (IsDeletedState(record->state))
        FileInCategorySet(g_deleted_type_groups, kViewDeleted, g_shown_deleted_key, record, generation);
    return true;
}

// The record of one report, in the model's storage; null when it runs out.
FoundFile* MakeRecord(const scan_file_info& info, std::wstring_view name, const wchar_t* folder_path) {
    auto* record = static_cast<FoundFile*>(AllocateModelStorage(sizeof(FoundFile)));
    wchar_t* own_name = CopyModelText(name);
    if (!record || !own_name)
        return nullptr;
    *record = FoundFile{};
    record->id = info.id;
    record->name = own_name;
    record->folder_path = folder_path;
    record->state = info.state;
    record->folder_flag = info.folder;
    record->time = info.time;
    record->size = info.size;
    record->extension = info.folder == 0 ? GetFileExtension(own_name) : L"";
    return record;
}

wchar_t LowerCase(wchar_t c) {
    if (c < 0x80)
        return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
    return static_cast<wchar_t>(towlower(c));
}

// Ends the engine's folder path with '\' and lower-cases a file's name in the
// engine's record, as the rest of the program expects; both texts are read
// only up to their buffers' ends, since a record need not be terminated.
void NormaliseReport(scan_file_info& info, size_t& path_length, size_t& name_length) {
    path_length = wcsnlen(info.path, kPathUnits);
    name_length = wcsnlen(info.name, kNameUnits);
    if (path_length && info.path[path_length - 1] != L'\\' && path_length + 1 < kPathUnits) {
        info.path[path_length++] = L'\\';
        info.path[path_length] = 0;
    }
    if (info.folder == 0)
        for (size_t i = 0; i < name_length; ++i)
            info.name[i] = LowerCase(info.name[i]);
}

bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(wchar_t)) == 0;
}

// The entry of a report's folder, made when new; under the folder-map lock.
FolderEntry* FolderOfReport(std::wstring_view reported) {
    if (g_last_folder && SameText(reported, g_last_reported_path))
        return g_last_folder;
    thread_local std::wstring folder_path;
    CollapseBackslashes(reported, folder_path);
    if (folder_path.back() != L'\\')
        folder_path.push_back(L'\\');  // the engine's buffer had no room for it
    FolderEntry* folder = InternFolder(folder_path);
    if (folder) {
        g_last_reported_path.assign(reported);
        g_last_folder = folder;
    }
    return folder;
}

void PostScanCompleteAtEnd() {
    uint32_t progress = 0;
    if (get_scan_progress(&progress) == 0 && progress == 100)
        g_sink(WM_SCAN_COMPLETE, 0, 0);
}

}  // namespace

void SetModelMessageSink(ModelMessageSink sink) { g_sink = sink ? sink : PostToMainWindow; }

void KeepFilingWhilePaused() { g_paused_results = g_scan_generation.load() + 1; }

TreeNodeMessage* MakeTreeNodeMessage(std::wstring_view name, std::wstring_view path, std::wstring_view parent) {
    auto copy = [](std::wstring_view text) {
        auto* out = new (std::nothrow) wchar_t[text.size() + 1];
        if (out) {
            text.copy(out, text.size());
            out[text.size()] = 0;
        }
        return out;
    };
    auto* message = new (std::nothrow) TreeNodeMessage{copy(name), copy(path), copy(parent)};
    if (message && (!message->name || !message->path || !message->parent)) {
        FreeTreeNodeMessage(message);
        return nullptr;
    }
    return message;
}

void FreeTreeNodeMessage(TreeNodeMessage* message) {
    if (!message)
        return;
    delete[] message->name;
    delete[] message->path;
    delete[] message->parent;
    delete message;
}

void CollapseBackslashes(std::wstring_view path, std::wstring& out) {
    out.clear();
    out.reserve(path.size() + 1);
    for (wchar_t c : path)
        if (c != L'\\' || out.empty() || out.back() != L'\\')
            out.push_back(c);
}

void CMainFrame::OnScanFileFound(scan_file_info* info) {
    if (!info || !Filing() || info->size == 0 || info->path[0] == 0)
        return;
    size_t path_length = 0, name_length = 0;
    NormaliseReport(*info, path_length, name_length);
    try {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        if (!Filing())
            return;  // stopped or discarded while this report waited for the lock
        g_found_count.fetch_add(1);
        uint32_t generation = g_scan_generation.load();
        bool dropped = info->folder == 1 || name_length == 0;  // counted, not kept
        FolderEntry* folder = dropped ? nullptr : FolderOfReport(std::wstring_view(info->path, path_length));
        FoundFile* record =
            folder ? MakeRecord(*info, std::wstring_view(info->name, name_length), folder->path) : nullptr;
        if (record && FileRecord(record, folder, generation))
            g_last_found_file.store(record);
    } catch (const std::bad_alloc&) {
        // the report is dropped; what it had filed so far stays consistent
    }
    PostScanCompleteAtEnd();
}

void CMainFrame::AddFoundFile(FoundFile* record) {
    if (!record)
        return;
    try {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        FileRecord(record, nullptr, g_scan_generation.load());
    } catch (const std::bad_alloc&) {
    }
}

void CMainFrame::AddFolderLevel(const wchar_t* name, const wchar_t* path, const wchar_t* parent,
                                uint32_t folder_flag) {
    if (!name || !path || !parent || !path[0])
        return;
    try {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        FolderEntry* parent_entry = parent[0] ? g_director_map_tag.Find(parent) : nullptr;
        FileFolderLevel(name, path, parent, parent_entry, folder_flag, g_scan_generation.load());
    } catch (const std::bad_alloc&) {
    }
}

void CMainFrame::QueuePendingRow(FoundFile* row) {
    std::lock_guard<CriticalLock> pending(g_pending_lock);
    g_pending_rows.push_back(row);
}

std::vector<FoundFile*> CMainFrame::FlushPendingRows() {
    std::vector<FoundFile*> rows;
    {
        std::lock_guard<CriticalLock> pending(g_pending_lock);
        rows.swap(g_pending_rows);
    }
    // Handed over after the lock is released: filling the view's elements
    // must never hold up the scan thread, which queues under that lock.
    if (!rows.empty()) {
        if (g_list_mode == 1) {
            if (auto* list = dynamic_cast<CVirtualListUI*>(m_pm.FindControl(L"list_file_list")))
                list->AddDataList(rows);
        } else if (auto* tiles = dynamic_cast<CVirTileLayoutUI*>(m_pm.FindControl(L"VirTileDemo"))) {
            tiles->AddDataList(rows);
        }
    }
    return rows;
}

void CMainFrame::DiscardFoundFiles() {
    // The results close: settings kept from the scanned volume may be written.
    KeepSettingsInMemory(false);
    for (const wchar_t* name : {L"path_tree_view", L"type_tree_view", L"type_tree_del"})
        if (auto* tree = dynamic_cast<ui::CTreeViewUIEx*>(m_pm.FindControl(name)))
            tree->RemoveAll();
    ClearCategoryMaps();
    ClearDeletedCategoryMaps();
    g_selected_files.clear();
    g_file_rows.clear();
    for (auto& saved : g_saved_rows)
        saved.clear();
    {
        std::lock_guard<CriticalLock> tree(g_tree_node_lock);
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        {
            std::lock_guard<CriticalLock> pending(g_pending_lock);
            g_scan_generation.fetch_add(1);
            g_pending_rows.clear();
        }
        for (int i = 0; i < 6; ++i) {
            g_type_groups[i].clear();
            g_deleted_type_groups[i].clear();
        }
        g_director_map_tag.clear();
        g_tree_nodes.clear();
        g_last_folder = nullptr;
        g_last_reported_path.clear();
        g_last_found_file.store(nullptr);
        ReleaseModelStorage();
    }
    g_shown_folder.clear();
    g_shown_type_key.clear();
    g_shown_deleted_key.clear();
    ShowSelectionTotals();
}
