/*
 * Builds and drives one file-type tree: a root node, one node per category, and extension-group
 * nodes that are added under a category only while it is expanded. The group maps and the
 * per-category list rows live outside the tree and are reached through the pointers given to the
 * constructor; every access to the maps takes g_folder_map_lock. Selecting, checking or opening a
 * node or row fills the file list through CMainFrame's Show* calls. A check state is pushed down
 * to the records and folded back up into the group, category and root boxes with
 * AccumulateCheckState and CombinedCheckState. Build must run before the other calls, since they
 * work from the node pointers it stores; the CMainFrame twins at the end forward each call to
 * m_type_tree or m_deleted_type_tree.
 */
#include "app/browser/type_trees.h"

#include <mutex>

#include "app/browser/row_helpers.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

namespace {

// The root's label, and also the key that ShowRowsOfKey matches for the root and the title passed
// to the category-level list.
constexpr const wchar_t* kRootName = L"文件类型";
constexpr const wchar_t* kRootIcon = L"skin/fileType-ico.png";
constexpr const wchar_t* kExtensionIcon = L"skin/file-ico.png";
// Indexed by tree category index 0..5, in the same order that CategoryOfIndex maps to category
// codes.
constexpr const wchar_t* kCategoryIcons[kTypeCategoryCount] = {
    L"skin/fileType-pho.png", L"skin/fileType-file.png",  L"skin/fileType-video.png",
    L"skin/fileType-zip.png", L"skin/fileType-audio.png", L"skin/fileType-others.png"};

// The expander of a category that has groups; its two images are the other
// way round than in the folder tree.
constexpr const wchar_t* kCategoryExpanderAttr =
    L"name=\"treefolderattr\" visible=\"true\" padding=\"0,1,0,0\" width=\"16\" height=\"16\" "
    L"normalimage=\"file='skin/treeview_b.png' source='0,0,16,16' \" "
    L"hotimage=\"file='skin/treeview_b.png' source='16,0,32,16' \" "
    L"selectedimage=\"file='skin/treeview_a.png' source='0,0,16,16' \" "
    L"selectedhotimage=\"file='skin/treeview_a.png' source='16,0,32,16' \"";

// Tree index i stands for category code i + 1, so index 0 gives 1 and index 5 gives 6; code 0
// never names a tree category.
uint32_t CategoryOfIndex(int index) { return uint32_t(index + 1); }

// For example, name "jpg" and count 3 give " jpg   (3个文件)", with a leading space before the name.
std::wstring CountText(const std::wstring& name, size_t count) {
    return L" " + name + L"   (" + std::to_wstring(count) + L"个文件)";
}

}  // namespace

// Nothing is owned here: groups and category_rows must hold kTypeCategoryCount entries each and
// outlive the tree.
CTypeTree::CTypeTree(CMainFrame* frame, const wchar_t* view_name, ExtGroupMap* groups, FoundFile* category_rows,
                     bool deleted_only)
    : m_frame(frame),
      m_view_name(view_name),
      m_groups(groups),
      m_category_rows(category_rows),
      m_deleted_only(deleted_only) {}

// The control is looked up by name on every call; the result is null if no control has that name
// or it is not a TreeViewEx.
ui::CTreeViewUIEx* CTypeTree::View() const {
    ui::CControlUI* c = m_frame->GetPaintManager().FindControl(m_view_name);
    return c ? static_cast<ui::CTreeViewUIEx*>(c->GetInterface(L"TreeViewEx")) : nullptr;
}

// Only the six stored category pointers match, so the root and extension nodes give -1. A null
// node never matches, even while a slot is still null before Build or after Clear.
int CTypeTree::CategoryOfNode(const ui::CTreeNodeUIEx* node) const {
    for (int i = 0; i < kTypeCategoryCount; ++i)
        if (node && node == m_category_nodes[i]) return i;
    return -1;
}

// The category text of the extension is compared with each category's name. When nothing matches,
// the last index (kTypeCategoryCount - 1) is returned, so unknown extensions are looked up in the
// last map.
int CTypeTree::CategoryOfExtension(const std::wstring& extension) const {
    std::wstring text = GetFileCategory(extension);
    for (int i = 0; i < kTypeCategoryCount; ++i)
        if (text == CategoryName(CategoryOfIndex(i))) return i;
    return kTypeCategoryCount - 1;
}

// The pointer points into the map entry. Callers hold g_folder_map_lock, and the pointer must not
// be kept past Clear, which empties the maps.
ExtGroup* CTypeTree::FindGroup(int index, const std::wstring& extension) {
    auto it = m_groups[index].find(extension);
    return it == m_groups[index].end() ? nullptr : &it->second;
}

// When the view is missing or refuses the root, m_root stays null, so BuildCategoryNodes and the
// root checks elsewhere do nothing.
void CTypeTree::Build() {
    ui::CTreeViewUIEx* view = View();
    if (!view) return;
    auto* root = new ui::CTreeNodeUIEx;
    m_frame->SetTypeNodeLook(kRootName, root, kRootIcon, true);
    if (!view->Add(root)) {
        delete root;
        return;
    }
    m_root = root;
    root->SetVisibleFolderBtn(true);
    m_root_box = root->GetCheckBox();
    m_root_expander = root->GetFolderButton();
    // The expander is set without a notification, so the window does not treat it as a user click.
    m_root_expander->SetCheck(false, false);
    BuildCategoryNodes();
}

void CTypeTree::BuildCategoryNodes() {
    if (!m_root) return;
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        auto* node = new ui::CTreeNodeUIEx;
        // The expander gets its pictures once the category has groups.
        m_frame->SetTypeNodeLook(CategoryName(CategoryOfIndex(i)), node, kCategoryIcons[i], false);
        // A category node that cannot be added leaves its slot null, and the later calls skip null
        // slots.
        if (!m_root->AddChildNode(node)) {
            delete node;
            continue;
        }
        m_category_nodes[i] = node;
        node->GetFolderButton()->SetCheck(false, false);
        m_category_boxes[i] = node->GetCheckBox();
        m_category_expanders[i] = node->GetFolderButton();
        node->SetVisibleFolderBtn(true);
    }
    // The rows are reset even for categories whose node failed, so the list always has six
    // category rows.
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        FoundFile& row = m_category_rows[i];
        // Resetting the whole row drops any check state left from an earlier scan.
        row = FoundFile{};
        // The name points at the category-name string itself, so it must never be written through.
        row.name = const_cast<wchar_t*>(CategoryName(CategoryOfIndex(i)));
        row.folder_path = CategoryPathText(CategoryOfIndex(i));
        // folder_flag 1 makes the list show the row as a folder, and makes OpenRow and CheckRow
        // treat it as a category or group instead of a file.
        row.folder_flag = 1;
        row.extension = L"";
    }
}

// The flag is remembered so that Refresh can add groups that arrive later. Collapsing removes no
// child nodes.
void CTypeTree::SetCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded) {
    int index = CategoryOfNode(node);
    if (index < 0) return;
    m_expanded[index] = expanded;
    if (expanded) AddExtensionNode(m_groups[index], node, true);
}

// Only groups without a tree_node get a node, so repeated calls from Refresh add just the
// extensions that are new. A new node shows the bare extension until ShowCounts rewrites its text
// with the count.
void CTypeTree::AddExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* category_node, bool expanded) {
    if (!expanded || !category_node) return;
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    for (auto& [extension, group] : map) {
        if (group.tree_node) continue;
        auto* node = new ui::CTreeNodeUIEx;
        m_frame->SetTypeNodeLook(extension, node, kExtensionIcon, false);
        if (!category_node->AddChildNode(node)) {
            delete node;
            continue;
        }
        group.tree_node = node;
        group.check_box = node->GetCheckBox();
        ShowCheckState(group.check_box, group.row.check);
    }
}

// A category's total counts the records of all its groups, including groups that have no node yet.
// For example, jpg with 3 records and png with 2 give the category node "<name>   (5个文件)".
void CTypeTree::ShowCounts() {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        size_t total = 0;
        for (auto& [extension, group] : m_groups[i]) {
            total += group.records.size();
            if (group.tree_node) group.tree_node->SetItemText(CountText(extension, group.records.size()));
        }
        if (m_category_nodes[i]) m_category_nodes[i]->SetItemText(CountText(CategoryName(CategoryOfIndex(i)), total));
    }
}

// First pass: the first time a category has any group, its expander is given the category look,
// and m_expander_set keeps this from being repeated. The scope ends before AddExtensionNode, which
// takes the lock itself.
void CTypeTree::Refresh() {
    {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        for (int i = 0; i < kTypeCategoryCount; ++i) {
            if (m_groups[i].empty() || m_expander_set[i] || !m_category_nodes[i]) continue;
            m_category_nodes[i]->SetAttribute(L"folderattr", kCategoryExpanderAttr);
            m_category_nodes[i]->SetVisibleFolderBtn(true);
            m_expander_set[i] = true;
        }
    }
    // Categories the user has expanded receive nodes for groups added since the last refresh.
    for (int i = 0; i < kTypeCategoryCount; ++i)
        if (m_expanded[i]) AddExtensionNode(m_groups[i], m_category_nodes[i], true);
    ShowCounts();
}

// The old node is deselected without a notification. A null node clears the selection.
void CTypeTree::Select(ui::CTreeNodeUIEx* node) {
    if (m_selected && m_selected != node) m_selected->Select(false, false);
    if (node) node->Select(true, false);
    m_selected = node;
}

void CTypeTree::ShowCategoryLevel() {
    if (m_deleted_only) m_frame->ShowDeletedCategoryRows(kRootName);
    else m_frame->ShowCategoryRows(kRootName);
}

void CTypeTree::ShowCategoryGroups(int index) {
    m_frame->ShowGroupRows(m_groups[index], CategoryName(CategoryOfIndex(index)));
}

// The key is tried as the root, then as each category name, then as an extension. An extension
// with no group still shows an empty list titled with the key.
void CTypeTree::ShowRowsOfKey(const std::wstring& key) {
    if (key == kRootName) return ShowCategoryLevel();
    for (int i = 0; i < kTypeCategoryCount; ++i)
        if (key == CategoryName(CategoryOfIndex(i))) return ShowCategoryGroups(i);
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    // No node is named by the empty key: it stands for nothing opened yet.
    ExtGroup* group = key.empty() ? nullptr : FindGroup(CategoryOfExtension(key), key);
    m_frame->ShowRecordRows(group ? group->records : std::vector<FoundFile*>{}, key);
}

// Extension nodes are found by the name passed in, not by the node pointer. When no group has that
// name, the list is left unchanged.
void CTypeTree::SelectNode(ui::CTreeNodeUIEx* node, const std::wstring& name) {
    Select(node);
    if (node && node == m_root) {
        ShowCategoryLevel();
        return;
    }
    if (int index = CategoryOfNode(node); index >= 0) {
        ShowCategoryGroups(index);
        return;
    }
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    if (ExtGroup* group = FindGroup(CategoryOfExtension(name), name)) m_frame->ShowRecordRows(group->records, name);
}

// Every record is checked only when state is 1; 0 and 2 both uncheck the records, while each group
// row keeps the exact state.
void CTypeTree::CheckCategoryRecords(int index, uint32_t state) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    for (auto& [extension, group] : m_groups[index]) {
        group.row.check = state;
        for (FoundFile* record : group.records) CMainFrame::SetFileChecked(record, state == 1);
    }
}

// Only groups that have a node have a box to repaint; the rows of the other groups were already
// set by CheckCategoryRecords.
void CTypeTree::SetCategoryGroupBoxes(int index, uint32_t state) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    m_category_rows[index].check = state;
    for (auto& [extension, group] : m_groups[index])
        if (group.check_box) ShowCheckState(group.check_box, state);
}

// The category's state is folded from its groups' row states, not from the records, so the group
// states must already be current.
void CTypeTree::UpdateCategoryState(int index) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    uint32_t seen = 0;
    for (auto& [extension, group] : m_groups[index]) AccumulateCheckState(seen, group.row.check);
    m_category_rows[index].check = CombinedCheckState(seen);
    ShowCheckState(m_category_boxes[index], m_category_rows[index].check);
}

// No lock is needed: only the six category rows are read, not the maps.
void CTypeTree::UpdateTypeRootState() {
    uint32_t seen = 0;
    for (int i = 0; i < kTypeCategoryCount; ++i) AccumulateCheckState(seen, m_category_rows[i].check);
    ShowCheckState(m_root_box, CombinedCheckState(seen));
}

// The group's state is folded from the states of its records, then shown on its box.
void CTypeTree::UpdateExtGroupState(ExtGroup& group) {
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    uint32_t seen = 0;
    for (const FoundFile* record : group.records) AccumulateCheckState(seen, record->check);
    group.row.check = CombinedCheckState(seen);
    ShowCheckState(group.check_box, group.row.check);
}

// Root: the state is pushed into every category, its groups and its records. The root box itself
// is not repainted here.
void CTypeTree::CheckNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state) {
    if (node && node == m_root) {
        for (int i = 0; i < kTypeCategoryCount; ++i) {
            CheckCategoryRecords(i, state);
            SetCategoryGroupBoxes(i, state);
            ShowCheckState(m_category_boxes[i], state);
        }
        ShowCategoryLevel();
        return;
    }
    // Category: after its groups are set, the root is recomputed from the six category rows.
    if (int index = CategoryOfNode(node); index >= 0) {
        CheckCategoryRecords(index, state);
        SetCategoryGroupBoxes(index, state);
        UpdateTypeRootState();
        ShowCategoryGroups(index);
        return;
    }
    // UpdateCategoryState locks again while this guard is held, so CriticalLock must allow the
    // same thread to lock twice.
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    int index = CategoryOfExtension(name);
    ExtGroup* group = FindGroup(index, name);
    if (!group) return;
    group->row.check = state;
    for (FoundFile* record : group->records) CMainFrame::SetFileChecked(record, state == 1);
    UpdateCategoryState(index);
    UpdateTypeRootState();
    m_frame->ShowRecordRows(group->records, name);
}

// A row is a category row when it is one of m_category_rows itself. Otherwise a folder row is a
// group, found by its name, and any other row is a file, whose own check state this method does
// not change; only the summaries above it are recomputed.
void CTypeTree::CheckRow(FoundFile* row, uint32_t state) {
    if (!row) return;
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        if (row != &m_category_rows[i]) continue;
        CheckCategoryRecords(i, state);
        SetCategoryGroupBoxes(i, state);
        UpdateTypeRootState();
        ShowCheckState(m_category_boxes[i], state);
        return;
    }
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    // Group rows carry the extension as their name, so the group is found through that name.
    if (row->folder_flag == 1) {
        std::wstring name = row->name ? row->name : L"";
        int index = CategoryOfExtension(name);
        ExtGroup* group = FindGroup(index, name);
        if (!group) return;
        group->row.check = state;
        for (FoundFile* record : group->records) CMainFrame::SetFileChecked(record, state == 1);
        ShowCheckState(group->check_box, state);
        UpdateCategoryState(index);
        UpdateTypeRootState();
        return;
    }
    std::wstring extension = row->extension ? row->extension : L"";
    int index = CategoryOfExtension(extension);
    ExtGroup* group = FindGroup(index, extension);
    if (!group) return;
    UpdateExtGroupState(*group);
    UpdateCategoryState(index);
    UpdateTypeRootState();
}

// Files are opened by the frame. A category row selects its node and lists its groups. A group row
// lists its records, and selects its node only if one exists, which needs the category to have
// been expanded.
void CTypeTree::OpenRow(FoundFile* row) {
    if (!row) return;
    if (row->folder_flag != 1) {
        m_frame->OpenFoundFile(row);
        return;
    }
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        if (row != &m_category_rows[i]) continue;
        Select(m_category_nodes[i]);
        ShowCategoryGroups(i);
        return;
    }
    std::lock_guard<CriticalLock> hold(g_folder_map_lock);
    std::wstring name = row->name ? row->name : L"";
    ExtGroup* group = FindGroup(CategoryOfExtension(name), name);
    if (!group) return;
    if (group->tree_node) Select(group->tree_node);
    m_frame->ShowRecordRows(group->records, name);
}

// Only the maps need the lock. The node pointers are just dropped: nothing is removed from the
// view here.
void CTypeTree::Clear() {
    {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        for (int i = 0; i < kTypeCategoryCount; ++i) m_groups[i].clear();
    }
    m_root = nullptr;
    m_root_box = nullptr;
    m_root_expander = nullptr;
    m_selected = nullptr;
    for (int i = 0; i < kTypeCategoryCount; ++i) {
        m_category_nodes[i] = nullptr;
        m_category_boxes[i] = nullptr;
        m_category_expanders[i] = nullptr;
        m_expanded[i] = false;
        m_expander_set[i] = false;
        // Only the check state is reset; the names and paths set by BuildCategoryNodes remain
        // valid.
        m_category_rows[i].check = 0;
    }
}

// ---------------------------------------------------------------------------
// CMainFrame's twins

void CMainFrame::SetTypeNodeLook(const std::wstring& text, ui::CTreeNodeUIEx* node, const std::wstring& icon,
                                 bool expander) {
    // The node gets the folder look first; the icon is then set as btnbackimg on top of it.
    SetFolderNodeLook(text, node, text, expander);
    node->SetAttribute(L"btnbackimg", icon);
}

// Each twin pair below forwards the same call to the all-files tree or to the deleted-files tree.
void CMainFrame::BuildTypeTree() { m_type_tree->Build(); }
void CMainFrame::BuildDeletedTypeTree() { m_deleted_type_tree->Build(); }
void CMainFrame::BuildCategoryNodes() { m_type_tree->BuildCategoryNodes(); }
void CMainFrame::BuildDeletedCategoryNodes() { m_deleted_type_tree->BuildCategoryNodes(); }
void CMainFrame::SetCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded) {
    m_type_tree->SetCategoryExpanded(node, expanded);
}
void CMainFrame::SetDeletedCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded) {
    m_deleted_type_tree->SetCategoryExpanded(node, expanded);
}
void CMainFrame::AddExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* node, bool expanded) {
    m_type_tree->AddExtensionNode(map, node, expanded);
}
void CMainFrame::AddDeletedExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* node, bool expanded) {
    m_deleted_type_tree->AddExtensionNode(map, node, expanded);
}
void CMainFrame::ShowTypeTreeCounts() { m_type_tree->ShowCounts(); }
void CMainFrame::ShowDeletedTypeTreeCounts() { m_deleted_type_tree->ShowCounts(); }
void CMainFrame::SelectTypeNode(ui::CTreeNodeUIEx* node, const std::wstring& name) {
    m_type_tree->SelectNode(node, name);
}
void CMainFrame::SelectDeletedTypeNode(ui::CTreeNodeUIEx* node, const std::wstring& name) {
    m_deleted_type_tree->SelectNode(node, name);
}
void CMainFrame::CheckTypeNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state) {
    m_type_tree->CheckNode(name, node, state);
}
void CMainFrame::CheckDeletedTypeNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state) {
    m_deleted_type_tree->CheckNode(name, node, state);
}
void CMainFrame::CheckTypeRow(FoundFile* row, uint32_t state) { m_type_tree->CheckRow(row, state); }
void CMainFrame::CheckDeletedTypeRow(FoundFile* row, uint32_t state) { m_deleted_type_tree->CheckRow(row, state); }
void CMainFrame::OpenTypeRow(FoundFile* row) { m_type_tree->OpenRow(row); }
void CMainFrame::OpenDeletedTypeRow(FoundFile* row) { m_deleted_type_tree->OpenRow(row); }
void CMainFrame::ShowTypeKeyRows(const std::wstring& key) { m_type_tree->ShowRowsOfKey(key); }
void CMainFrame::ShowDeletedTypeKeyRows(const std::wstring& key) { m_deleted_type_tree->ShowRowsOfKey(key); }
void CMainFrame::UpdateExtGroupState(ExtGroup& group) { m_type_tree->UpdateExtGroupState(group); }
void CMainFrame::UpdateDeletedExtGroupState(ExtGroup& group) { m_deleted_type_tree->UpdateExtGroupState(group); }
void CMainFrame::ClearCategoryMaps() { m_type_tree->Clear(); }
void CMainFrame::ClearDeletedCategoryMaps() { m_deleted_type_tree->Clear(); }

// Only the tree of the current result view is refreshed; any other value of g_result_view
// refreshes nothing.
void CMainFrame::RefreshResultTrees() {
    switch (g_result_view.load()) {
    case kViewFolders: RefreshFolderTree(); break;
    case kViewTypes: m_type_tree->Refresh(); break;
    case kViewDeleted: m_deleted_type_tree->Refresh(); break;
    }
}
