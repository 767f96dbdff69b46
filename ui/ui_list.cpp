/*
 * Implements a list as a header of column titles above a scrolling body of row elements, plus a
 * drop-down combo. CListUI keeps the current selection as a body index in m_iCurSel and renumbers
 * every row element after each insert, move or removal, so an element's own index can route its
 * clicks back through SelectItem. When the header shows, each row lays its cells out under the
 * header items' last positions, so header and rows share one set of columns. The combo keeps its
 * items only as choices, lays them out at zero size and picks one through a native popup menu.
 */
#include "ui/ui_list.h"

#include <algorithm>

#include "ui/ui_manager.h"
#include "ui/ui_render.h"

namespace ui {

void* CListHeaderUI::GetInterface(const std::wstring& name) {
    if (name == L"ListHeader") return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

// The height comes from the fixed size, or else from the first item's estimate. With no fixed
// height and a first item that estimates 24, the header is 24 tall; the width stays the fixed
// width, which may be 0.
SIZE CListHeaderUI::EstimateSize(SIZE szAvailable) {
    SIZE sz = m_cxyFixed;
    if (sz.cy == 0 && !m_items.empty()) sz.cy = m_items.front()->EstimateSize(szAvailable).cy;
    return sz;
}

// The item owns the parts row and is always its parent; the row gets its manager later, when
// SetManager passes it on.
CListHeaderItemUI::CListHeaderItemUI() : m_pParts(new CHorizontalLayoutUI) {
    m_pParts->SetManager(nullptr, this, false);
    // Clicks between the inner controls belong to the title.
    m_pParts->SetMouseEnabled(false);
}

CListHeaderItemUI::~CListHeaderItemUI() {
    delete m_pParts;
    m_pParts = nullptr;  // the base's destruction may still walk the tree
}

void* CListHeaderItemUI::GetInterface(const std::wstring& name) {
    if (name == L"ListHeaderItem") return this;
    if (name == L"IContainer" && m_pParts) return m_pParts;
    return CButtonUI::GetInterface(name);
}

// The parts row is parented to this item whatever pParent is, and it gets the same manager before
// the button itself does.
void CListHeaderItemUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    m_pParts->SetManager(pManager, this, bInit);
    CButtonUI::SetManager(pManager, pParent, bInit);
}

CControlUI* CListHeaderItemUI::FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) {
    // m_pParts is null only once the destructor has run; the search is then the button's alone.
    if (!m_pParts) return CButtonUI::FindControl(proc, data, uFlags);
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if (uFlags & UIFIND_HITTEST) {
        if (!PtInRect(&m_rcItem, *static_cast<POINT*>(data))) return nullptr;
        // The inner controls lie above the title, so they take the hit first. Because the row
        // itself is not mouse-enabled, a point between them falls through to the title.
        if (CControlUI* part = m_pParts->FindControl(proc, data, uFlags)) return part;
        return CButtonUI::FindControl(proc, data, uFlags);
    }
    if (uFlags & UIFIND_ME_FIRST)
        if (CControlUI* me = CButtonUI::FindControl(proc, data, uFlags)) return me;
    // The row of inner controls is not a control of the skin's own.
    for (int i = 0; i < m_pParts->GetCount(); ++i)
        if (CControlUI* found = m_pParts->GetItemAt(i)->FindControl(proc, data, uFlags)) return found;
    // Without UIFIND_ME_FIRST the title is tried after its inner controls; with it, the title was
    // already tried above.
    return (uFlags & UIFIND_ME_FIRST) ? nullptr : CButtonUI::FindControl(proc, data, uFlags);
}

// The title takes the whole rect, and the parts row is packed against its right end. With two
// shown parts of fixed width 16, padding 2 on the left and child padding 4, the width is
// (16+2)*2+4 = 40. An item spanning 100..220 then puts the row at 180..220.
void CListHeaderItemUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CButtonUI::SetPos(rc, bNeedInvalidate);
    int width = 0, shown = 0;
    for (int i = 0; i < m_pParts->GetCount(); ++i) {
        CControlUI* c = m_pParts->GetItemAt(i);
        if (!c->IsVisible() || c->IsFloat()) continue;
        RECT pad = c->GetPadding();
        width += c->GetFixedWidth() + pad.left + pad.right;
        ++shown;
    }
    if (shown > 1) width += (shown - 1) * m_pParts->GetChildPadding();
    // The cap keeps the row from starting left of the item when the parts are wider than it.
    width = std::min<int>(width, rc.right - rc.left);
    m_pParts->SetPos(RECT{rc.right - width, rc.top, rc.right, rc.bottom}, false);
}

void CListHeaderItemUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    CButtonUI::DoPaint(hDC, rcPaint);
    // The parts are painted after the title so they show above it.
    if (m_pParts->GetCount() > 0) m_pParts->DoPaint(hDC, rcPaint);
}

void CListHeaderItemUI::SetVisible(bool bVisible) {
    CButtonUI::SetVisible(bVisible);
    // The row follows the item's effective visibility as read after the change, so a hidden item
    // also hides its sort buttons.
    m_pParts->SetInternVisible(IsVisible());
}

void CListHeaderItemUI::SetInternVisible(bool bVisible) {
    CButtonUI::SetInternVisible(bVisible);
    m_pParts->SetInternVisible(IsVisible());
}

bool CListHeaderItemUI::Activate() {
    // When the base refuses activation, no "headerclick" is sent.
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, L"headerclick");
    return true;
}

void CListBodyUI::DoEvent(TEventUI& event) {
    // Keys and wheel turns that the body does not use go to the list.
    if (event.Type == UIEVENT_KEYDOWN && m_pOwner) { m_pOwner->DoEvent(event); return; }
    CVerticalLayoutUI::DoEvent(event);
}

void* CListContainerElementUI::GetInterface(const std::wstring& name) {
    if (name == L"ListItem" || name == L"ListContainerElement") return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

bool CListContainerElementUI::Select(bool bSelect, bool bTriggerEvent) {
    // A disabled element refuses every change, a deselect included.
    if (!IsEnabled()) return false;
    // Selecting with an event goes through the owner, which clears the other rows, scrolls, takes
    // focus and notifies. The owner marks this element with Select(true, false), so the call does
    // not come back here.
    if (bTriggerEvent && bSelect && m_pOwner) return m_pOwner->SelectItem(m_iIndex, true);
    m_bSelected = bSelect;
    Invalidate();
    return true;
}

bool CListContainerElementUI::Activate() {
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, L"itemactivate");
    return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            // "itemclick" is sent before Select(), whose owner call sends "itemselect", so a
            // handler of the click still sees the old selection.
            if (m_pManager) m_pManager->SendNotify(this, L"itemclick");
            Select();
        }
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled()) Activate();
        return;
    case UIEVENT_MOUSEENTER: m_bHot = true; Invalidate(); return;
    case UIEVENT_MOUSELEAVE: m_bHot = false; Invalidate(); return;
    case UIEVENT_BUTTONUP:
    // Button-up and mouse moves are taken here so they do not reach the layout base.
    case UIEVENT_MOUSEMOVE: return;
    case UIEVENT_KEYDOWN:
        // Arrow and other keys go to the owning list, which moves the selection.
        if (m_pOwner) { m_pOwner->DoEvent(event); return; }
        break;
    default: break;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

// Without header columns, the row is an ordinary horizontal layout.
void CListContainerElementUI::SetPos(RECT rc, bool bNeedInvalidate) {
    std::vector<RECT> columns = m_pOwner ? m_pOwner->GetColumnRects() : std::vector<RECT>{};
    if (columns.empty()) {
        CHorizontalLayoutUI::SetPos(rc, bNeedInvalidate);
        return;
    }
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect(rc);
    int height = content.bottom - content.top;
    size_t column = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        // A floating child is placed in the content rect and does not use up a column.
        if (c->IsFloat()) {
            SetFloatPos(c, content);
            continue;
        }
        RECT pad = c->GetPadding();
        // A cell beyond the header's columns has nowhere to show.
        RECT cell = column < columns.size() ? columns[column++] : RECT{rc.right, rc.top, rc.right, rc.bottom};
        // As an example, a column spanning 100..220 with padding 4 on each side in a row whose
        // right edge is 200 gives left 104 and right min(220,200)-4 = 196. A cell past the last
        // column gets left = right = rc.right, so it has zero width.
        int left = std::min<int>(cell.left + pad.left, rc.right);
        int right = std::max(left, int(std::min(cell.right, rc.right) - pad.right));
        SIZE sz = c->EstimateSize(SIZE{right - left, height});
        // The height is the child's estimate, capped to the padded content height, or the full
        // padded height when the estimate is 0. With a content height of 30, an estimate of 20
        // gives 20 and an estimate of 0 gives 30.
        int cy = sz.cy > 0 ? std::min<int>(sz.cy, height - pad.top - pad.bottom) : height - pad.top - pad.bottom;
        c->SetPos(RECT{left, content.top + pad.top, right, content.top + pad.top + std::max(0, cy)}, false);
    }
}

void CListContainerElementUI::PaintBkColor(HDC hDC) {
    DWORD color = m_dwBackColor;
    if (m_pOwner) {
        // Selection takes precedence over hover. Without an owner, the element's own background
        // colour is used.
        if (m_bSelected) color = m_pOwner->GetSelectedItemBkColor();
        else if (m_bHot) color = m_pOwner->GetHotItemBkColor();
    }
    FillRectArgb(hDC, m_rcItem, color, m_cxyBorderRound);
}

CListUI::CListUI() {
    m_pHeader = new CListHeaderUI;
    m_pList = new CListBodyUI(this);
    // CContainerUI::Add is called directly because CListUI::Add sends controls into the body.
    // These two calls make header and body the list's only direct children.
    CContainerUI::Add(m_pHeader);
    CContainerUI::Add(m_pList);
}

void* CListUI::GetInterface(const std::wstring& name) {
    if (name == L"List") return this;
    return CVerticalLayoutUI::GetInterface(name);
}

void CListUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    if (n == L"multiselect") SetMultiSelect(ParseBool(v));
    else if (n == L"vscrollbar") EnableScrollBar(ParseBool(v), false);
    else if (n == L"header") m_pHeader->SetVisible(v != L"hidden");
    else if (n == L"itemselectedbkcolor") { if (ParseColor(v, color)) m_dwSelectedBkColor = color; }
    else if (n == L"itemhotbkcolor") { if (ParseColor(v, color)) m_dwHotBkColor = color; }
    else if (n == L"scrollstepsize") m_pList->SetAttribute(n, v);
    else CVerticalLayoutUI::SetAttribute(n, v);
}

void CListUI::SetListBody(CListBodyUI* pBody) {
    // A null body, or the current one, changes nothing.
    if (!pBody || pBody == m_pList) return;
    int at = IndexOf(m_pList);
    CContainerUI::Remove(m_pList);
    m_pList = pBody;
    // The new body takes the old one's place; when the old one was not found, it goes first. Rows
    // are not moved from the old body.
    CContainerUI::AddAt(m_pList, std::max(0, at));
}

CControlUI* CListUI::GetItemAt(int i) const { return m_pList->GetItemAt(i); }
int CListUI::GetItemIndex(CControlUI* p) const { return m_pList->GetItemIndex(p); }
int CListUI::GetCount() const { return m_pList->GetCount(); }

bool CListUI::SetItemIndex(CControlUI* p, int i) {
    bool ok = m_pList->SetItemIndex(p, i);
    // Renumbering runs even when the move fails, so indices always match body order.
    Renumber();
    return ok;
}

bool CListUI::Add(CControlUI* p) { return AddAt(p, GetCount()); }

bool CListUI::AddAt(CControlUI* p, int iIndex) {
    if (!p) return false;
    // A ListHeader replaces the header at child 0 and ignores iIndex; it never becomes a row.
    if (auto* header = static_cast<CListHeaderUI*>(p->GetInterface(L"ListHeader"))) {
        CContainerUI::Remove(m_pHeader);
        m_pHeader = header;
        return CContainerUI::AddAt(header, 0);
    }
    if (!m_pList->AddAt(p, iIndex)) return false;
    // Only list elements learn their owner, and through it their clicks reach SelectItem.
    if (auto* el = static_cast<CListContainerElementUI*>(p->GetInterface(L"ListItem"))) el->SetOwner(this);
    Renumber();
    return true;
}

bool CListUI::Remove(CControlUI* p) {
    int i = m_pList->GetItemIndex(p);
    if (i < 0) return false;
    // The selection index follows the removal. With the current selection at 3, removing row 1
    // makes it 2, and removing row 3 clears it. A control that is not in the body returns false
    // with nothing changed.
    if (i == m_iCurSel) m_iCurSel = -1;
    else if (i < m_iCurSel) --m_iCurSel;
    bool ok = m_pList->Remove(p);
    Renumber();
    return ok;
}

bool CListUI::RemoveAt(int iIndex) {
    CControlUI* p = m_pList->GetItemAt(iIndex);
    return p && Remove(p);
}

void CListUI::RemoveAll() {
    // The selection is cleared before the rows go, so it never names a row that no longer exists.
    m_iCurSel = -1;
    m_pList->RemoveAll();
}

void CListUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
    m_pList->EnableScrollBar(bEnableVertical, bEnableHorizontal);
}

SIZE CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
SIZE CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }
void CListUI::SetScrollPos(SIZE szPos) { m_pList->SetScrollPos(szPos); }

void CListUI::Renumber() {
    // Each element gets its body position, and rows that are not elements still count toward it.
    for (int i = 0; i < m_pList->GetCount(); ++i)
        if (auto* el = static_cast<CListContainerElementUI*>(m_pList->GetItemAt(i)->GetInterface(L"ListItem")))
            el->SetIndex(i);
}

static CListContainerElementUI* ElementOf(CControlUI* c) {
    return c ? static_cast<CListContainerElementUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

// Disabled rows and non-element rows are refused with no change. Reselecting the current row in
// single-select mode returns true without a notification. Every other marked row is cleared, in
// multi-select mode too. The selected row is then scrolled into view and the event carries the new
// index in wParam and the old one in lParam, so moving from 2 to 5 sends 5 and 2.
bool CListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
    CListContainerElementUI* el = ElementOf(GetItemAt(iIndex));
    if (!el || !el->IsEnabled()) return false;
    int old = m_iCurSel;
    if (iIndex == old && !m_bMultiSelect) return true;
    for (int i = 0; i < GetCount(); ++i)
        if (auto* other = ElementOf(GetItemAt(i)); other && other->IsSelected()) other->Select(false, false);
    el->Select(true, false);
    m_iCurSel = iIndex;
    EnsureVisible(iIndex);
    if (bTakeFocus) el->SetFocus();
    if (bTriggerEvent && m_pManager) m_pManager->SendNotify(this, L"itemselect", WPARAM(iIndex), LPARAM(old));
    return true;
}

// In multi-select mode, the row is added to the marked ones with no clearing, no scrolling and no
// focus, and lParam is 0.
bool CListUI::SelectMultiItem(int iIndex, bool bTakeFocus) {
    if (!m_bMultiSelect) return SelectItem(iIndex, bTakeFocus);
    CListContainerElementUI* el = ElementOf(GetItemAt(iIndex));
    if (!el || !el->IsEnabled()) return false;
    el->Select(true, false);
    m_iCurSel = iIndex;
    if (m_pManager) m_pManager->SendNotify(this, L"itemselect", WPARAM(iIndex), 0);
    return true;
}

void CListUI::SelectAllItems() {
    for (int i = 0; i < GetCount(); ++i)
        if (auto* el = ElementOf(GetItemAt(i))) el->Select(true, false);
}

void CListUI::UnSelectAllItems() {
    for (int i = 0; i < GetCount(); ++i)
        if (auto* el = ElementOf(GetItemAt(i))) el->Select(false, false);
    m_iCurSel = -1;
}

bool CListUI::UnSelectItem(int iIndex) {
    CListContainerElementUI* el = ElementOf(GetItemAt(iIndex));
    if (!el) return false;
    el->Select(false, false);
    if (iIndex == m_iCurSel) m_iCurSel = -1;
    return true;
}

std::vector<int> CListUI::GetSelectedItems() const {
    std::vector<int> out;
    for (int i = 0; i < GetCount(); ++i)
        if (auto* el = ElementOf(GetItemAt(i)); el && el->IsSelected()) out.push_back(i);
    return out;
}

std::vector<RECT> CListUI::GetColumnRects() const {
    constexpr int kMaxColumns = 32;
    std::vector<RECT> columns;
    if (!m_pHeader || !m_pHeader->IsVisible()) return columns;
    for (int i = 0; i < m_pHeader->GetCount() && int(columns.size()) < kMaxColumns; ++i) {
        CControlUI* item = m_pHeader->GetItemAt(i);
        // Column i is the i-th shown, non-floating header item, which is the order that rows use
        // for their cells.
        if (item->IsVisible() && !item->IsFloat()) columns.push_back(item->GetPos());
    }
    return columns;
}

// The scroll moves by the overshoot, using the last laid-out positions. With the body top at 100,
// a row top at 80 and a scroll of 50, the scroll becomes 30. A row already inside the body causes
// no scroll.
void CListUI::EnsureVisible(int iIndex) {
    CControlUI* c = GetItemAt(iIndex);
    if (!c) return;
    RECT item = c->GetPos(), body = m_pList->GetPos();
    SIZE pos = m_pList->GetScrollPos();
    if (item.top < body.top) pos.cy -= body.top - item.top;
    else if (item.bottom > body.bottom) pos.cy += item.bottom - body.bottom;
    else return;
    m_pList->SetScrollPos(pos);
}

void CListUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_KEYDOWN) {
        int count = GetCount();
        switch (event.chKey) {
        // With no selection (-1), Up does nothing and Down selects row 0, since -1+1 = 0 is below
        // the count. Handled keys return, so the layout base never sees them.
        case VK_UP: if (m_iCurSel > 0) SelectItem(m_iCurSel - 1, true); return;
        case VK_DOWN: if (m_iCurSel + 1 < count) SelectItem(m_iCurSel + 1, true); return;
        case VK_HOME: if (count > 0) SelectItem(0, true); return;
        case VK_END: if (count > 0) SelectItem(count - 1, true); return;
        case VK_RETURN:
            if (auto* el = ElementOf(GetItemAt(m_iCurSel))) el->Activate();
            return;
        case L'A':
            // The high bit of GetKeyState means Ctrl is held. Outside multi-select mode, 'A' goes
            // on to the base.
            if (m_bMultiSelect && (GetKeyState(VK_CONTROL) & 0x8000)) { SelectAllItems(); return; }
            break;
        default: break;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

}  // namespace ui

namespace ui {

void* CComboUI::GetInterface(const std::wstring& name) {
    if (name == L"Combo") return this;
    return CContainerUI::GetInterface(name);
}

void CComboUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    if (n == L"textcolor") { if (ParseColor(v, color)) m_dwTextColor = color; }
    else if (n == L"textpadding") m_rcTextPadding = ParseRect(v);
    else if (n == L"font") m_iFont = ParseInt(v);
    // Skins give the choice before the items follow; GetText checks the range.
    else if (n == L"selected" || n == L"cursel") m_iCurSel = ParseInt(v);
    else CContainerUI::SetAttribute(n, v);
}

std::wstring CComboUI::GetText() const {
    CControlUI* item = GetItemAt(m_iCurSel);
    // The result is empty when m_iCurSel names no item.
    return item ? item->GetText() : L"";
}

// bTakeFocus is unused here. Out-of-range indices fail, and the current index succeeds silently.
bool CComboUI::SelectItem(int iIndex, bool, bool bTriggerEvent) {
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    if (iIndex == m_iCurSel) return true;
    int old = m_iCurSel;
    m_iCurSel = iIndex;
    Invalidate();
    if (bTriggerEvent && m_pManager) m_pManager->SendNotify(this, L"itemselect", WPARAM(iIndex), LPARAM(old));
    return true;
}

CControlUI* CComboUI::FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) {
    // The items are choices, not controls on screen: hits land on the combo.
    if (uFlags & UIFIND_HITTEST) return CControlUI::FindControl(proc, data, uFlags);
    return CContainerUI::FindControl(proc, data, uFlags);
}

void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    // Items collapse to an empty rect at the combo's corner, so they take no space on screen.
    for (CControlUI* item : m_items) item->SetPos(RECT{rc.left, rc.top, rc.left, rc.top}, false);
}

void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT rcTemp;
    if (!IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return;
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    RECT text{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
              m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    DrawTextPlain(hDC, GetText(), text, m_dwTextColor, m_pManager ? m_pManager->GetFont(m_iFont) : nullptr,
                  kDefaultTextStyle | DT_LEFT);
    // The drop-down arrow.
    float cx = float(m_rcItem.right - 11), cy = float(m_rcItem.top + m_rcItem.bottom) / 2.0f;
    RECT arrow{LONG(cx - 4), LONG(cy - 2), LONG(cx + 4), LONG(cy + 2)};
    FillRectArgb(hDC, arrow, 0xFF9AA3B2, SIZE{2, 2});
    PaintBorder(hDC);
}

void CComboUI::DoEvent(TEventUI& event) {
    if (event.Type != UIEVENT_BUTTONDOWN || !IsEnabled()) {
        // Button-up and mouse moves are taken here, as a press on the combo already opened the
        // menu.
        if (event.Type == UIEVENT_BUTTONUP || event.Type == UIEVENT_MOUSEMOVE) return;
        CContainerUI::DoEvent(event);
        return;
    }
    HWND hwnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    if (!hwnd || GetCount() == 0) return;
    HMENU menu = CreatePopupMenu();
    for (int i = 0; i < GetCount(); ++i)
        AppendMenuW(menu, MF_STRING | (i == m_iCurSel ? MF_CHECKED : 0), UINT_PTR(i + 1), GetItemAt(i)->GetText().c_str());
    POINT pt{m_rcItem.left, m_rcItem.bottom};
    ClientToScreen(hwnd, &pt);
    // The menu opens at the combo's bottom-left in screen coordinates and runs its own modal loop
    // until a choice is made or the menu is dismissed.
    int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, pt.x, pt.y, 0, hwnd, nullptr);
    DestroyMenu(menu);
    // SelectItem notifies only when the choice actually changes.
    if (chosen > 0) SelectItem(chosen - 1, true);
}

}  // namespace ui
