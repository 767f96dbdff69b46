// The basic controls: label, button, option and check box, edit, progress.
#pragma once
#include "ui/ui_control.h"

namespace ui {

// Used by the GetAttribute overrides to turn colours back into text.
std::wstring FormatColor(DWORD argb);

// Text-drawing base of the other controls: it holds colour, font, style flags and padding and
// draws the text inside the padded item rectangle.
class CLabelUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"LabelUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    void PaintText(HDC hDC) override;

    DWORD GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(DWORD c);
    int GetFont() const { return m_iFont; }
    void SetFont(int id);
    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(UINT style);
    RECT GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(RECT rc);

protected:
    HFONT ResolveFont() const;
    // Draws with the given colour, swapped for the disabled colour when the control is disabled
    // and that colour is nonzero.
    void PaintTextIn(HDC hDC, DWORD color);

    // A zero disabled colour means unset.
    DWORD m_dwTextColor = 0xFF000000, m_dwDisabledTextColor = 0;
    // Index passed to the manager's font table.
    int m_iFont = -1;
    // The align, valign, endellipsis and multiline attributes edit these DrawText-style flags bit
    // by bit.
    UINT m_uTextStyle = kDefaultTextStyle | DT_LEFT;
    // Inset on each side of the item rectangle, used for painted text and for the native edit
    // child.
    RECT m_rcTextPadding{};
};

// Label that tracks hover and press from mouse events and picks its background, image and text
// colour from that state.
class CButtonUI : public CLabelUI {
public:
    std::wstring GetClass() const override { return L"ButtonUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    void DoEvent(TEventUI& event) override;
    // Sends "click"; derived controls change their state only after it.
    bool Activate() override;
    void PaintBkColor(HDC hDC) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;
    bool IsHot() const { return m_bHot; }
    bool IsPushed() const { return m_bPushed; }

protected:
    // An empty image name lets the next image in the precedence order show for that state.
    std::wstring m_sNormalImage, m_sHotImage, m_sPushedImage, m_sDisabledImage, m_sFocusedImage;
    // A zero state colour falls back to the plain colour.
    DWORD m_dwHotBkColor = 0, m_dwPushedBkColor = 0, m_dwHotTextColor = 0, m_dwPushedTextColor = 0;
    // m_bCaptured marks a press that began inside the button; while it is set, m_bPushed follows
    // whether the pointer is inside.
    bool m_bHot = false, m_bPushed = false, m_bCaptured = false;
};

// Button with a selected state: grouped options act like radio buttons, ungrouped ones toggle on
// click.
class COptionUI : public CButtonUI {
public:
    std::wstring GetClass() const override { return L"OptionUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    bool Activate() override;
    void PaintBkColor(HDC hDC) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;

    bool IsSelected() const { return m_bSelected; }
    // Changing the state clears the half-selected look; "selectchanged" follows.
    virtual void Selected(bool bSelected, bool bTriggerEvent = true);
    const std::wstring& GetGroup() const { return m_sGroupName; }
    // Only stores the name; other members are cleared at the next selection.
    void SetGroup(const std::wstring& group) { m_sGroupName = group; }
    bool IsHalfSelected() const { return m_bHalfSelected; }
    // Half-selected is a third look, shown only while unselected and cleared by any call to
    // Selected.
    void SetHalfSelected(bool half);

protected:
    bool m_bSelected = false, m_bHalfSelected = false;
    // An empty group name makes the option an independent toggle.
    std::wstring m_sGroupName, m_sSelectedImage, m_sSelectedHotImage, m_sHalfSelectedImage;
    DWORD m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
};

// Option with its own class and interface names and check-box-named wrappers; the group scan in
// Selected includes it.
class CCheckBoxUI : public COptionUI {
public:
    std::wstring GetClass() const override { return L"CheckBoxUI"; }
    void* GetInterface(const std::wstring& name) override;
    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool bCheck, bool bTriggerEvent = true) { Selected(bCheck, bTriggerEvent); }
    bool GetHalfCheck() const { return IsHalfSelected(); }
    void SetHalfCheck(bool half) { SetHalfSelected(half); }
};

// Text entry. In a window it is a native EDIT child, so typing, selection and
// the clipboard behave as users expect; "textchanged" comes from EN_CHANGE and
// "return" from the Return key. Without a window it only keeps its text.
class CEditUI : public CLabelUI {
public:
    // Detaches the native child from this object, then destroys it.
    ~CEditUI() override;
    std::wstring GetClass() const override { return L"EditUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    std::wstring GetText() const override;
    void SetText(const std::wstring& text) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetEnabled(bool bEnable = true) override;
    void SetFocus() override;
    void PaintText(HDC hDC) override;

    bool IsPasswordMode() const { return m_bPasswordMode; }
    void SetPasswordMode(bool bPassword);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool bReadOnly);
    void SetMaxChar(UINT uMax);
    // Null until the control has been laid out in a window.
    HWND GetNativeWindow() const { return m_hEdit; }
    // Called by the paint manager for WM_COMMAND/EN_CHANGE of the child.
    void OnNativeChange();

private:
    void EnsureNative();
    void SyncNativeVisibility();
    static LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);

    // Native EDIT child owned by this control and created lazily by EnsureNative.
    HWND m_hEdit = nullptr;
    // Previous window procedure; EditProc forwards to it every message it does not handle.
    WNDPROC m_oldProc = nullptr;
    // m_bSettingText is true only while SetText writes to the child.
    bool m_bPasswordMode = false, m_bReadOnly = false, m_bMultiLine = false, m_bSettingText = false;
    // Limit for single-line edits, applied when the child is created and by SetMaxChar.
    UINT m_uMaxChar = 255;
    wchar_t m_cPasswordChar = L'*';
};

// Label drawn as a bar whose filled length is the value's fraction of the min-to-max range.
class CProgressUI : public CLabelUI {
public:
    std::wstring GetClass() const override { return L"ProgressUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    std::wstring GetAttribute(const std::wstring& name) const override;
    // The bar is drawn in two stages that derived controls replace one by one.
    void PaintStatusImage(HDC hDC) override;
    virtual void PaintForeColor(HDC hDC);
    virtual void PaintForeImage(HDC hDC);

    int GetMinValue() const { return m_nMin; }
    void SetMinValue(int n);
    int GetMaxValue() const { return m_nMax; }
    void SetMaxValue(int n);
    int GetValue() const { return m_nValue; }
    void SetValue(int n);
    bool IsHorizontal() const { return m_bHorizontal; }

protected:
    // Filled part of the item rectangle for the current value.
    RECT ForeRect() const;
    // SetValue keeps m_nValue within the range.
    int m_nMin = 0, m_nMax = 100, m_nValue = 0;
    // Horizontal bars fill from the left, vertical ones from the bottom.
    bool m_bHorizontal = true;
    std::wstring m_sForeImage;
};

}  // namespace ui
