/*
 * Keeps a tree as rows of one flat list: each node is a horizontal row of indent spacer, expander,
 * check box, icon and label, and also holds links to its parent and children. Adding a child puts
 * its whole branch into the tree view's list right after the parent's last descendant, and
 * removing a child takes its branch's rows out. Expander flips reach OnExpandChanged through the
 * expander subclass, which then resets the visibility of every descendant. Check states are pushed
 * down a branch by SetItemCheckBox and recomputed upward by UpdateAncestorChecks.
 */
#include "ui/ui_tree.h"

#include <algorithm>

#include "ui/ui_manager.h"

namespace ui {

namespace {

// The expander tells its node when it flips, after the click was delivered.
class CTreeFolderButtonUI : public CCheckBoxUI {
public:
    explicit CTreeFolderButtonUI(CTreeNodeUIEx* node) : m_node(node) {}
    // Compares the state before and after the base call, so OnExpandChanged runs only on a real
    // flip and only after the check box has taken the new state.
    void Selected(bool bSelected, bool bTriggerEvent) override {
        bool before = IsSelected();
        CCheckBoxUI::Selected(bSelected, bTriggerEvent);
        if (before != IsSelected()) m_node->OnExpandChanged();
    }

private:
    // Not owned; the node creates this button with itself as the target.
    CTreeNodeUIEx* m_node;
};

}  // namespace

// Builds the five parts in row order and appends each through the layout's AddAt, so the node's
// own Add and AddAt overrides, which route tree nodes into the child list, are bypassed.
CTreeNodeUIEx::CTreeNodeUIEx() {
    m_pIndent = new CControlUI;
    m_pIndent->SetMouseEnabled(false);
    m_pFolderButton = new CTreeFolderButtonUI(this);
    m_pFolderButton->SetName(L"treefolderattr");
    m_pFolderButton->SetFixedWidth(16);
    m_pFolderButton->SetFixedHeight(16);
    m_pFolderButton->SetVisible(false);
    m_pCheckBox = new CCheckBoxUI;
    m_pCheckBox->SetName(L"treecheckbox");
    m_pCheckBox->SetFixedWidth(16);
    m_pCheckBox->SetFixedHeight(16);
    m_pIconButton = new CControlUI;
    m_pIconButton->SetMouseEnabled(false);
    m_pIconButton->SetFixedWidth(16);
    m_pIconButton->SetFixedHeight(16);
    m_pIconButton->SetPadding(RECT{4, 4, 0, 0});
    m_pIconButton->SetVisible(false);
    m_pItemButton = new CLabelUI;
    m_pItemButton->SetName(L"treeitem");
    for (CControlUI* c : {m_pIndent, static_cast<CControlUI*>(m_pFolderButton), static_cast<CControlUI*>(m_pCheckBox),
                          m_pIconButton, static_cast<CControlUI*>(m_pItemButton)})
        CHorizontalLayoutUI::AddAt(c, int(m_items.size()));
    SetFixedHeight(24);
    // At level 0 with the expander hidden, the indent is just the expander's room: 16 plus its
    // horizontal padding.
    UpdateIndent();
}

// Placed children are rows of the view's list, so only unplaced ones are deleted here;
// ForgetBranchLinks empties this list before rows go, so this loop finds nothing then.
CTreeNodeUIEx::~CTreeNodeUIEx() {
    // Children not placed in a tree view have no other owner.
    for (CTreeNodeUIEx* child : m_children)
        if (!child->m_pTreeView) delete child;
}

void* CTreeNodeUIEx::GetInterface(const std::wstring& name) {
    if (name == L"TreeNode" || name == L"TreeNodeEx") return this;
    return CListContainerElementUI::GetInterface(name);
}

void CTreeNodeUIEx::SetAttribute(const std::wstring& n, const std::wstring& v) {
    // Unknown names fall through to the list element; "indent" is clamped at 0 and applied at
    // once.
    if (n == L"folderattr") m_pFolderButton->ApplyAttributeList(v);
    else if (n == L"checkboxattr") m_pCheckBox->ApplyAttributeList(v);
    else if (n == L"itemattr") m_pItemButton->ApplyAttributeList(v);
    else if (n == L"btnbackimg") { m_pIconButton->SetBkImage(v); m_pIconButton->SetVisible(!v.empty()); }
    else if (n == L"itemtext" || n == L"text") SetText(v);
    else if (n == L"visiblefolderbtn") SetVisibleFolderBtn(ParseBool(v));
    else if (n == L"visiblecheckbtn") SetVisibleCheckBtn(ParseBool(v));
    else if (n == L"indent") { m_nIndentWidth = std::max(0, ParseInt(v)); UpdateIndent(); }
    else CListContainerElementUI::SetAttribute(n, v);
}

std::wstring CTreeNodeUIEx::GetAttribute(const std::wstring& n) const {
    if (n == L"btnbackimg") return m_pIconButton->GetBkImage();
    return CListContainerElementUI::GetAttribute(n);
}

std::wstring CTreeNodeUIEx::GetText() const { return m_pItemButton->GetText(); }
void CTreeNodeUIEx::SetText(const std::wstring& text) { m_pItemButton->SetText(text); }

void CTreeNodeUIEx::SetVisibleFolderBtn(bool visible) {
    m_pFolderButton->SetVisible(visible);
    UpdateIndent();
}
void CTreeNodeUIEx::SetVisibleCheckBtn(bool visible) { m_pCheckBox->SetVisible(visible); }
bool CTreeNodeUIEx::IsExpanded() const { return m_pFolderButton->GetCheck(); }

int CTreeNodeUIEx::GetCheckState() const {
    // A full check wins over the half-checked look.
    if (m_pCheckBox->GetCheck()) return kTreeChecked;
    return m_pCheckBox->GetHalfCheck() ? kTreeHalfChecked : kTreeUnchecked;
}

// Half-checked is stored as unchecked plus the half look.
void CTreeNodeUIEx::SetCheckState(int state) {
    m_pCheckBox->SetCheck(state == kTreeChecked, false);
    if (state == kTreeHalfChecked) m_pCheckBox->SetHalfCheck(true);
}

// Counts ancestors, so a root is level 0 and its child level 1.
int CTreeNodeUIEx::GetTreeLevel() const {
    int level = 0;
    for (const CTreeNodeUIEx* p = m_pParentNode; p; p = p->m_pParentNode) ++level;
    return level;
}

// Siblings line up whether or not they have an expander: a node without one
// keeps the expander's room empty, as tree views do.
void CTreeNodeUIEx::UpdateIndent() {
    // Example: level 2 with indent 16 gives 32; with the expander hidden, 16 wide and unpadded,
    // the total is 48.
    int width = GetTreeLevel() * m_nIndentWidth;
    if (!m_pFolderButton->IsVisible()) {
        RECT pad = m_pFolderButton->GetPadding();
        width += m_pFolderButton->GetFixedWidth() + pad.left + pad.right;
    }
    // Changed only when it differs: layout runs this, and a change asks for layout.
    if (m_pIndent->GetFixedWidth() != width) m_pIndent->SetFixedWidth(width);
    m_pIndent->SetVisible(width > 0);
}

void CTreeNodeUIEx::SetPos(RECT rc, bool bNeedInvalidate) {
    // The expander's visibility may have come from an attribute list.
    UpdateIndent();
    CListContainerElementUI::SetPos(rc, bNeedInvalidate);
}

CTreeNodeUIEx* CTreeNodeUIEx::GetChildNode(int i) const {
    return i >= 0 && i < int(m_children.size()) ? m_children[size_t(i)] : nullptr;
}

// Pre-order walk; children are pushed in reverse so the first child is popped first. Example: A
// with children B and C, B with child D, yields A, B, D, C.
void CTreeNodeUIEx::CollectBranch(std::vector<CTreeNodeUIEx*>& out) {
    // Iterative: folder trees from a crafted volume can be very deep.
    std::vector<CTreeNodeUIEx*> stack{this};
    while (!stack.empty()) {
        CTreeNodeUIEx* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (auto it = n->m_children.rbegin(); it != n->m_children.rend(); ++it) stack.push_back(*it);
    }
}

void CTreeNodeUIEx::AttachTo(CTreeViewUIEx* view, CTreeNodeUIEx* parent) {
    m_pTreeView = view;
    m_pParentNode = parent;
    UpdateIndent();
}

// Tree nodes become children; any other control joins the node's own row.
bool CTreeNodeUIEx::Add(CControlUI* pControl) {
    if (auto* node = static_cast<CTreeNodeUIEx*>(pControl ? pControl->GetInterface(L"TreeNode") : nullptr))
        return AddChildNode(node);
    return CListContainerElementUI::Add(pControl);
}

bool CTreeNodeUIEx::AddAt(CControlUI* pControl, int iIndex) {
    // For a tree node the index is ignored: it is always appended as the last child.
    if (pControl && pControl->GetInterface(L"TreeNode")) return Add(pControl);
    return CListContainerElementUI::AddAt(pControl, iIndex);
}

bool CTreeNodeUIEx::Remove(CControlUI* pControl) {
    if (auto* node = static_cast<CTreeNodeUIEx*>(pControl ? pControl->GetInterface(L"TreeNode") : nullptr))
        return RemoveChildNode(node);
    return CListContainerElementUI::Remove(pControl);
}

bool CTreeNodeUIEx::AddChildNode(CTreeNodeUIEx* node) {
    // Refuses null, the node itself, and a node that already has a parent.
    if (!node || node == this || node->m_pParentNode) return false;
    int row = -1;
    if (m_pTreeView) {
        // The branch's last row is at the end of its chain of last children.
        CTreeNodeUIEx* last = this;
        while (!last->m_children.empty()) last = last->m_children.back();
        // Example: if the parent's last descendant sits at row 7, the new branch starts at row 8.
        row = m_pTreeView->GetItemIndex(last) + 1;
    }
    m_children.push_back(node);
    node->m_pParentNode = this;
    node->UpdateIndent();
    // Rows are inserted only for a positive row; otherwise only the links are made.
    if (m_pTreeView && row > 0) {
        // On failure the child links are undone so the node can be added again.
        if (!m_pTreeView->InsertBranch(node, row)) {
            m_children.pop_back();
            node->m_pParentNode = nullptr;
            return false;
        }
    }
    return true;
}

// Inside a view the rows are handed to RemoveBranch; an unplaced child is deleted here.
bool CTreeNodeUIEx::RemoveChildNode(CTreeNodeUIEx* node) {
    auto it = std::find(m_children.begin(), m_children.end(), node);
    if (it == m_children.end()) return false;
    m_children.erase(it);
    node->m_pParentNode = nullptr;
    if (m_pTreeView) m_pTreeView->RemoveBranch(node);
    else delete node;
    return true;
}

// Takes the last child each time so each erase is at the vector's end.
void CTreeNodeUIEx::RemoveAllChildNodes() {
    while (!m_children.empty()) RemoveChildNode(m_children.back());
}

// Also cuts each child's back link, so a later AddChildNode accepts it again.
void CTreeNodeUIEx::ForgetBranchLinks() {
    for (CTreeNodeUIEx* child : m_children) child->m_pParentNode = nullptr;
    m_children.clear();
}

// Index 0 is this node itself and is skipped. A descendant shows only if every ancestor, including
// those above this node, is expanded; a grandchild under a collapsed child stays hidden when this
// node reopens.
void CTreeNodeUIEx::OnExpandChanged() {
    if (!m_pTreeView) return;
    std::vector<CTreeNodeUIEx*> branch;
    CollectBranch(branch);
    for (size_t i = 1; i < branch.size(); ++i) {
        CTreeNodeUIEx* n = branch[i];
        bool visible = true;
        for (CTreeNodeUIEx* p = n->m_pParentNode; p && visible; p = p->m_pParentNode) visible = p->IsExpanded();
        n->SetVisible(visible);
    }
}

void* CTreeViewUIEx::GetInterface(const std::wstring& name) {
    if (name == L"TreeView" || name == L"TreeViewEx") return this;
    return CListUI::GetInterface(name);
}

CTreeNodeUIEx* CTreeViewUIEx::GetRootNode(int i) const {
    return i >= 0 && i < int(m_roots.size()) ? m_roots[size_t(i)] : nullptr;
}

// Header controls go to the list; a node is taken only as a fresh root with no view and no parent,
// and its branch goes after every existing row.
bool CTreeViewUIEx::Add(CControlUI* pControl) {
    if (pControl && pControl->GetInterface(L"ListHeader")) return CListUI::Add(pControl);
    auto* node = static_cast<CTreeNodeUIEx*>(pControl ? pControl->GetInterface(L"TreeNode") : nullptr);
    if (!node || node->GetTreeView() || node->GetParentNode()) return false;
    if (!InsertBranch(node, GetCount())) return false;
    m_roots.push_back(node);
    return true;
}

// The index is ignored; roots are always appended.
bool CTreeViewUIEx::AddAt(CControlUI* pControl, int) { return Add(pControl); }

bool CTreeViewUIEx::Remove(CControlUI* pControl) {
    auto* node = static_cast<CTreeNodeUIEx*>(pControl ? pControl->GetInterface(L"TreeNode") : nullptr);
    // Only nodes of this view; child nodes are handed to their parent, which keeps its child list
    // in step.
    if (!node || node->GetTreeView() != this) return false;
    if (CTreeNodeUIEx* parent = node->GetParentNode()) return parent->RemoveChildNode(node);
    auto it = std::find(m_roots.begin(), m_roots.end(), node);
    if (it == m_roots.end()) return false;
    m_roots.erase(it);
    RemoveBranch(node);
    return true;
}

// Clearing links first leaves each node's destructor no children to delete.
void CTreeViewUIEx::RemoveAll() {
    // Every node is a row of the body; forget the links before they go.
    for (int i = 0; i < GetCount(); ++i)
        if (auto* n = static_cast<CTreeNodeUIEx*>(GetItemAt(i)->GetInterface(L"TreeNode"))) n->ForgetBranchLinks();
    m_roots.clear();
    CListUI::RemoveAll();
}

// Places the branch at rows row, row+1, … in display order, then sets descendants' visibility and
// finally the node's own from its ancestors' expanders. A failed AddAt stops the loop and returns
// false.
bool CTreeViewUIEx::InsertBranch(CTreeNodeUIEx* node, int row) {
    std::vector<CTreeNodeUIEx*> branch;
    node->CollectBranch(branch);
    for (size_t i = 0; i < branch.size(); ++i) {
        CTreeNodeUIEx* n = branch[i];
        n->AttachTo(this, n->GetParentNode());
        if (!m_pList->AddAt(n, row + int(i))) return false;
        n->SetOwner(this);
    }
    Renumber();
    node->OnExpandChanged();
    bool visible = true;
    for (CTreeNodeUIEx* p = node->GetParentNode(); p && visible; p = p->GetParentNode()) visible = p->IsExpanded();
    node->SetVisible(visible);
    return true;
}

// Links are dropped before rows go; removal goes through the list's own Remove, not this class's,
// so the node routing is not entered again.
void CTreeViewUIEx::RemoveBranch(CTreeNodeUIEx* node) {
    std::vector<CTreeNodeUIEx*> branch;
    node->CollectBranch(branch);
    for (CTreeNodeUIEx* n : branch) n->ForgetBranchLinks();
    for (CTreeNodeUIEx* n : branch) CListUI::Remove(n);
}

// Sets the whole branch downward first, then recomputes the ancestors from the new states.
void CTreeViewUIEx::SetItemCheckBox(bool bCheck, CTreeNodeUIEx* node) {
    if (!node) return;
    std::vector<CTreeNodeUIEx*> branch;
    node->CollectBranch(branch);
    for (CTreeNodeUIEx* n : branch) n->SetCheckState(bCheck ? kTreeChecked : kTreeUnchecked);
    UpdateAncestorChecks(node);
}

// Example: children checked and half-checked give a half-checked parent; the walk repeats upward
// to the root.
void CTreeViewUIEx::UpdateAncestorChecks(CTreeNodeUIEx* node) {
    for (CTreeNodeUIEx* p = node ? node->GetParentNode() : nullptr; p; p = p->GetParentNode()) {
        bool all = true, none = true;
        for (int i = 0; i < p->GetCountChild(); ++i) {
            int s = p->GetChildNode(i)->GetCheckState();
            all = all && s == kTreeChecked;
            none = none && s == kTreeUnchecked;
        }
        p->SetCheckState(all ? kTreeChecked : none ? kTreeUnchecked : kTreeHalfChecked);
    }
}

}  // namespace ui
