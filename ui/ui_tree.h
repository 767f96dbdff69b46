// The tree: nodes are list elements of one tree view, each with an expander
// ("treefolderattr"), a check box with a half-checked look ("treecheckbox")
// and a text. A node's children show while its expander is on.
#pragma once
#include <vector>

#include "ui/ui_list.h"

namespace ui {

class CTreeViewUIEx;
class CTreeNodeUIEx;

// Check state of a node: 0 unchecked, 1 checked, 2 half-checked (unchecked
// with the half-checked look).
enum TreeCheckState { kTreeUnchecked = 0, kTreeChecked = 1, kTreeHalfChecked = 2 };

class CTreeNodeUIEx : public CListContainerElementUI {
public:
    CTreeNodeUIEx();
    ~CTreeNodeUIEx() override;
    std::wstring GetClass() const override { return L"TreeNodeUIEx"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    std::wstring GetText() const override;
    void SetText(const std::wstring& text) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;

    // Children: Add of a node adds a child node (placed in the tree view
    // after the parent's last descendant); Remove takes out its branch.
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool AddChildNode(CTreeNodeUIEx* node);
    bool RemoveChildNode(CTreeNodeUIEx* node);
    void RemoveAllChildNodes();
    int GetCountChild() const { return int(m_children.size()); }
    CTreeNodeUIEx* GetChildNode(int i) const;
    CTreeNodeUIEx* GetParentNode() const { return m_pParentNode; }
    CTreeViewUIEx* GetTreeView() const { return m_pTreeView; }
    int GetTreeLevel() const;
    bool IsHasChild() const { return !m_children.empty(); }
    // The node and its descendants in display order.
    void CollectBranch(std::vector<CTreeNodeUIEx*>& out);

    void SetItemText(const std::wstring& text) { SetText(text); }
    std::wstring GetItemText() const { return GetText(); }
    CCheckBoxUI* GetFolderButton() const { return m_pFolderButton; }
    CCheckBoxUI* GetCheckBox() const { return m_pCheckBox; }
    CLabelUI* GetItemButton() const { return m_pItemButton; }
    // The small picture between the check box and the text ("btnbackimg").
    CControlUI* GetIconButton() const { return m_pIconButton; }
    void SetVisibleFolderBtn(bool visible);
    void SetVisibleCheckBtn(bool visible);
    bool IsExpanded() const;
    int GetCheckState() const;
    void SetCheckState(int state);

    // Called when the expander flips: shows or hides the branch below.
    void OnExpandChanged();
    void AttachTo(CTreeViewUIEx* view, CTreeNodeUIEx* parent);
    // Drops the links to the children without destroying them (the tree
    // view's body owns every placed node).
    void ForgetBranchLinks();

private:
    void UpdateIndent();
    CControlUI* m_pIndent;
    CCheckBoxUI* m_pFolderButton;
    CCheckBoxUI* m_pCheckBox;
    CControlUI* m_pIconButton;
    CLabelUI* m_pItemButton;
    std::vector<CTreeNodeUIEx*> m_children;
    CTreeNodeUIEx* m_pParentNode = nullptr;
    CTreeViewUIEx* m_pTreeView = nullptr;
    int m_nIndentWidth = 16;
};

class CTreeViewUIEx : public CListUI {
public:
    std::wstring GetClass() const override { return L"TreeViewUIEx"; }
    void* GetInterface(const std::wstring& name) override;
    // Adding a node adds a root node; rows of other kinds are refused.
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    void RemoveAll() override;
    int GetRootCount() const { return int(m_roots.size()); }
    CTreeNodeUIEx* GetRootNode(int i) const;

    // Sets a node's branch to checked or unchecked and recomputes every
    // ancestor as checked, unchecked or half-checked from its children.
    void SetItemCheckBox(bool bCheck, CTreeNodeUIEx* node);
    // Recomputes the ancestors of a node from their children.
    void UpdateAncestorChecks(CTreeNodeUIEx* node);

    // Internal: row placement of a node's branch in the body.
    bool InsertBranch(CTreeNodeUIEx* node, int row);
    void RemoveBranch(CTreeNodeUIEx* node);

private:
    std::vector<CTreeNodeUIEx*> m_roots;
};

}  // namespace ui
