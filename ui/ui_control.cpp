/*
 * Implements the base windowless control that the containers and other controls build on. Setters
 * that change looks call Invalidate to repaint the control's rectangle, while setters that change
 * size or placement call NeedParentUpdate so the parent lays its children out again. SetAttribute
 * turns skin name/value pairs into those same setter calls. SetManager attaches the control to a
 * paint manager, registering its name and running Init. DoPaint draws the paint stages in a fixed
 * order, and DoEvent handles focus itself and passes other events up to the parent.
 */
#include "ui/ui_control.h"

#include "ui/ui_manager.h"
#include "ui/ui_render.h"

namespace ui {

CControlUI::CControlUI() = default;

// Calls the manager's ReapObjects with itself, the same call SetManager makes when the control
// moves to a different manager.
CControlUI::~CControlUI() {
    if (m_pManager) m_pManager->ReapObjects(this);
}

void* CControlUI::GetInterface(const std::wstring& name) {
    if (name == L"Control") return this;
    return nullptr;
}

// The old name is unregistered while m_sName still holds it, and only then is the new name
// registered; an unchanged name returns early, so nothing is registered twice.
void CControlUI::SetName(const std::wstring& name) {
    if (m_sName == name) return;
    if (m_pManager) m_pManager->UnregisterName(this);
    m_sName = name;
    if (m_pManager) m_pManager->RegisterName(this);
}

void CControlUI::SetText(const std::wstring& text) {
    if (m_sText == text) return;
    m_sText = text;
    Invalidate();
}

// An inverted rectangle collapses to zero size, e.g. left 10, right 5 becomes right 10.
// Invalidating both before and after the move repaints the old area and the new one.
void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    if (bNeedInvalidate) Invalidate();
    m_rcItem = rc;
    m_bUpdateNeeded = false;
    if (bNeedInvalidate) Invalidate();
}

void CControlUI::SetPadding(RECT rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE xy) {
    m_ptFixedXY = xy;
    NeedParentUpdate();
}

// Negative widths are ignored, while zero is accepted.
void CControlUI::SetFixedWidth(int cx) {
    if (cx < 0) return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool f) {
    m_bFloat = f;
    NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

// Relayout depends on effective visibility, which also needs m_bInternVisible. So toggling
// m_bVisible while a parent has hidden the control asks for no update. A control being hidden also
// drops its focus flag.
void CControlUI::SetVisible(bool bVisible) {
    if (m_bVisible == bVisible) return;
    bool was = IsVisible();
    m_bVisible = bVisible;
    if (m_bFocused && !bVisible) m_bFocused = false;
    if (IsVisible() != was) NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool bVisible) { m_bInternVisible = bVisible; }

void CControlUI::SetEnabled(bool bEnable) {
    if (m_bEnabled == bEnable) return;
    m_bEnabled = bEnable;
    Invalidate();
}

void CControlUI::SetFocus() {
    if (m_pManager) m_pManager->SetFocus(this);
}

void CControlUI::SetBkColor(DWORD c) { m_dwBackColor = c; Invalidate(); }
void CControlUI::SetForeColor(DWORD c) { m_dwForeColor = c; Invalidate(); }
void CControlUI::SetBorderColor(DWORD c) { m_dwBorderColor = c; Invalidate(); }
void CControlUI::SetBorderSize(int n) { m_nBorderSize = n; Invalidate(); }
void CControlUI::SetBorderRound(SIZE cxy) { m_cxyBorderRound = cxy; Invalidate(); }
void CControlUI::SetBkImage(const std::wstring& image) { m_sBkImage = image; Invalidate(); }

// Unknown names are ignored, and a color that fails to parse leaves the current color unchanged.
// The min and max sizes are written directly without asking for relayout.
void CControlUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color = 0;
    if (n == L"name") SetName(v);
    else if (n == L"text") SetText(v);
    else if (n == L"tooltip") SetToolTip(v);
    else if (n == L"userdata") SetUserData(v);
    else if (n == L"pos") {
        // "pos" holds left,top,right,bottom: "10,20,110,60" gives fixed x,y 10,20 and a fixed size
        // of 100 by 40.
        RECT rc = ParseRect(v);
        m_ptFixedXY = SIZE{rc.left, rc.top};
        m_cxyFixed = SIZE{rc.right - rc.left, rc.bottom - rc.top};
        NeedParentUpdate();
    } else if (n == L"float") SetFloat(ParseBool(v));
    else if (n == L"padding") SetPadding(ParseRect(v));
    else if (n == L"width") SetFixedWidth(ParseInt(v));
    else if (n == L"height") SetFixedHeight(ParseInt(v));
    else if (n == L"minwidth") m_cxyMin.cx = ParseInt(v);
    else if (n == L"minheight") m_cxyMin.cy = ParseInt(v);
    else if (n == L"maxwidth") m_cxyMax.cx = ParseInt(v);
    else if (n == L"maxheight") m_cxyMax.cy = ParseInt(v);
    else if (n == L"visible") SetVisible(ParseBool(v));
    else if (n == L"enabled") SetEnabled(ParseBool(v));
    else if (n == L"mouse") SetMouseEnabled(ParseBool(v));
    else if (n == L"bkcolor" || n == L"bkcolor1") { if (ParseColor(v, color)) SetBkColor(color); }
    else if (n == L"forecolor") { if (ParseColor(v, color)) SetForeColor(color); }
    else if (n == L"bordercolor") { if (ParseColor(v, color)) SetBorderColor(color); }
    else if (n == L"bordersize") SetBorderSize(ParseInt(v));
    else if (n == L"borderround") SetBorderRound(ParseSize(v));
    else if (n == L"bkimage") SetBkImage(v);
}

// Only these five attributes can be read back. Text goes through the virtual GetText, so derived
// controls answer with their own text.
std::wstring CControlUI::GetAttribute(const std::wstring& n) const {
    if (n == L"name") return m_sName;
    if (n == L"text") return GetText();
    if (n == L"bkimage") return m_sBkImage;
    if (n == L"visible") return m_bVisible ? L"true" : L"false";
    if (n == L"enabled") return m_bEnabled ? L"true" : L"false";
    return L"";
}

void CControlUI::ApplyAttributeList(const std::wstring& list) {
    for (auto& [name, value] : ParseAttributeList(list)) SetAttribute(name, value);
}

// ReapObjects runs only when switching to a different manager. Passing bInit false attaches the
// control without registering its name or calling Init.
void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    if (m_pManager && m_pManager != pManager) m_pManager->ReapObjects(this);
    m_pManager = pManager;
    m_pParent = pParent;
    if (bInit && m_pManager) {
        m_pManager->RegisterName(this);
        Init();
    }
}

// Each flag set in uFlags rejects the control on its own test. With UIFIND_HITTEST, data must
// point to a POINT, and a control with the mouse disabled is never hit. Controls that pass all the
// tests are judged by proc.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) {
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((uFlags & UIFIND_HITTEST) &&
        (!m_bMouseEnabled || !PtInRect(&m_rcItem, *static_cast<POINT*>(data))))
        return nullptr;
    return proc(this, data);
}

void CControlUI::Init() { DoInit(); }

// Nothing is drawn when the dirty rectangle misses the control.
void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT rcTemp;
    if (!IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return;
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    PaintBorder(hDC);
}

void CControlUI::PaintBkColor(HDC hDC) { FillRectArgb(hDC, m_rcItem, m_dwBackColor, m_cxyBorderRound); }
void CControlUI::PaintBkImage(HDC hDC) {
    if (!m_sBkImage.empty()) DrawImage(hDC, m_sBkImage);
}
void CControlUI::PaintStatusImage(HDC) {}
void CControlUI::PaintText(HDC) {}
void CControlUI::PaintBorder(HDC hDC) {
    DrawBorderArgb(hDC, m_rcItem, m_dwBorderColor, m_nBorderSize, m_cxyBorderRound);
}

bool CControlUI::DrawImage(HDC hDC, const std::wstring& image, const RECT* dest) {
    ImageDescriptor desc = ParseImageDescriptor(image);
    return DrawImageFile(hDC, CPaintManagerUI::ResolvePath(desc.file), desc, dest ? *dest : m_rcItem);
}

// A detached or hidden control requests no repaint.
void CControlUI::Invalidate() {
    if (m_pManager && IsVisible()) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    if (m_pManager) m_pManager->NeedUpdate();
}

// A size change alters the parent's layout, so the parent is flagged. A control with no parent
// flags itself.
void CControlUI::NeedParentUpdate() {
    if (m_pParent) m_pParent->NeedUpdate();
    else NeedUpdate();
}

// Focus changes are consumed here and never forwarded.
void CControlUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SETFOCUS) { m_bFocused = true; Invalidate(); return; }
    if (event.Type == UIEVENT_KILLFOCUS) { m_bFocused = false; Invalidate(); return; }
    // Unhandled input goes up, so wheel turns over a row scroll its list.
    if (m_pParent) m_pParent->DoEvent(event);
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

}  // namespace ui
