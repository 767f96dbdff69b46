/*
 * Implements the label, button, option/check box, edit and progress controls. Each one extends the
 * control above it, and its GetInterface, SetAttribute and GetAttribute hand any name they don't
 * handle to the base. Setters store the value and call Invalidate so the next paint shows it.
 * Painting runs in background, status-image and text stages that derived controls override; each
 * stage picks colours and images from the hot, pushed, selected and enabled flags, where a zero
 * colour or an empty image name means unset. Button mouse events drive the pushed and hot flags
 * and end in Activate, which sends "click" before an option changes its selection. The edit
 * control wraps a native EDIT child created on first layout and copies position, visibility,
 * enablement and focus onto it.
 */
#include "ui/ui_controls.h"

#include <algorithm>
#include <cwchar>

#include "ui/ui_manager.h"
#include "ui/ui_render.h"

namespace ui {

// Renders an ARGB value as "0x" plus eight uppercase hex digits, e.g. 0xFF000000 becomes
// "0xFF000000"; those 10 characters and the terminator fit the 16-wide buffer.
std::wstring FormatColor(DWORD argb) {
    wchar_t buf[16];
    swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(argb));
    return buf;
}

// ---- label

void* CLabelUI::GetInterface(const std::wstring& name) {
    // Each control answers its own interface name with itself and defers the rest to its base, so
    // a button also answers "Label" and a check box also answers "Option".
    if (name == L"Label") return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextColor(DWORD c) { m_dwTextColor = c; Invalidate(); }
void CLabelUI::SetFont(int id) { m_iFont = id; Invalidate(); }
// DT_NOPREFIX is ORed in on every call, so an ampersand in the text is drawn as itself rather than
// underlining the next character.
void CLabelUI::SetTextStyle(UINT style) { m_uTextStyle = style | DT_NOPREFIX; Invalidate(); }
void CLabelUI::SetTextPadding(RECT rc) { m_rcTextPadding = rc; Invalidate(); }

void CLabelUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    // Colour attributes change only when ParseColor succeeds, so an unparsable value keeps the
    // previous colour.
    if (n == L"textcolor") { if (ParseColor(v, color)) SetTextColor(color); }
    else if (n == L"disabledtextcolor") { if (ParseColor(v, color)) m_dwDisabledTextColor = color; }
    else if (n == L"font") SetFont(ParseInt(v));
    else if (n == L"textpadding") SetTextPadding(ParseRect(v));
    else if (n == L"align") {
        // All three horizontal flags are cleared first so exactly one ends up set; "center" wins
        // over "right" when a value contains both, and any other value gives DT_LEFT.
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        m_uTextStyle |= v.find(L"center") != std::wstring::npos ? DT_CENTER
                      : v.find(L"right") != std::wstring::npos ? DT_RIGHT : DT_LEFT;
        Invalidate();
    } else if (n == L"valign") {
        // The same scheme applies vertically: "top" wins over "bottom", and any other value gives
        // DT_VCENTER.
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        m_uTextStyle |= v.find(L"top") != std::wstring::npos ? DT_TOP
                      : v.find(L"bottom") != std::wstring::npos ? DT_BOTTOM : DT_VCENTER;
        Invalidate();
    } else if (n == L"endellipsis") {
        if (ParseBool(v)) m_uTextStyle |= DT_END_ELLIPSIS; else m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (n == L"multiline" || n == L"wordbreak") {
        // DT_SINGLELINE and DT_WORDBREAK are switched together, so the style never asks for
        // single-line and word-wrapped text at once.
        if (ParseBool(v)) { m_uTextStyle &= ~DT_SINGLELINE; m_uTextStyle |= DT_WORDBREAK; }
        else { m_uTextStyle |= DT_SINGLELINE; m_uTextStyle &= ~DT_WORDBREAK; }
    } else CControlUI::SetAttribute(n, v);
}

std::wstring CLabelUI::GetAttribute(const std::wstring& n) const {
    // Only the text colour and the font read back here; other names go to the base getter.
    if (n == L"textcolor") return FormatColor(m_dwTextColor);
    if (n == L"font") return std::to_wstring(m_iFont);
    return CControlUI::GetAttribute(n);
}

// Without a manager there is no font table to look in, so null is returned.
HFONT CLabelUI::ResolveFont() const { return m_pManager ? m_pManager->GetFont(m_iFont) : nullptr; }

void CLabelUI::PaintTextIn(HDC hDC, DWORD color) {
    // The text area is the item rectangle shrunk by the padding on each side, e.g. item
    // (0,0,100,30) with padding (4,2,4,2) gives (4,2,96,28).
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    // A zero disabled colour means none was set, so a disabled label keeps the colour it was
    // given.
    if (!IsEnabled() && m_dwDisabledTextColor) color = m_dwDisabledTextColor;
    DrawTextPlain(hDC, GetText(), rc, color, ResolveFont(), m_uTextStyle);
}

void CLabelUI::PaintText(HDC hDC) { PaintTextIn(hDC, m_dwTextColor); }

// ---- button

void* CButtonUI::GetInterface(const std::wstring& name) {
    if (name == L"Button") return this;
    return CLabelUI::GetInterface(name);
}

void CButtonUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    if (n == L"normalimage") m_sNormalImage = v;
    else if (n == L"hotimage") m_sHotImage = v;
    else if (n == L"pushedimage") m_sPushedImage = v;
    else if (n == L"disabledimage") m_sDisabledImage = v;
    else if (n == L"focusedimage") m_sFocusedImage = v;
    else if (n == L"hotbkcolor") { if (ParseColor(v, color)) m_dwHotBkColor = color; }
    else if (n == L"pushedbkcolor") { if (ParseColor(v, color)) m_dwPushedBkColor = color; }
    else if (n == L"hottextcolor") { if (ParseColor(v, color)) m_dwHotTextColor = color; }
    else if (n == L"pushedtextcolor") { if (ParseColor(v, color)) m_dwPushedTextColor = color; }
    else { CLabelUI::SetAttribute(n, v); return; }
    // Reached only for the button's own attributes; names passed to the label return early and
    // leave repainting to it.
    Invalidate();
}

std::wstring CButtonUI::GetAttribute(const std::wstring& n) const {
    if (n == L"normalimage") return m_sNormalImage;
    if (n == L"hotimage") return m_sHotImage;
    if (n == L"pushedimage") return m_sPushedImage;
    if (n == L"bkcolor") return FormatColor(m_dwBackColor);
    if (n == L"hotbkcolor") return FormatColor(m_dwHotBkColor);
    if (n == L"pushedbkcolor") return FormatColor(m_dwPushedBkColor);
    return CLabelUI::GetAttribute(n);
}

// Mouse handling keeps a small capture state. A press inside an enabled button sets pushed and
// captured. While captured, moving out clears pushed and moving back sets it again. Release ends
// the capture and activates only if the pointer is still inside. For example, pressing inside,
// dragging out and releasing outside repaints twice and sends no click.
void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    // A double click counts as a fresh press, so the second click of a pair still ends in
    // Activate.
    case UIEVENT_DBLCLICK:
        if (PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
            m_bPushed = m_bCaptured = true;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        if (m_bCaptured) {
            bool inside = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
            if (inside != m_bPushed) { m_bPushed = inside; Invalidate(); }
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_bCaptured) {
            m_bCaptured = m_bPushed = false;
            Invalidate();
            if (PtInRect(&m_rcItem, event.ptMouse)) Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        // A disabled button is not marked hot, while leaving always clears the flag so no stale
        // hot look remains.
        if (IsEnabled()) { m_bHot = true; Invalidate(); }
        return;
    case UIEVENT_MOUSELEAVE:
        m_bHot = false;
        Invalidate();
        return;
    default:
        // All other events go to the label's handler.
        CLabelUI::DoEvent(event);
    }
}

bool CButtonUI::Activate() {
    // When the base refuses activation, no "click" is sent and derived controls get false and
    // leave their state alone.
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, L"click");
    return true;
}

void CButtonUI::PaintBkColor(HDC hDC) {
    DWORD color = m_dwBackColor;
    if (IsEnabled()) {
        // State colours apply only while enabled. Pushed takes precedence over hot, and a zero
        // state colour falls back to the plain background.
        if (m_bPushed && m_dwPushedBkColor) color = m_dwPushedBkColor;
        else if (m_bHot && m_dwHotBkColor) color = m_dwHotBkColor;
    }
    FillRectArgb(hDC, m_rcItem, color, m_cxyBorderRound);
}

void CButtonUI::PaintStatusImage(HDC hDC) {
    // Image precedence is disabled, pushed, hot, focused, then normal, and each is skipped when
    // its name is empty; nothing is drawn when the chosen name is empty.
    const std::wstring* image = &m_sNormalImage;
    if (!IsEnabled() && !m_sDisabledImage.empty()) image = &m_sDisabledImage;
    else if (m_bPushed && !m_sPushedImage.empty()) image = &m_sPushedImage;
    else if (m_bHot && !m_sHotImage.empty()) image = &m_sHotImage;
    else if (m_bFocused && !m_sFocusedImage.empty()) image = &m_sFocusedImage;
    if (!image->empty()) DrawImage(hDC, *image);
}

void CButtonUI::PaintText(HDC hDC) {
    DWORD color = m_dwTextColor;
    // Pushed beats hot here too, with no check of enablement; PaintTextIn still swaps in the
    // disabled colour when the control is disabled and that colour is set.
    if (m_bPushed && m_dwPushedTextColor) color = m_dwPushedTextColor;
    else if (m_bHot && m_dwHotTextColor) color = m_dwHotTextColor;
    PaintTextIn(hDC, color);
}

// ---- option and check box

void* COptionUI::GetInterface(const std::wstring& name) {
    if (name == L"Option") return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    if (n == L"group") m_sGroupName = v;
    else if (n == L"selected") Selected(ParseBool(v), false);
    else if (n == L"selectedimage") m_sSelectedImage = v;
    else if (n == L"selectedhotimage") m_sSelectedHotImage = v;
    else if (n == L"halfselectedimage") m_sHalfSelectedImage = v;
    else if (n == L"selectedbkcolor") { if (ParseColor(v, color)) m_dwSelectedBkColor = color; }
    else if (n == L"selectedtextcolor") { if (ParseColor(v, color)) m_dwSelectedTextColor = color; }
    else { CButtonUI::SetAttribute(n, v); return; }
    Invalidate();
}

std::wstring COptionUI::GetAttribute(const std::wstring& n) const {
    if (n == L"selected") return m_bSelected ? L"true" : L"false";
    if (n == L"selectedimage") return m_sSelectedImage;
    if (n == L"halfselected") return m_bHalfSelected ? L"true" : L"false";
    return CButtonUI::GetAttribute(n);
}

bool COptionUI::Activate() {
    // Handlers of "click" read the state the box had when it was clicked.
    if (!CButtonUI::Activate()) return false;
    // A grouped option only ever selects itself on click, so clicking an already selected one
    // leaves it selected; an ungrouped option toggles.
    if (!m_sGroupName.empty()) Selected(true);
    else Selected(!m_bSelected);
    return true;
}

void COptionUI::SetHalfSelected(bool half) {
    // Skips the repaint when the value doesn't change.
    if (m_bHalfSelected == half) return;
    m_bHalfSelected = half;
    Invalidate();
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    m_bHalfSelected = false;
    // Setting the current state again still drops the half-selected look and repaints, but sends
    // no "selectchanged".
    if (m_bSelected == bSelected) { Invalidate(); return; }
    m_bSelected = bSelected;
    // Only a selection clears the group, so the recursive Selected(false) calls below never scan
    // again.
    if (m_bSelected && !m_sGroupName.empty() && m_pManager) {
        // Only controls whose class name is "OptionUI" or "CheckBoxUI" are scanned. Each is
        // reached through its "Option" interface and deselected if it is another selected member
        // of the same group. When events are on, the deselected controls send their own
        // "selectchanged" before this one does.
        for (const wchar_t* cls : {L"OptionUI", L"CheckBoxUI"}) {
            for (CControlUI* c : m_pManager->FindSubControlsByClass(nullptr, cls)) {
                auto* other = static_cast<COptionUI*>(c->GetInterface(L"Option"));
                if (other && other != this && other->m_bSelected && other->m_sGroupName == m_sGroupName)
                    other->Selected(false, bTriggerEvent);
            }
        }
    }
    Invalidate();
    if (bTriggerEvent && m_pManager) m_pManager->SendNotify(this, L"selectchanged");
}

void COptionUI::PaintBkColor(HDC hDC) {
    // A nonzero selected background overrides the button's normal, hot and pushed colours.
    if (m_bSelected && m_dwSelectedBkColor) FillRectArgb(hDC, m_rcItem, m_dwSelectedBkColor, m_cxyBorderRound);
    else CButtonUI::PaintBkColor(hDC);
}

void COptionUI::PaintStatusImage(HDC hDC) {
    // When selected, the selected-hot image is used while hot, otherwise the selected image. If
    // neither is set, or the option is unselected and not half-selected with an image, the
    // button's choice applies.
    if (m_bSelected) {
        if (m_bHot && !m_sSelectedHotImage.empty()) { DrawImage(hDC, m_sSelectedHotImage); return; }
        if (!m_sSelectedImage.empty()) { DrawImage(hDC, m_sSelectedImage); return; }
    } else if (m_bHalfSelected && !m_sHalfSelectedImage.empty()) {
        DrawImage(hDC, m_sHalfSelectedImage);
        return;
    }
    CButtonUI::PaintStatusImage(hDC);
}

void COptionUI::PaintText(HDC hDC) {
    // A nonzero selected text colour replaces the pushed and hot colours; PaintTextIn still
    // applies the disabled colour.
    if (m_bSelected && m_dwSelectedTextColor) PaintTextIn(hDC, m_dwSelectedTextColor);
    else CButtonUI::PaintText(hDC);
}

void* CCheckBoxUI::GetInterface(const std::wstring& name) {
    if (name == L"CheckBox") return this;
    return COptionUI::GetInterface(name);
}

// ---- edit

CEditUI::~CEditUI() {
    // The userdata is cleared before DestroyWindow, so messages the child gets while being
    // destroyed find no owner in EditProc and go to DefWindowProcW instead of reaching this
    // object.
    if (m_hEdit) {
        SetWindowLongPtrW(m_hEdit, GWLP_USERDATA, 0);
        DestroyWindow(m_hEdit);
    }
}

void* CEditUI::GetInterface(const std::wstring& name) {
    if (name == L"Edit") return this;
    return CLabelUI::GetInterface(name);
}

void CEditUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    if (n == L"password") SetPasswordMode(ParseBool(v));
    else if (n == L"readonly") SetReadOnly(ParseBool(v));
    else if (n == L"maxchar") SetMaxChar(UINT(std::max(0, ParseInt(v))));
    else if (n == L"multiline") m_bMultiLine = ParseBool(v);
    else if (n == L"passwordchar" && !v.empty()) m_cPasswordChar = v[0];
    else CLabelUI::SetAttribute(n, v);
}

std::wstring CEditUI::GetAttribute(const std::wstring& n) const {
    if (n == L"password") return m_bPasswordMode ? L"true" : L"false";
    if (n == L"readonly") return m_bReadOnly ? L"true" : L"false";
    return CLabelUI::GetAttribute(n);
}

std::wstring CEditUI::GetText() const {
    // Without a native child the stored text is the text. With one, the window is the source,
    // since typing changes it without touching m_sText until OnNativeChange runs.
    if (!m_hEdit) return m_sText;
    int len = GetWindowTextLengthW(m_hEdit);
    // The buffer leaves room for the terminator GetWindowTextW writes and is then cut to the count
    // actually copied; "abc" gives a 4-wide buffer, 3 copied, length 3.
    std::wstring text(size_t(len) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(m_hEdit, text.data(), len + 1)));
    return text;
}

void CEditUI::SetText(const std::wstring& text) {
    m_sText = text;
    if (m_hEdit) {
        // While this flag is set, any change notification raised by SetWindowTextW returns early
        // in OnNativeChange, so a programmatic change sends no "textchanged".
        m_bSettingText = true;
        SetWindowTextW(m_hEdit, text.c_str());
        m_bSettingText = false;
    }
    Invalidate();
}

void CEditUI::SetPasswordMode(bool bPassword) {
    m_bPasswordMode = bPassword;
    if (m_hEdit) {
        // A zero character turns masking off; otherwise m_cPasswordChar is shown for each
        // character.
        SendMessageW(m_hEdit, EM_SETPASSWORDCHAR, bPassword ? WPARAM(m_cPasswordChar) : 0, 0);
        InvalidateRect(m_hEdit, nullptr, TRUE);
    }
}

void CEditUI::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    if (m_hEdit) SendMessageW(m_hEdit, EM_SETREADONLY, bReadOnly, 0);
}

void CEditUI::SetMaxChar(UINT uMax) {
    m_uMaxChar = uMax;
    if (m_hEdit) SendMessageW(m_hEdit, EM_LIMITTEXT, uMax, 0);
}

void CEditUI::EnsureNative() {
    // Creation needs a manager with a paint window to act as parent; until then the control only
    // keeps its text. Once the child exists, further calls do nothing.
    if (m_hEdit || !m_pManager || !m_pManager->GetPaintWindow()) return;
    DWORD style = WS_CHILD | ES_AUTOHSCROLL;
    // Multi-line replaces the single-line style entirely, trading horizontal for vertical
    // auto-scrolling.
    if (m_bMultiLine) style = WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL;
    if (m_bPasswordMode) style |= ES_PASSWORD;
    if (m_bReadOnly) style |= ES_READONLY;
    if (!IsEnabled()) style |= WS_DISABLED;
    // The child is created without WS_VISIBLE and with zero size; SetPos places it and
    // SyncNativeVisibility shows it.
    m_hEdit = CreateWindowExW(0, L"EDIT", m_sText.c_str(), style, 0, 0, 0, 0, m_pManager->GetPaintWindow(),
                              nullptr, CPaintManagerUI::GetInstance(), nullptr);
    if (!m_hEdit) return;
    SendMessageW(m_hEdit, WM_SETFONT, WPARAM(ResolveFont()), FALSE);
    // Multi-line edits pass 0, so m_uMaxChar does not limit them and the native control's own
    // maximum applies.
    SendMessageW(m_hEdit, EM_LIMITTEXT, m_bMultiLine ? 0 : m_uMaxChar, 0);
    if (m_bPasswordMode) SendMessageW(m_hEdit, EM_SETPASSWORDCHAR, WPARAM(m_cPasswordChar), 0);
    // The owner pointer is stored before the window procedure is replaced, so the first message
    // EditProc receives can already find it.
    SetWindowLongPtrW(m_hEdit, GWLP_USERDATA, LONG_PTR(this));
    m_oldProc = WNDPROC(SetWindowLongPtrW(m_hEdit, GWLP_WNDPROC, LONG_PTR(&CEditUI::EditProc)));
}

LRESULT CALLBACK CEditUI::EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CEditUI*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    WNDPROC old = self->m_oldProc;
    // In a single-line edit, Return becomes a "return" notification and is kept from the native
    // control; in a multi-line edit it passes through and inserts a line break.
    if (msg == WM_KEYDOWN && wParam == VK_RETURN && !self->m_bMultiLine) {
        if (self->m_pManager) self->m_pManager->SendNotify(self, L"return");
        return 0;
    }
    if (msg == WM_CHAR && wParam == L'\r' && !self->m_bMultiLine) return 0;  // no beep
    return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

void CEditUI::OnNativeChange() {
    // Changes made by SetText are ignored. User edits refresh the stored text before "textchanged"
    // goes out.
    if (m_bSettingText) return;
    m_sText = GetText();
    if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
}

void CEditUI::SyncNativeVisibility() {
    // The child is shown only when it has a non-empty area; SW_SHOWNA shows it without activating
    // it, so focus stays where it was.
    if (m_hEdit) ShowWindow(m_hEdit, IsVisible() && GetWidth() > 0 && GetHeight() > 0 ? SW_SHOWNA : SW_HIDE);
}

void CEditUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The base call runs first so the item rectangle is current before the child is created and
    // placed, and before its visibility is decided from GetWidth and GetHeight.
    CLabelUI::SetPos(rc, bNeedInvalidate);
    EnsureNative();
    if (m_hEdit) {
        RECT r{rc.left + m_rcTextPadding.left, rc.top + m_rcTextPadding.top, rc.right - m_rcTextPadding.right,
               rc.bottom - m_rcTextPadding.bottom};
        if (!m_bMultiLine) {
            // Centre a single line vertically, as the skins' labels are.
            TEXTMETRICW tm{};
            // The font is measured through the child's own DC with the control's font selected,
            // and the previous object is restored before the DC is released.
            HDC dc = GetDC(m_hEdit);
            HGDIOBJ old = SelectObject(dc, ResolveFont());
            GetTextMetricsW(dc, &tm);
            SelectObject(dc, old);
            ReleaseDC(m_hEdit, dc);
            // For example, a 30-pixel-tall text area with a font 16 pixels high gives a line
            // height of 18, so top moves down by 6 and the child is 18 tall. An area no taller
            // than the line keeps its full height.
            int lineHeight = tm.tmHeight + 2;
            if (r.bottom - r.top > lineHeight) {
                r.top += (r.bottom - r.top - lineHeight) / 2;
                r.bottom = r.top + lineHeight;
            }
        }
        // Width and height are clamped to zero for when the padding exceeds the item size.
        MoveWindow(m_hEdit, r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top), TRUE);
    }
    SyncNativeVisibility();
}

void CEditUI::SetVisible(bool bVisible) {
    CLabelUI::SetVisible(bVisible);
    // The native child is outside the paint tree, so each visibility change is copied onto it.
    SyncNativeVisibility();
}

void CEditUI::SetInternVisible(bool bVisible) {
    CLabelUI::SetInternVisible(bVisible);
    SyncNativeVisibility();
}

void CEditUI::SetEnabled(bool bEnable) {
    CLabelUI::SetEnabled(bEnable);
    // Enablement is copied onto the child so a disabled control's child stops taking input.
    if (m_hEdit) EnableWindow(m_hEdit, bEnable);
}

void CEditUI::SetFocus() {
    CLabelUI::SetFocus();
    // Keyboard focus goes to the child window, where typing is handled.
    if (m_hEdit) ::SetFocus(m_hEdit);
}

void CEditUI::PaintText(HDC hDC) {
    // The native child draws the text; without one (render to bitmap of a
    // window not yet laid out) draw it here, masked when it is a password.
    if (m_hEdit) return;
    // The mask has one password character for each character of text.
    std::wstring text = m_bPasswordMode ? std::wstring(m_sText.size(), m_cPasswordChar) : m_sText;
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    DrawTextPlain(hDC, text, rc, m_dwTextColor, ResolveFont(), m_uTextStyle);
}

// ---- progress

void* CProgressUI::GetInterface(const std::wstring& name) {
    if (name == L"Progress") return this;
    return CLabelUI::GetInterface(name);
}

// Changing either bound calls SetValue again, so the current value is clamped into the new range.
void CProgressUI::SetMinValue(int n) { m_nMin = n; SetValue(m_nValue); }
void CProgressUI::SetMaxValue(int n) { m_nMax = n; SetValue(m_nValue); }
void CProgressUI::SetValue(int n) {
    // Clamping between the smaller and the larger bound keeps std::clamp's low-not-above-high
    // precondition even when min exceeds max; with min 0 and max 100, a value of 150 becomes 100.
    m_nValue = std::clamp(n, std::min(m_nMin, m_nMax), std::max(m_nMin, m_nMax));
    Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    if (n == L"min") SetMinValue(ParseInt(v));
    else if (n == L"max") SetMaxValue(ParseInt(v));
    else if (n == L"value") SetValue(ParseInt(v));
    else if (n == L"hor") { m_bHorizontal = ParseBool(v); Invalidate(); }
    else if (n == L"foreimage") { m_sForeImage = v; Invalidate(); }
    else CLabelUI::SetAttribute(n, v);
}

std::wstring CProgressUI::GetAttribute(const std::wstring& n) const {
    if (n == L"value") return std::to_wstring(m_nValue);
    if (n == L"min") return std::to_wstring(m_nMin);
    if (n == L"max") return std::to_wstring(m_nMax);
    return CLabelUI::GetAttribute(n);
}

RECT CProgressUI::ForeRect() const {
    RECT rc = m_rcItem;
    // An empty or reversed range gives an empty rectangle at the top-left corner, avoiding
    // division by zero.
    if (m_nMax <= m_nMin) return RECT{rc.left, rc.top, rc.left, rc.top};
    // For example, a bar 200 pixels wide with range 0 to 100 and value 25 gives f = 0.25 and a
    // fill 50 pixels wide from the left; the LONG cast drops fractions.
    double f = double(m_nValue - m_nMin) / double(m_nMax - m_nMin);
    if (m_bHorizontal) rc.right = rc.left + LONG((rc.right - rc.left) * f);
    else rc.top = rc.bottom - LONG((rc.bottom - rc.top) * f);
    return rc;
}

void CProgressUI::PaintStatusImage(HDC hDC) {
    // The fill colour is drawn first so the foreground image lands on top of it.
    PaintForeColor(hDC);
    PaintForeImage(hDC);
}

void CProgressUI::PaintForeColor(HDC hDC) { FillRectArgb(hDC, ForeRect(), m_dwForeColor, m_cxyBorderRound); }

void CProgressUI::PaintForeImage(HDC hDC) {
    if (m_sForeImage.empty()) return;
    RECT rc = ForeRect();
    // The image is drawn only into the filled part and is skipped when that part has no area, as
    // at the minimum value.
    if (rc.right > rc.left && rc.bottom > rc.top) DrawImage(hDC, m_sForeImage, &rc);
}

}  // namespace ui
