/*
 * Builds the folder view's tree nodes from g_director_map_tag and keeps their three-state check
 * boxes in step with the records. Root nodes arrive as posted messages handled by OnAddTreeNode,
 * while child nodes are made only when their parent expands and are taken away again on collapse.
 * g_tree_nodes holds every live node so RefreshFolderTree can revisit them. Operations that take
 * both locks take g_tree_node_lock before g_folder_map_lock. A check change is pushed down the
 * whole branch first, then each ancestor is recomputed from its direct files and subfolder rows.
 */
#include "app/browser/folder_tree.h"

#include <mutex>

#include "app/browser/found_model.h"
#include "app/browser/row_helpers.h"
#include "app/mainwindow/main_frame.h"

namespace {

constexpr const wchar_t* kFolderAttrWithImages =
    L"name=\"treefolderattr\" visible=\"true\" padding=\"0,1,0,0\" width=\"16\" height=\"16\" "
    L"normalimage=\"file='skin/treeview_a.png' source='0,0,16,16' \" "
    L"hotimage=\"file='skin/treeview_a.png' source='16,0,32,16' \" "
    L"selectedimage=\"file='skin/treeview_b.png' source='0,0,16,16' \" "
    L"selectedhotimage=\"file='skin/treeview_b.png' source='16,0,32,16' \"";
constexpr const wchar_t* kFolderAttrPlain =
    L"name=\"treefolderattr\"  padding=\"0,1,0,0\" width=\"16\" height=\"16\" ";
constexpr const wchar_t* kCheckBoxAttr =
    L"name=\"treecheckbox\" padding=\"0,1,0,0\" width=\"16\" height=\"16\" "
    L"normalimage=\"file='skin/unchecked.png' \" selectedimage=\"file='skin/checked.png' \" "
    L"halfselectedimage=\"file='skin/half_checked.png' \"";
constexpr const wchar_t* kItemAttr = L"padding=\"6,0,0,0\" align=\"left\" ";
constexpr const wchar_t* kFolderIcon = L"skin/file-ico.png";

FolderEntry* FindFolder(std::wstring_view path) { return g_director_map_tag.Find(path); }

}  // namespace

std::vector<std::wstring> FolderAncestors(const std::wstring& path) {
    std::vector<std::wstring> out;
    std::wstring rest = path;
    if (!rest.empty() && rest.back() == L'\\') rest.pop_back();
    for (size_t cut = rest.rfind(L'\\'); cut != std::wstring::npos; cut = rest.rfind(L'\\')) {
        rest.resize(cut);
        out.push_back(rest + L'\\');
    }
    return out;
}

std::wstring FolderNodeText(const FoundFile* row, const std::wstring& path, uint32_t file_count) {
    // A null row or an empty name falls back to the full path.
    std::wstring name = row && row->name && row->name[0] ? row->name : path;
    return name + L" (" + std::to_wstring(file_count) + L"个文件)";
}

LRESULT CMainFrame::OnAddTreeNode(WPARAM wParam, LPARAM) {
    // The handler owns the posted message and frees it after use; null texts are read as empty
    // strings.
    auto* message = reinterpret_cast<TreeNodeMessage*>(wParam);
    if (!message) return 0;
    ParsePartOfPath_new(message->name ? message->name : L"", message->path ? message->path : L"",
                        message->parent ? message->parent : L"");
    FreeTreeNodeMessage(message);
    return 0;
}

ui::CTreeViewUIEx* CMainFrame::FolderTreeView() {
    ui::CControlUI* c = m_pm.FindControl(L"path_tree_view");
    return c ? static_cast<ui::CTreeViewUIEx*>(c->GetInterface(L"TreeViewEx")) : nullptr;
}

void CMainFrame::SetFolderNodeLook(const std::wstring& text, ui::CTreeNodeUIEx* node, const std::wstring& path,
                                   bool has_subfolders) {
    node->SetAttribute(L"folderattr", has_subfolders ? kFolderAttrWithImages : kFolderAttrPlain);
    node->SetAttribute(L"checkboxattr", kCheckBoxAttr);
    node->SetAttribute(L"itemattr", kItemAttr);
    node->SetAttribute(L"btnbackimg", kFolderIcon);
    node->SetItemText(text);
    node->SetName(path);
    node->SetVisible(true);
}

void CMainFrame::ParsePartOfPath_new(const wchar_t* name, const wchar_t* path, const wchar_t* parent) {
    ui::CTreeViewUIEx* tree = FolderTreeView();
    std::lock_guard<CriticalLock> hold_tree(g_tree_node_lock);
    std::lock_guard<CriticalLock> hold_map(g_folder_map_lock);
    FolderEntry* entry = FindFolder(path);
    if (!entry || entry->ptree_node) return;  // gone with a discard, or made already
    // Only a root (empty parent) gets a node here, always drawn with the subfolder images; deeper
    // nodes come from AddFolderNode when their parent expands.
    if (parent[0] || !tree) return;
    auto* node = new ui::CTreeNodeUIEx;
    SetFolderNodeLook(name, node, path, true);
    // A node the tree refused is deleted before the entry can point at it.
    if (!tree->Add(node)) {
        delete node;
        return;
    }
    entry->ptree_node = node;
    node->SetVisibleFolderBtn(true);
    entry->check_box = node->GetCheckBox();
    node->GetFolderButton()->SetCheck(false, false);
    // Recording the node lets RefreshFolderTree revisit it and RemoveFolderNode drop it.
    g_tree_nodes.insert(node);
}

void CMainFrame::AddFolderNode(std::wstring_view path, ui::CTreeNodeUIEx* parent) {
    std::lock_guard<CriticalLock> hold_tree(g_tree_node_lock);
    std::lock_guard<CriticalLock> hold_map(g_folder_map_lock);
    FolderEntry* entry = FindFolder(path);
    // A subfolder always has its entry: the model files every level of a
    // path before the path's files.
    if (!entry || !parent) return;
    bool has_subfolders = !entry->subfolders.empty();
    if (entry->ptree_node) {
        // A folder that gained its first subfolder after its node was made.
        if (has_subfolders) {
            entry->ptree_node->SetAttribute(L"folderattr", kFolderAttrWithImages);
            entry->ptree_node->SetVisibleFolderBtn(true);
        }
        return;
    }
    // Without a folder row there is nothing to take the check state from, so no node is made.
    FoundFile* row = MakeFolderRow(*entry);
    if (!row) return;
    auto* node = new ui::CTreeNodeUIEx;
    SetFolderNodeLook(row->name, node, std::wstring(path), has_subfolders);
    if (!parent->AddChildNode(node)) {
        delete node;
        return;
    }
    entry->ptree_node = node;
    entry->check_box = node->GetCheckBox();
    // The new box shows the folder row's stored check, so a branch checked while collapsed appears
    // checked when opened.
    ShowCheckState(entry->check_box, row->check);
    if (has_subfolders) {
        node->GetFolderButton()->SetCheck(false, false);
        node->SetVisibleFolderBtn(true);
    }
    g_tree_nodes.insert(node);
}

void CMainFrame::RemoveFolderNode(std::wstring_view path, ui::CTreeNodeUIEx* parent) {
    std::lock_guard<CriticalLock> hold_tree(g_tree_node_lock);
    std::lock_guard<CriticalLock> hold_map(g_folder_map_lock);
    FolderEntry* entry = FindFolder(path);
    if (!entry || !entry->ptree_node) return;
    ui::CTreeNodeUIEx* node = entry->ptree_node;
    g_tree_nodes.erase(node);
    // The entry forgets its node before removal, so a later expansion builds a fresh one.
    entry->ptree_node = nullptr;
    entry->check_box = nullptr;
    if (parent) parent->RemoveChildNode(node);
}

void CMainFrame::SetFolderExpanded(const std::wstring& path, bool expand) {
    std::lock_guard<CriticalLock> hold_tree(g_tree_node_lock);
    std::lock_guard<CriticalLock> hold_map(g_folder_map_lock);
    FolderEntry* top = FindFolder(path);
    if (!top) return;
    if (expand) {
        top->expanded = 1;
        // The subfolder list may grow on the scan thread between our calls,
        // but not while we hold the lock.
        for (const wchar_t* sub : top->subfolders) AddFolderNode(sub, top->ptree_node);
        return;
    }
    // Collapsing takes away the whole branch below. Folder chains from a
    // crafted volume can be tens of thousands of levels deep, so the branch
    // is walked with a list instead of the call stack: collect the expanded
    // folders top-down, then take the nodes away bottom-up.
    std::vector<FolderEntry*> expanded{top};
    // The list is walked by index because push_back may reallocate it, which would invalidate
    // iterators; the order comes out breadth-first, parents before children.
    for (size_t i = 0; i < expanded.size(); ++i) {
        expanded[i]->expanded = 0;
        for (const wchar_t* sub : expanded[i]->subfolders) {
            FolderEntry* child = FindFolder(sub);
            if (child && child->expanded) expanded.push_back(child);
        }
    }
    // Walking the list in reverse takes away the deepest nodes before the nodes of the folders
    // that hold them.
    for (auto it = expanded.rbegin(); it != expanded.rend(); ++it)
        for (const wchar_t* sub : (*it)->subfolders) RemoveFolderNode(sub, (*it)->ptree_node);
}

void CMainFrame::CheckFolderTree(const std::wstring& path, uint32_t state) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    FolderEntry* top = FindFolder(path);
    if (!top) return;
    // Every folder below gets the same state, so the order of the walk does
    // not matter; a list keeps deep chains off the call stack.
    std::vector<FolderEntry*> pending{top};
    while (!pending.empty()) {
        FolderEntry* entry = pending.back();
        pending.pop_back();
        // Only state 1 checks the files; 0 and 2 both clear them.
        for (FoundFile* file : entry->files) SetFileChecked(file, state == 1);
        for (const wchar_t* sub : entry->subfolders) {
            FolderEntry* child = FindFolder(sub);
            if (!child) continue;
            pending.push_back(child);
            // Only subfolders that have a node need their box redrawn; the rest get the state
            // through their folder row.
            if (child->ptree_node && child->check_box) ShowCheckState(child->check_box, state);
        }
        // Every folder visited, the top one included, has its row set to the pushed state.
        if (FoundFile* row = MakeFolderRow(*entry)) row->check = state;
    }
}

void CMainFrame::UpdateFolderCheckState(const std::wstring& path) {
    uint32_t state;
    {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        FolderEntry* entry = FindFolder(path);
        if (!entry) return;
        uint32_t seen = 0;
        for (const FoundFile* file : entry->files) AccumulateCheckState(seen, file->check);
        for (const wchar_t* sub : entry->subfolders) {
            FolderEntry* child = FindFolder(sub);
            if (child && child->folder_row) AccumulateCheckState(seen, child->folder_row->check);
        }
        state = CombinedCheckState(seen);
    }
    // The lock scope has closed; ApplyFolderCheckState looks the entry up again, so a folder
    // discarded in between is skipped.
    ApplyFolderCheckState(path, state);
}

void CMainFrame::ApplyFolderCheckState(const std::wstring& path, uint32_t state) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    FolderEntry* entry = FindFolder(path);
    if (!entry) return;
    if (FoundFile* row = MakeFolderRow(*entry)) row->check = state;
    ShowCheckState(entry->check_box, state);
}

void CMainFrame::CheckFolder(const std::wstring& path, uint32_t state) {
    CheckFolderTree(path, state);
    // Ancestors are recomputed from the nearest parent upward, so each one reads the
    // already-updated rows of the level below.
    for (const std::wstring& ancestor : FolderAncestors(path)) UpdateFolderCheckState(ancestor);
}

void CMainFrame::UpdateFolderAndParents(const std::wstring& path) {
    UpdateFolderCheckState(path);
    for (const std::wstring& ancestor : FolderAncestors(path)) UpdateFolderCheckState(ancestor);
}

void CMainFrame::RefreshFolderTree() {
    std::lock_guard<CriticalLock> hold_tree(g_tree_node_lock);
    // Expanding adds nodes to the set; walk a copy.
    std::vector<ui::CTreeNodeUIEx*> nodes(g_tree_nodes.begin(), g_tree_nodes.end());
    for (ui::CTreeNodeUIEx* node : nodes) {
        // A node that has left the set since the copy was taken is skipped.
        if (!g_tree_nodes.count(node)) continue;
        std::wstring path = node->GetName();
        bool expanded;
        {
            std::lock_guard<CriticalLock> hold_map(g_folder_map_lock);
            FolderEntry* entry = FindFolder(path);
            if (!entry) continue;
            // The text is rebuilt because file_count keeps growing as reports are filed.
            node->SetItemText(FolderNodeText(MakeFolderRow(*entry), path, entry->file_count));
            expanded = entry->expanded != 0;
        }
        // Re-expanding under the tree lock adds nodes for subfolders that arrived since the folder
        // was opened; existing nodes only get their images updated.
        if (expanded) SetFolderExpanded(path, true);
    }
}
