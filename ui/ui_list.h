// The list: a header of column items above a scrolling body of row elements.
// Selection is by element index; "itemclick" precedes "itemselect".
#pragma once
#include "ui/ui_container.h"
#include "ui/ui_controls.h"

namespace ui {

class CListUI;

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    std::wstring GetClass() const override { return L"ListHeaderUI"; }
    void* GetInterface(const std::wstring& name) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    // A header without columns or height (a tree's) takes no room at all.
    bool IsVisible() const override {
        return CHorizontalLayoutUI::IsVisible() && (!m_items.empty() || m_cxyFixed.cy > 0);
    }
};

// A column title; a click sends "headerclick". Controls the skin puts inside
// it (the sort buttons) sit in a row at its right end, above the title.
class CListHeaderItemUI : public CButtonUI {
public:
    CListHeaderItemUI();
    ~CListHeaderItemUI() override;
    std::wstring GetClass() const override { return L"ListHeaderItemUI"; }
    // "IContainer" is the row of inner controls, so the skin builder adds them there.
    void* GetInterface(const std::wstring& name) override;
    bool Activate() override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;

private:
    CHorizontalLayoutUI* m_pParts;
};

class CListBodyUI : public CVerticalLayoutUI {
public:
    explicit CListBodyUI(CListUI* pOwner) : m_pOwner(pOwner) {}
    std::wstring GetClass() const override { return L"ListBodyUI"; }
    CListUI* GetOwner() const { return m_pOwner; }
    void DoEvent(TEventUI& event) override;

protected:
    CListUI* m_pOwner;
};

// A row of a list. When the list has a header, the row's children are its
// cells: child i is laid out under header column i (the columns' x and width,
// the child's own padding inside), so header and rows share one width table.
// Without a header (a tree's rows) it is a horizontal layout.
class CListContainerElementUI : public CHorizontalLayoutUI {
public:
    std::wstring GetClass() const override { return L"ListContainerElementUI"; }
    void* GetInterface(const std::wstring& name) override;
    int GetIndex() const { return m_iIndex; }
    void SetIndex(int i) { m_iIndex = i; }
    CListUI* GetOwner() const { return m_pOwner; }
    void SetOwner(CListUI* owner) { m_pOwner = owner; }
    bool IsSelected() const { return m_bSelected; }
    // Marks the element; with bTriggerEvent the owner selects it (and notifies).
    virtual bool Select(bool bSelect = true, bool bTriggerEvent = true);
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(HDC hDC) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;

protected:
    int m_iIndex = -1;
    CListUI* m_pOwner = nullptr;
    bool m_bSelected = false, m_bHot = false;
};

class CListUI : public CVerticalLayoutUI {
public:
    CListUI();
    std::wstring GetClass() const override { return L"ListUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;

    CListHeaderUI* GetHeader() const { return m_pHeader; }
    CListBodyUI* GetList() const { return m_pList; }
    // Replaces the body (a list of the program's own kind brings its own).
    void SetListBody(CListBodyUI* pBody);

    // Rows live in the body; a ListHeader added here becomes the header.
    CControlUI* GetItemAt(int iIndex) const override;
    int GetItemIndex(CControlUI* pControl) const override;
    bool SetItemIndex(CControlUI* pControl, int iIndex) override;
    int GetCount() const override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;
    void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false) override;
    SIZE GetScrollPos() const override;
    SIZE GetScrollRange() const override;
    void SetScrollPos(SIZE szPos) override;
    void DoEvent(TEventUI& event) override;

    bool IsMultiSelect() const { return m_bMultiSelect; }
    void SetMultiSelect(bool b) { m_bMultiSelect = b; }
    int GetCurSel() const { return m_iCurSel; }
    virtual bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
    virtual bool SelectMultiItem(int iIndex, bool bTakeFocus = false);
    virtual void SelectAllItems();
    virtual void UnSelectAllItems();
    virtual bool UnSelectItem(int iIndex);
    std::vector<int> GetSelectedItems() const;
    void EnsureVisible(int iIndex);
    // The header's columns as last laid out (its shown items, at most 32);
    // empty when the header is hidden or has no items.
    std::vector<RECT> GetColumnRects() const;

    DWORD GetSelectedItemBkColor() const { return m_dwSelectedBkColor; }
    DWORD GetHotItemBkColor() const { return m_dwHotBkColor; }

protected:
    void Renumber();
    CListHeaderUI* m_pHeader = nullptr;
    CListBodyUI* m_pList = nullptr;
    int m_iCurSel = -1;
    bool m_bMultiSelect = false;
    DWORD m_dwSelectedBkColor = 0xFFE5F0FF, m_dwHotBkColor = 0xFFF2F7FF;
};

}  // namespace ui

namespace ui {

// A drop-down choice: its items are labels (tag ListLabelElement); a click
// opens the list as a native popup menu; "itemselect" follows a new choice.
class CComboUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"ComboUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetText() const override;
    int GetCurSel() const { return m_iCurSel; }
    bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
    CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void DoEvent(TEventUI& event) override;

private:
    int m_iCurSel = -1;
    DWORD m_dwTextColor = 0xFF333333;
    RECT m_rcTextPadding{6, 0, 20, 0};
    int m_iFont = -1;
};

}  // namespace ui
