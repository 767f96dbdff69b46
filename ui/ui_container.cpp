/*
 * Container controls that own children and position them. CContainerUI stacks every child over its
 * content rectangle, CVerticalLayoutUI and CHorizontalLayoutUI share free space among children
 * without a fixed size, and CTileLayoutUI places children in a grid. Each container owns its
 * children and an optional vertical scroll bar; the vertical and tile layouts compute a scroll
 * range through ProcessScrollBar before placing children shifted by the scroll position, and
 * painting and hit testing use the same ContentRect. CScrollBarUI keeps only range and position
 * and turns presses and drags into calls to its owner's SetScrollPos, which clamps through the bar
 * and lays the container out again.
 */
#include "ui/ui_container.h"

#include <algorithm>

#include "ui/ui_manager.h"
#include "ui/ui_render.h"

namespace ui {

namespace {
// Width taken from the content area while the scroll bar is visible.
constexpr int kScrollBarWidth = 8;

// A child's measured size along the layout axis; adjustable children have size 0 and later receive
// a share of the free space.
struct Fit {
    int size;
    bool adjustable;
};

// When lo exceeds hi, lo wins.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

CContainerUI::CContainerUI() = default;

// Children are deleted here directly, not through the manager's delayed cleanup that Remove uses.
CContainerUI::~CContainerUI() {
    for (CControlUI* c : m_items) delete c;
    m_items.clear();
    delete m_pVerticalScrollBar;
}

void* CContainerUI::GetInterface(const std::wstring& name) {
    if (name == L"IContainer" || name == L"Container") return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int i) const {
    return i >= 0 && i < int(m_items.size()) ? m_items[size_t(i)] : nullptr;
}

int CContainerUI::IndexOf(CControlUI* p) const {
    auto it = std::find(m_items.begin(), m_items.end(), p);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

int CContainerUI::GetItemIndex(CControlUI* p) const { return IndexOf(p); }

bool CContainerUI::SetItemIndex(CControlUI* p, int iIndex) {
    int cur = IndexOf(p);
    if (cur < 0 || iIndex < 0 || iIndex >= int(m_items.size())) return false;
    m_items.erase(m_items.begin() + cur);
    // The target index is checked against the size before the erase, so moving p to the last index
    // puts it last.
    m_items.insert(m_items.begin() + iIndex, p);
    NeedUpdate();
    return true;
}

// The qualified call reaches this class's AddAt even when a subclass overrides it.
bool CContainerUI::Add(CControlUI* p) { return p && CContainerUI::AddAt(p, int(m_items.size())); }

bool CContainerUI::AddAt(CControlUI* p, int iIndex) {
    // iIndex may equal the size to append; the container owns p only when this returns true.
    if (!p || iIndex < 0 || iIndex > int(m_items.size())) return false;
    m_items.insert(m_items.begin() + iIndex, p);
    if (m_pManager) m_pManager->InitControls(p, this);
    else p->SetManager(nullptr, this, false);
    // A child added to a hidden container becomes hidden too.
    p->SetInternVisible(IsVisible());
    NeedUpdate();
    return true;
}

// Unlike Remove, the child is handed back to the caller, who then owns it; it is cut loose from
// both manager and parent.
CControlUI* CContainerUI::Detach(CControlUI* p) {
    int i = IndexOf(p);
    if (i < 0) return nullptr;
    m_items.erase(m_items.begin() + i);
    if (m_pManager) m_pManager->ReapObjects(p);
    p->SetManager(nullptr, nullptr, false);
    NeedUpdate();
    return p;
}

bool CContainerUI::Remove(CControlUI* p) {
    int i = IndexOf(p);
    if (i < 0) return false;
    m_items.erase(m_items.begin() + i);
    // With a manager the child goes to the manager's delayed cleanup instead of being deleted
    // here.
    if (m_pManager) m_pManager->AddDelayedCleanup(p);
    else delete p;
    NeedUpdate();
    return true;
}

bool CContainerUI::RemoveAt(int iIndex) {
    CControlUI* p = CContainerUI::GetItemAt(iIndex);
    return p && CContainerUI::Remove(p);
}

void CContainerUI::RemoveAll() {
    std::vector<CControlUI*> items;
    // Swapping first leaves m_items empty while the old children are disposed of.
    items.swap(m_items);
    for (CControlUI* p : items) {
        if (m_pManager) m_pManager->AddDelayedCleanup(p);
        else delete p;
    }
    // With no content left, the scroll position returns to the top.
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
    NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) { m_rcInset = rc; NeedUpdate(); }
void CContainerUI::SetChildPadding(int n) { m_iChildPadding = n; NeedUpdate(); }

void CContainerUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    if (n == L"inset") SetInset(ParseRect(v));
    else if (n == L"childpadding") SetChildPadding(ParseInt(v));
    else if (n == L"vscrollbar") EnableScrollBar(ParseBool(v), false);
    else if (n == L"scrollstepsize") m_nScrollStepSize = ParseInt(v);
    else CControlUI::SetAttribute(n, v);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    for (CControlUI* c : m_items) c->SetManager(pManager, this, bInit);
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetManager(pManager, this, false);
    CControlUI::SetManager(pManager, pParent, bInit);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, void* data, UINT uFlags) {
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    // For hit tests data is a POINT; the scroll bar is tested before any child, and children only
    // inside the content area.
    if (uFlags & UIFIND_HITTEST) {
        POINT pt = *static_cast<POINT*>(data);
        if (!PtInRect(&m_rcItem, pt)) return nullptr;
        if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) {
            RECT sb = m_pVerticalScrollBar->GetPos();
            if (PtInRect(&sb, pt)) return m_pVerticalScrollBar;
        }
        RECT content = ContentRect(m_rcItem);
        if (PtInRect(&content, pt)) {
            // Later children are painted on top, so they are hit first.
            for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
                if (CControlUI* hit = (*it)->FindControl(proc, data, uFlags)) return hit;
            }
        }
        // When no child claims the point, the container is the hit only if it takes mouse input.
        return IsMouseEnabled() ? proc(this, data) : nullptr;
    }
    // Other searches visit children in insertion order; UIFIND_ME_FIRST tests the container before
    // its children and not again after them.
    if (uFlags & UIFIND_ME_FIRST) {
        if (CControlUI* me = proc(this, data)) return me;
    }
    for (CControlUI* c : m_items)
        if (CControlUI* found = c->FindControl(proc, data, uFlags)) return found;
    return (uFlags & UIFIND_ME_FIRST) ? nullptr : proc(this, data);
}

RECT CContainerUI::ContentRect(const RECT& rc) const {
    RECT r{rc.left + m_rcInset.left, rc.top + m_rcInset.top, rc.right - m_rcInset.right,
           rc.bottom - m_rcInset.bottom};
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) r.right -= kScrollBarWidth;
    // Insets larger than the rectangle collapse it to zero size at its left or top edge instead of
    // inverting it.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

void CContainerUI::SetFloatPos(CControlUI* c, const RECT& parent) {
    SIZE xy = c->GetFixedXY();
    // A fixed size of 0 or less stretches the child from its offset to the parent's far edge; e.g.
    // a parent 200 wide and x 50 give a width of 150.
    int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : int(parent.right - parent.left - xy.cx);
    int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : int(parent.bottom - parent.top - xy.cy);
    RECT r{parent.left + xy.cx, parent.top + xy.cy, parent.left + xy.cx + w, parent.top + xy.cy + h};
    c->SetPos(r, false);
}

// Each visible child gets the whole content rectangle less its padding, shrunk to its estimated
// size where that is positive, so children overlap; the scroll position is not applied here.
void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect(rc);
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) { SetFloatPos(c, content); continue; }
        RECT pad = c->GetPadding();
        RECT r{content.left + pad.left, content.top + pad.top, content.right - pad.right, content.bottom - pad.bottom};
        SIZE sz = c->EstimateSize(SIZE{r.right - r.left, r.bottom - r.top});
        if (sz.cx > 0) r.right = r.left + sz.cx;
        if (sz.cy > 0) r.bottom = r.top + sz.cy;
        c->SetPos(r, false);
    }
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT rcTemp;
    if (!IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return;
    // Two nested clips: the control's own rectangle for its background, then the content rectangle
    // for the children; each RestoreDC undoes one.
    int saved = SaveDC(hDC);
    IntersectClipRect(hDC, rcTemp.left, rcTemp.top, rcTemp.right, rcTemp.bottom);
    CControlUI::DoPaint(hDC, rcPaint);
    RECT content = ContentRect(m_rcItem);
    RECT clip;
    if (IntersectRect(&clip, &rcTemp, &content)) {
        int inner = SaveDC(hDC);
        IntersectClipRect(hDC, clip.left, clip.top, clip.right, clip.bottom);
        for (CControlUI* c : m_items) {
            if (!c->IsVisible()) continue;
            RECT cr = c->GetPos();
            RECT hit;
            // Children receive the content clip as their paint rectangle rather than the caller's
            // rcPaint.
            if (IntersectRect(&hit, &clip, &cr)) c->DoPaint(hDC, clip);
        }
        RestoreDC(hDC, inner);
    }
    // The scroll bar is painted after the inner clip is restored, so it lies over the children.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) m_pVerticalScrollBar->DoPaint(hDC, rcPaint);
    RestoreDC(hDC, saved);
}

void CContainerUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible() &&
        m_pVerticalScrollBar->GetScrollRange() > 0) {
        short delta = static_cast<short>(HIWORD(event.wParam));
        // Each wheel message scrolls three lines whatever its magnitude; a positive delta scrolls
        // up.
        for (int i = 0; i < 3; ++i) delta > 0 ? LineUp() : LineDown();
        return;
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
    // Children take the container's effective visibility, not the flag just passed in.
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
    CControlUI::SetInternVisible(bVisible);
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

// Only vertical scrolling exists, so cx is always 0.
SIZE CContainerUI::GetScrollPos() const {
    return SIZE{0, m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0};
}

SIZE CContainerUI::GetScrollRange() const {
    return SIZE{0, m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollRange() : 0};
}

void CContainerUI::SetScrollPos(SIZE szPos) {
    if (!m_pVerticalScrollBar) return;
    int before = m_pVerticalScrollBar->GetScrollPos();
    m_pVerticalScrollBar->SetScrollPos(szPos.cy);
    // Layout runs only when the clamped position really changed; scrolling down at the bottom does
    // nothing.
    if (m_pVerticalScrollBar->GetScrollPos() != before) {
        SetPos(m_rcItem, true);
        Invalidate();
    }
}

void CContainerUI::LineUp() {
    // The step is scrollstepsize when set, else the bar's line size, else 8.
    int step = m_nScrollStepSize > 0 ? m_nScrollStepSize : (m_pVerticalScrollBar ? m_pVerticalScrollBar->GetLineSize() : 8);
    SIZE pos = GetScrollPos();
    SetScrollPos(SIZE{pos.cx, std::max<LONG>(0, pos.cy - step)});
}

void CContainerUI::LineDown() {
    int step = m_nScrollStepSize > 0 ? m_nScrollStepSize : (m_pVerticalScrollBar ? m_pVerticalScrollBar->GetLineSize() : 8);
    SIZE pos = GetScrollPos();
    // No upper bound here; the bar clamps the position to its range.
    SetScrollPos(SIZE{pos.cx, pos.cy + step});
}

void CContainerUI::EnableScrollBar(bool bEnableVertical, bool) {
    if (bEnableVertical && !m_pVerticalScrollBar) {
        m_pVerticalScrollBar = new CScrollBarUI;
        m_pVerticalScrollBar->SetOwner(this);
        // A new bar starts hidden; ProcessScrollBar shows it once content overflows.
        m_pVerticalScrollBar->SetVisible(false);
        m_pVerticalScrollBar->SetManager(m_pManager, this, false);
    } else if (!bEnableVertical && m_pVerticalScrollBar) {
        if (m_pManager) m_pManager->ReapObjects(m_pVerticalScrollBar);
        delete m_pVerticalScrollBar;
        m_pVerticalScrollBar = nullptr;
    }
    NeedUpdate();
}

void CContainerUI::ProcessScrollBar(RECT rc, int, int cyRequired) {
    if (!m_pVerticalScrollBar) return;
    // The available height excludes the insets; e.g. 300 tall with insets of 10, content needing
    // 400 gives a range of 120.
    int height = rc.bottom - rc.top - m_rcInset.top - m_rcInset.bottom;
    int range = std::max(0, cyRequired - height);
    m_pVerticalScrollBar->SetScrollRange(range);
    m_pVerticalScrollBar->SetVisible(range > 0);
    RECT sb{rc.right - m_rcInset.right - kScrollBarWidth, rc.top + m_rcInset.top, rc.right - m_rcInset.right,
            rc.bottom - m_rcInset.bottom};
    m_pVerticalScrollBar->SetPos(sb, false);
}

void* CVerticalLayoutUI::GetInterface(const std::wstring& name) {
    if (name == L"VerticalLayout") return this;
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    // The scroll bar's visibility depends on the content height, which is
    // known only after measuring; measure against the full width first.
    RECT content = ContentRect(rc);
    int width = content.right - content.left, height = content.bottom - content.top;
    std::vector<Fit> fits;
    int fixed = 0, adjustable = 0, visible = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible() || c->IsFloat()) { fits.push_back({0, false}); continue; }
        RECT pad = c->GetPadding();
        // The first pass measures against the width before the bar is known; a child estimating cy
        // 0 is adjustable.
        SIZE sz = c->EstimateSize(SIZE{width, height});
        bool adj = sz.cy == 0;
        int cy = adj ? 0 : Clamp(sz.cy, c->GetMinHeight(), c->GetMaxHeight());
        fits.push_back({cy, adj});
        if (adj) ++adjustable;
        fixed += cy + pad.top + pad.bottom;
        ++visible;
    }
    if (visible > 1) fixed += (visible - 1) * m_iChildPadding;
    // Free height is split evenly among adjustable children; e.g. height 500, fixed 199 and three
    // adjustable children give a share of 100 and a leftover of 1.
    int share = adjustable > 0 ? std::max(0, (height - fixed) / adjustable) : 0;
    int required = fixed + share * adjustable;
    ProcessScrollBar(rc, 0, required);
    // The content rectangle is taken again because the bar may have appeared and narrowed it.
    content = ContentRect(rc);
    width = content.right - content.left;
    // Every child moves up by the scroll position.
    int y = content.top - GetScrollPos().cy;
    int leftover = adjustable > 0 ? std::max(0, height - fixed) - share * adjustable : 0;
    int seenAdjustable = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* c = m_items[i];
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) { SetFloatPos(c, content); continue; }
        RECT pad = c->GetPadding();
        int cy = fits[i].size;
        if (fits[i].adjustable) {
            cy = Clamp(share, c->GetMinHeight(), c->GetMaxHeight());
            // Only the remainder of the division is added, to the last adjustable child; min and
            // max clamps can still make the shares sum to more or less than the free height.
            if (++seenAdjustable == adjustable) cy += leftover;
        }
        // Measured again at the narrowed width; cx 0 fills the width less padding.
        SIZE sz = c->EstimateSize(SIZE{width, height});
        int cx = sz.cx > 0 ? Clamp(sz.cx, c->GetMinWidth(), c->GetMaxWidth())
                           : width - pad.left - pad.right;
        RECT r{content.left + pad.left, y + pad.top, content.left + pad.left + cx, y + pad.top + cy};
        c->SetPos(r, false);
        // Hidden and floating children do not advance y.
        y += cy + pad.top + pad.bottom + m_iChildPadding;
    }
}

void* CHorizontalLayoutUI::GetInterface(const std::wstring& name) {
    if (name == L"HorizontalLayout") return this;
    return CContainerUI::GetInterface(name);
}

// The horizontal layout follows the vertical one along x but never calls ProcessScrollBar and
// applies no scroll offset, so children wider than the content run past its right edge.
void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect(rc);
    int width = content.right - content.left, height = content.bottom - content.top;
    std::vector<Fit> fits;
    int fixed = 0, adjustable = 0, visible = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible() || c->IsFloat()) { fits.push_back({0, false}); continue; }
        RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(SIZE{width, height});
        bool adj = sz.cx == 0;
        int cx = adj ? 0 : Clamp(sz.cx, c->GetMinWidth(), c->GetMaxWidth());
        fits.push_back({cx, adj});
        if (adj) ++adjustable;
        fixed += cx + pad.left + pad.right;
        ++visible;
    }
    if (visible > 1) fixed += (visible - 1) * m_iChildPadding;
    int share = adjustable > 0 ? std::max(0, (width - fixed) / adjustable) : 0;
    int leftover = adjustable > 0 ? std::max(0, width - fixed) - share * adjustable : 0;
    int seenAdjustable = 0;
    int x = content.left;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* c = m_items[i];
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) { SetFloatPos(c, content); continue; }
        RECT pad = c->GetPadding();
        int cx = fits[i].size;
        if (fits[i].adjustable) {
            cx = Clamp(share, c->GetMinWidth(), c->GetMaxWidth());
            if (++seenAdjustable == adjustable) cx += leftover;
        }
        SIZE sz = c->EstimateSize(SIZE{width, height});
        int cy = sz.cy > 0 ? Clamp(sz.cy, c->GetMinHeight(), c->GetMaxHeight())
                           : height - pad.top - pad.bottom;
        RECT r{x + pad.left, content.top + pad.top, x + pad.left + cx, content.top + pad.top + cy};
        c->SetPos(r, false);
        x += cx + pad.left + pad.right + m_iChildPadding;
    }
}

void* CTileLayoutUI::GetInterface(const std::wstring& name) {
    if (name == L"TileLayout") return this;
    return CContainerUI::GetInterface(name);
}

void CTileLayoutUI::SetColumns(int n) {
    if (n <= 0) return;
    m_nColumns = n;
    NeedUpdate();
}

void CTileLayoutUI::SetItemSize(SIZE sz) {
    m_szItem = sz;
    NeedUpdate();
}

void CTileLayoutUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    if (n == L"columns") SetColumns(ParseInt(v));
    else if (n == L"itemsize") SetItemSize(ParseSize(v));
    else CContainerUI::SetAttribute(n, v);
}

void CTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect(rc);
    int width = content.right - content.left;
    int columns = m_nColumns;
    // A fixed cell width derives the column count from the width and overrides columns; e.g. width
    // 330, padding 10 and cells 100 give 340 / 110 = 3 columns.
    if (m_szItem.cx > 0) columns = std::max(1, int((width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding)));
    // Without a cell width, m_nColumns columns share the width evenly.
    int cellWidth = m_szItem.cx > 0 ? m_szItem.cx : (width - (columns - 1) * m_iChildPadding) / columns;
    // Measure rows first, so the scroll range is known before placing.
    std::vector<CControlUI*> flow;
    for (CControlUI* c : m_items)
        if (c->IsVisible() && !c->IsFloat()) flow.push_back(c);
    std::vector<int> rowHeights;
    for (size_t i = 0; i < flow.size(); ++i) {
        int h = m_szItem.cy > 0 ? m_szItem.cy : int(flow[i]->EstimateSize(SIZE{cellWidth, 0}).cy);
        RECT pad = flow[i]->GetPadding();
        h += pad.top + pad.bottom;
        // A row is as tall as its tallest child, padding included.
        if (i % size_t(columns) == 0) rowHeights.push_back(h);
        else rowHeights.back() = std::max(rowHeights.back(), h);
    }
    int required = 0;
    for (int h : rowHeights) required += h + m_iChildPadding;
    // Padding counts only between rows, not after the last.
    if (!rowHeights.empty()) required -= m_iChildPadding;
    ProcessScrollBar(rc, 0, required);
    content = ContentRect(rc);
    int y = content.top - GetScrollPos().cy;
    for (size_t i = 0; i < flow.size(); ++i) {
        size_t row = i / size_t(columns), col = i % size_t(columns);
        // y moves down by the previous row's height at the start of each new row.
        if (col == 0 && row > 0) y += rowHeights[row - 1] + m_iChildPadding;
        CControlUI* c = flow[i];
        RECT pad = c->GetPadding();
        int x = content.left + int(col) * (cellWidth + m_iChildPadding);
        SIZE sz = c->EstimateSize(SIZE{cellWidth, rowHeights[row]});
        int cx = sz.cx > 0 ? sz.cx : cellWidth - pad.left - pad.right;
        int cy = sz.cy > 0 ? sz.cy : rowHeights[row] - pad.top - pad.bottom;
        c->SetPos(RECT{x + pad.left, y + pad.top, x + pad.left + cx, y + pad.top + cy}, false);
    }
    // Floating children are placed after the grid, relative to the content rectangle.
    for (CControlUI* c : m_items)
        if (c->IsVisible() && c->IsFloat()) SetFloatPos(c, content);
}

void* CScrollBarUI::GetInterface(const std::wstring& name) {
    if (name == L"ScrollBar") return this;
    return CControlUI::GetInterface(name);
}

void CScrollBarUI::SetScrollRange(int nRange) {
    // Negative ranges become 0, and the position is clamped again so it stays within 0..range.
    m_nRange = std::max(0, nRange);
    m_nScrollPos = Clamp(m_nScrollPos, 0, m_nRange);
    Invalidate();
}

void CScrollBarUI::SetScrollPos(int nPos) {
    m_nScrollPos = Clamp(nPos, 0, m_nRange);
    Invalidate();
}

void CScrollBarUI::SetAttribute(const std::wstring& n, const std::wstring& v) {
    DWORD color;
    if (n == L"linesize") m_nLineSize = std::max(1, ParseInt(v));
    else if (n == L"thumbcolor") { if (ParseColor(v, color)) m_dwThumbColor = color; }
    else CControlUI::SetAttribute(n, v);
}

RECT CScrollBarUI::GetThumbRect() const {
    int h = m_rcItem.bottom - m_rcItem.top;
    int total = h + m_nRange;
    // The thumb's length is the visible share of the total, at least 16 pixels and at most the
    // bar; e.g. h 200 and range 300 give 200 * 200 / 500 = 80.
    int thumb = total > 0 ? std::max(16, int((long long)h * h / total)) : h;
    thumb = std::min(thumb, h);
    // The thumb's travel h - thumb maps linearly onto 0..range; e.g. position 150 of 300 with an
    // 80-pixel thumb gives top 60.
    int top = m_nRange > 0 ? int((long long)(h - thumb) * m_nScrollPos / m_nRange) : 0;
    return RECT{m_rcItem.left, m_rcItem.top + top, m_rcItem.right, m_rcItem.top + top + thumb};
}

// A light fallback color is used when no background color is set.
void CScrollBarUI::PaintBkColor(HDC hDC) { FillRectArgb(hDC, m_rcItem, m_dwBackColor ? m_dwBackColor : 0xFFF1F2F5); }

void CScrollBarUI::PaintStatusImage(HDC hDC) {
    RECT thumb = GetThumbRect();
    FillRectArgb(hDC, thumb, m_dwThumbColor, SIZE{6, 6});
}

void CScrollBarUI::DoEvent(TEventUI& event) {
    int h = m_rcItem.bottom - m_rcItem.top;
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN: {
        RECT thumb = GetThumbRect();
        // A press on the thumb starts a drag; a press elsewhere pages by one bar height towards
        // the click.
        if (PtInRect(&thumb, event.ptMouse)) {
            m_bDragging = true;
            m_ptDrag = event.ptMouse;
            m_nDragPos = m_nScrollPos;
        } else if (m_pOwner) {
            int page = std::max(1, h);
            SIZE pos = m_pOwner->GetScrollPos();
            pos.cy += event.ptMouse.y < thumb.top ? -page : page;
            m_pOwner->SetScrollPos(pos);
        }
        return;
    }
    case UIEVENT_MOUSEMOVE:
        if (m_bDragging && m_pOwner) {
            RECT thumb = GetThumbRect();
            int track = h - (thumb.bottom - thumb.top);
            if (track > 0) {
                // Mouse travel since the press is scaled from track pixels to scroll units and
                // added to the position at the press; e.g. track 120, range 300 and 40 pixels down
                // give +100.
                long long moved = (long long)(event.ptMouse.y - m_ptDrag.y) * m_nRange / track;
                m_pOwner->SetScrollPos(SIZE{0, LONG(m_nDragPos + moved)});
            }
        }
        return;
    case UIEVENT_BUTTONUP:
        m_bDragging = false;
        return;
    default:
        CControlUI::DoEvent(event);
    }
}

}  // namespace ui
