// The two file-type trees: "type_tree_view" over every file and
// "type_tree_del" over the deleted files. Both are a root "文件类型", the six
// categories and, below a category once expanded, one node per extension
// group; check boxes carry the tri-state of the records below them. One
// CTypeTree serves each tree; CMainFrame's twin operations forward to it.
#pragma once
#include <cstdint>
#include <string>

#include "app/browser/found_file.h"

class CMainFrame;

// Categories in the order of the trees and rows: 图片, 文档, 视频, 压缩, 音频, 其他.
constexpr int kTypeCategoryCount = 6;

class CTypeTree {
public:
    // groups and category_rows: six each, in category order.
    CTypeTree(CMainFrame* frame, const wchar_t* view_name, ExtGroupMap* groups, FoundFile* category_rows,
              bool deleted_only);

    void Build();
    void BuildCategoryNodes();
    void SetCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded);
    void AddExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* category_node, bool expanded);
    void ShowCounts();
    void SelectNode(ui::CTreeNodeUIEx* node, const std::wstring& name);
    void CheckNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state);
    void CheckRow(FoundFile* row, uint32_t state);
    void OpenRow(FoundFile* row);
    // The rows of the node a shown key names: the root, a category or an
    // extension group (none for a key that names nothing).
    void ShowRowsOfKey(const std::wstring& key);
    void UpdateExtGroupState(ExtGroup& group);
    void Refresh();
    // Empties the category maps and forgets the nodes, their boxes and flags.
    void Clear();

    // The per-category family; index 0..5 in category order.
    void CheckCategoryRecords(int index, uint32_t state);
    void SetCategoryGroupBoxes(int index, uint32_t state);
    void UpdateCategoryState(int index);
    void UpdateTypeRootState();

    ui::CTreeNodeUIEx* Root() const { return m_root; }
    ui::CTreeNodeUIEx* CategoryNode(int index) const { return m_category_nodes[index]; }
    bool IsExpanded(int index) const { return m_expanded[index]; }

private:
    ui::CTreeViewUIEx* View() const;
    int CategoryOfNode(const ui::CTreeNodeUIEx* node) const;
    // The category whose map files the extension (其他 for unknown ones).
    int CategoryOfExtension(const std::wstring& extension) const;
    ExtGroup* FindGroup(int index, const std::wstring& extension);
    void ShowCategoryLevel();
    void ShowCategoryGroups(int index);
    void Select(ui::CTreeNodeUIEx* node);

    CMainFrame* m_frame;
    const wchar_t* m_view_name;
    ExtGroupMap* m_groups;
    FoundFile* m_category_rows;
    bool m_deleted_only;
    ui::CTreeNodeUIEx* m_root = nullptr;
    ui::CCheckBoxUI* m_root_box = nullptr;
    ui::CCheckBoxUI* m_root_expander = nullptr;
    ui::CTreeNodeUIEx* m_category_nodes[kTypeCategoryCount] = {};
    ui::CCheckBoxUI* m_category_boxes[kTypeCategoryCount] = {};
    ui::CCheckBoxUI* m_category_expanders[kTypeCategoryCount] = {};
    bool m_expanded[kTypeCategoryCount] = {};
    bool m_expander_set[kTypeCategoryCount] = {};
    ui::CTreeNodeUIEx* m_selected = nullptr;
};
