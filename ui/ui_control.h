// The windowless control: position, looks, text and the paint stages that
// derived controls override one by one.
#pragma once
#include "ui/ui_base.h"

namespace ui {

// Flags of CControlUI::FindControl.
constexpr UINT UIFIND_ALL = 0;
constexpr UINT UIFIND_VISIBLE = 1;
constexpr UINT UIFIND_HITTEST = 2;
constexpr UINT UIFIND_ME_FIRST = 4;
constexpr UINT UIFIND_ENABLED = 8;

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, void*);

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();

    virtual std::wstring GetClass() const { return L"ControlUI"; }
    virtual void* GetInterface(const std::wstring& name);

    const std::wstring& GetName() const { return m_sName; }
    void SetName(const std::wstring& name);
    virtual std::wstring GetText() const { return m_sText; }
    virtual void SetText(const std::wstring& text);
    std::wstring GetToolTip() const { return m_sToolTip; }
    void SetToolTip(const std::wstring& tip) { m_sToolTip = tip; }
    UINT_PTR GetTag() const { return m_uTag; }
    void SetTag(UINT_PTR tag) { m_uTag = tag; }
    const std::wstring& GetUserData() const { return m_sUserData; }
    void SetUserData(const std::wstring& data) { m_sUserData = data; }

    // Position and size. A float control sits at its fixed x,y within the parent.
    virtual const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
    int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
    RECT GetPadding() const { return m_rcPadding; }
    void SetPadding(RECT rc);
    SIZE GetFixedXY() const { return m_ptFixedXY; }
    void SetFixedXY(SIZE xy);
    int GetFixedWidth() const { return m_cxyFixed.cx; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cxyFixed.cy; }
    void SetFixedHeight(int cy);
    int GetMinWidth() const { return m_cxyMin.cx; }
    int GetMaxWidth() const { return m_cxyMax.cx; }
    int GetMinHeight() const { return m_cxyMin.cy; }
    int GetMaxHeight() const { return m_cxyMax.cy; }
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool f);
    virtual SIZE EstimateSize(SIZE szAvailable);

    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    virtual void SetVisible(bool bVisible = true);
    virtual void SetInternVisible(bool bVisible = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool bEnable = true);
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool b) { m_bMouseEnabled = b; }
    virtual bool IsFocused() const { return m_bFocused; }
    virtual void SetFocus();

    // Looks.
    DWORD GetBkColor() const { return m_dwBackColor; }
    void SetBkColor(DWORD c);
    DWORD GetForeColor() const { return m_dwForeColor; }
    void SetForeColor(DWORD c);
    DWORD GetBorderColor() const { return m_dwBorderColor; }
    void SetBorderColor(DWORD c);
    int GetBorderSize() const { return m_nBorderSize; }
    void SetBorderSize(int n);
    SIZE GetBorderRound() const { return m_cxyBorderRound; }
    void SetBorderRound(SIZE cxy);
    const std::wstring& GetBkImage() const { return m_sBkImage; }
    void SetBkImage(const std::wstring& image);

    // Attributes as the skins and the program write them.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
    void ApplyAttributeList(const std::wstring& list);
    // Reads back an attribute for the test driver and for callers that keep
    // state in the skin (empty when the control has no such attribute).
    virtual std::wstring GetAttribute(const std::wstring& name) const;

    // Tree.
    CPaintManagerUI* GetManager() const { return m_pManager; }
    CControlUI* GetParent() const { return m_pParent; }
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
    virtual CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags);
    virtual void Init();
    virtual void DoInit() {}

    // Painting: DoPaint calls the stages in this order; each is overridable.
    virtual void DoPaint(HDC hDC, const RECT& rcPaint);
    virtual void PaintBkColor(HDC hDC);
    virtual void PaintBkImage(HDC hDC);
    virtual void PaintStatusImage(HDC hDC);
    virtual void PaintText(HDC hDC);
    virtual void PaintBorder(HDC hDC);
    void Invalidate();
    void NeedUpdate();
    void NeedParentUpdate();

    // Input.
    virtual void DoEvent(TEventUI& event);
    virtual bool Activate();

    // Draws an image attribute value into a rectangle; false when it cannot be loaded.
    bool DrawImage(HDC hDC, const std::wstring& image, const RECT* dest = nullptr);

protected:
    friend class CPaintManagerUI;
    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::wstring m_sName, m_sText, m_sToolTip, m_sUserData, m_sBkImage;
    UINT_PTR m_uTag = 0;
    RECT m_rcItem{}, m_rcPadding{};
    SIZE m_ptFixedXY{}, m_cxyFixed{}, m_cxyMin{}, m_cxyMax{9999, 9999};
    bool m_bFloat = false, m_bVisible = true, m_bInternVisible = true, m_bEnabled = true;
    bool m_bMouseEnabled = true, m_bFocused = false, m_bUpdateNeeded = true;
    bool m_bNameCounted = false;  // counted in its manager's name census
    DWORD m_dwBackColor = 0, m_dwForeColor = 0, m_dwBorderColor = 0;
    int m_nBorderSize = 0;
    SIZE m_cxyBorderRound{};
};

}  // namespace ui
