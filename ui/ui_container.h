// Containers and layouts. A plain container gives every child its whole
// area (or the child's fixed x,y and size when it floats); the layouts stack
// children, and the tile layout sets them in columns.
#pragma once
#include <vector>

#include "ui/ui_control.h"

namespace ui {

class CScrollBarUI;

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    std::wstring GetClass() const override { return L"ContainerUI"; }
    void* GetInterface(const std::wstring& name) override;

    virtual CControlUI* GetItemAt(int iIndex) const;
    virtual int GetItemIndex(CControlUI* pControl) const;
    virtual bool SetItemIndex(CControlUI* pControl, int iIndex);
    virtual int GetCount() const { return static_cast<int>(m_items.size()); }
    virtual bool Add(CControlUI* pControl);
    virtual bool AddAt(CControlUI* pControl, int iIndex);
    // Remove* destroy the removed controls (after the current message when the
    // container is in a window, so a handler may remove its own sender).
    virtual bool Remove(CControlUI* pControl);
    virtual bool RemoveAt(int iIndex);
    virtual void RemoveAll();
    // Takes a control out without destroying it.
    CControlUI* Detach(CControlUI* pControl);

    RECT GetInset() const { return m_rcInset; }
    void SetInset(RECT rc);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int n);

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void DoEvent(TEventUI& event) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;

    // Scrolling: the position is an offset into content of the required size.
    virtual SIZE GetScrollPos() const;
    virtual SIZE GetScrollRange() const;
    virtual void SetScrollPos(SIZE szPos);
    virtual void LineUp();
    virtual void LineDown();
    virtual void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
    virtual CScrollBarUI* GetVerticalScrollBar() const { return m_pVerticalScrollBar; }
    int GetScrollStepSize() const { return m_nScrollStepSize; }

protected:
    // Lays the scroll bar out and sets its range for content of the given height.
    virtual void ProcessScrollBar(RECT rc, int cxRequired, int cyRequired);
    // Position among this container's own children (not virtual, unlike
    // GetItemIndex, which a list answers for its body).
    int IndexOf(CControlUI* pControl) const;
    // The area left for children after inset and scroll bar.
    RECT ContentRect(const RECT& rc) const;
    void SetFloatPos(CControlUI* pControl, const RECT& rcParent);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset{};
    int m_iChildPadding = 0;
    int m_nScrollStepSize = 0;
    CScrollBarUI* m_pVerticalScrollBar = nullptr;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CTileLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"TileLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    int GetColumns() const { return m_nColumns; }
    void SetColumns(int n);
    SIZE GetItemSize() const { return m_szItem; }
    void SetItemSize(SIZE sz);

protected:
    int m_nColumns = 1;
    SIZE m_szItem{};
};

class CScrollBarUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"ScrollBarUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetOwner(CContainerUI* owner) { m_pOwner = owner; }
    int GetScrollRange() const { return m_nRange; }
    void SetScrollRange(int nRange);
    int GetScrollPos() const { return m_nScrollPos; }
    void SetScrollPos(int nPos);
    int GetLineSize() const { return m_nLineSize; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(HDC hDC) override;
    void PaintStatusImage(HDC hDC) override;
    RECT GetThumbRect() const;

private:
    CContainerUI* m_pOwner = nullptr;
    int m_nRange = 0, m_nScrollPos = 0, m_nLineSize = 8;
    DWORD m_dwThumbColor = 0xFFC9CDD4;
    bool m_bDragging = false;
    POINT m_ptDrag{};
    int m_nDragPos = 0;
};

}  // namespace ui
