/*
 * Each window gets one manager that owns its control tree and routes its input. Every constructed
 * manager joins the process-wide list in Managers(). TranslateMessage walks from a message's
 * window up through its parents to find the manager for that window and offers it to the
 * pre-message filters. MessageHandler runs the message filters first. It then lays out, hit-tests
 * and sends TEventUI events to the focused, hovered or pressed control, and ends by deleting the
 * controls queued for delayed cleanup. Name lookups use a map plus per-name counts, which
 * RegisterName, UnregisterName and ReapObjects keep in step as controls join and leave the tree.
 */
#include "ui/ui_manager.h"

#include <algorithm>
#include <windowsx.h>
#include <commctrl.h>

#include "ui/ui_controls.h"
#include "ui/ui_driver.h"
#include "ui/ui_render.h"

namespace ui {

namespace {

HINSTANCE g_instance = nullptr;
std::wstring g_resource_path;
// A function-local static, so the list exists before the first manager's constructor pushes into
// it; TranslateMessage, FromWindow and Exists all search it.
std::vector<CPaintManagerUI*>& Managers() {
    static std::vector<CPaintManagerUI*> managers;
    return managers;
}

struct NameSearch {
    const std::wstring* name;
};
// Returns the control when its name equals the sought one, else nullptr.
CControlUI* FindByName(CControlUI* c, void* data) {
    return c->GetName() == *static_cast<NameSearch*>(data)->name ? c : nullptr;
}
// Returns whatever control it is given, so the result rests entirely on which controls the flags
// passed to FindControl let through.
CControlUI* FindHit(CControlUI* c, void*) { return c; }

struct Collect {
    std::vector<CControlUI*>* out;
    const std::wstring* cls;
};
// Always returns nullptr so the search never stops early; a null cls collects every control
// visited.
CControlUI* CollectAll(CControlUI* c, void* data) {
    auto* col = static_cast<Collect*>(data);
    if (!col->cls || c->GetClass() == *col->cls) col->out->push_back(c);
    return nullptr;
}

std::vector<CControlUI*> Subtree(CControlUI* root, const std::wstring* cls = nullptr) {
    std::vector<CControlUI*> out;
    Collect col{&out, cls};
    // A null root yields an empty vector.
    if (root) root->FindControl(CollectAll, &col, UIFIND_ALL);
    return out;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() { Managers().push_back(this); }

// The manager leaves the list first, so FromWindow and TranslateMessage stop finding it; m_pRoot
// is cleared before the delete, so UnregisterName, if reached meanwhile, returns without walking a
// tree being torn down.
CPaintManagerUI::~CPaintManagerUI() {
    if (m_hwndTooltip && IsWindow(m_hwndTooltip)) DestroyWindow(m_hwndTooltip);
    auto& all = Managers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
    // Deletes controls queued by AddDelayedCleanup, including an old root replaced in
    // AttachDialog.
    FlushDelayedCleanup();
    // The manager owns every HFONT it created in AddFont and the fallback font.
    for (auto& [id, f] : m_fonts)
        if (f.hFont) DeleteObject(f.hFont);
    if (m_hFallbackFont) DeleteObject(m_hFallbackFont);
}

void CPaintManagerUI::Init(HWND hWnd) {
    // The tooltip belongs to the window; it goes with it.
    if (hWnd != m_hWndPaint) m_hwndTooltip = nullptr;
    m_hWndPaint = hWnd;
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) { g_instance = hInst; }
// Falls back to the executable's module handle when SetInstance was never called.
HINSTANCE CPaintManagerUI::GetInstance() { return g_instance ? g_instance : GetModuleHandleW(nullptr); }
void CPaintManagerUI::SetCurrentPath(const std::wstring& path) { SetCurrentDirectoryW(path.c_str()); }

// Ensures a trailing separator: "C:\skin" becomes "C:\skin\"; an empty path stays empty, so
// ResolvePath then returns bare names.
void CPaintManagerUI::SetResourcePath(const std::wstring& path) {
    g_resource_path = path;
    if (!g_resource_path.empty() && g_resource_path.back() != L'\\' && g_resource_path.back() != L'/')
        g_resource_path += L'\\';
}
const std::wstring& CPaintManagerUI::GetResourcePath() { return g_resource_path; }

std::wstring CPaintManagerUI::ResolvePath(const std::wstring& name) {
    if (name.empty() || name[0] == kMemoryImageMark) return name;
    // A drive letter ("C:...") or a leading slash counts as absolute; "img/a.png" with resource
    // path "C:\skin\" resolves to "C:\skin\img/a.png".
    bool absolute = (name.size() > 1 && name[1] == L':') || name[0] == L'\\' || name[0] == L'/';
    return absolute ? name : g_resource_path + name;
}

bool CPaintManagerUI::TranslateMessage(const MSG* pMsg) {
    // Keys go to whichever window has focus; the owning dialog's manager sees
    // them first (Escape and Return are handled there).
    HWND target = pMsg->hwnd;
    // The walk stops at the first window without WS_CHILD, such as a top-level or popup window.
    while (target) {
        // Iterates a copy, so a filter that creates or destroys a manager does not invalidate the
        // loop; the first matching manager's answer ends the search even when it declines.
        for (CPaintManagerUI* pm : std::vector<CPaintManagerUI*>(Managers())) {
            if (pm->m_hWndPaint != target) continue;
            LRESULT lRes = 0;
            if (pm->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, lRes)) return true;
            return false;
        }
        if (!(GetWindowLongPtrW(target, GWL_STYLE) & WS_CHILD)) break;
        target = GetParent(target);
    }
    return false;
}

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hWnd) {
    for (CPaintManagerUI* pm : Managers())
        if (hWnd && pm->m_hWndPaint == hWnd) return pm;
    return nullptr;
}

bool CPaintManagerUI::Exists(const CPaintManagerUI* pm) {
    const auto& all = Managers();
    return std::find(all.begin(), all.end(), pm) != all.end();
}

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    // Reattaching the same root queues nothing; a different old root loses its names and
    // references at once, but is deleted only at the next FlushDelayedCleanup.
    if (m_pRoot && m_pRoot != pControl) {
        CControlUI* old = m_pRoot;
        m_pRoot = nullptr;
        AddDelayedCleanup(old);
    }
    m_pRoot = pControl;
    m_bUpdateNeeded = true;
    return InitControls(pControl);
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (!pControl) return false;
    pControl->SetManager(this, pParent ? pParent : pControl->GetParent(), true);
    return true;
}

// m_bNameCounted keeps a control from being counted twice; emplace never replaces, so with buttons
// A then B both named "ok" the map points at A and the count is 2.
void CPaintManagerUI::RegisterName(CControlUI* pControl) {
    const std::wstring& name = pControl->GetName();
    if (name.empty()) return;
    if (!pControl->m_bNameCounted) {
        pControl->m_bNameCounted = true;
        ++m_nameCount[name];
    }
    m_mNameHash.emplace(name, pControl);  // keeps the first one
}

// The map entry goes only if it points at this control. With A and B both named "ok", forgetting A
// empties the entry, leaves a count of 1 and returns true, so the caller looks for B.
bool CPaintManagerUI::ForgetName(CControlUI* pControl) {
    const std::wstring& name = pControl->GetName();
    bool wasEntry = false;
    auto it = m_mNameHash.find(name);
    if (it != m_mNameHash.end() && it->second == pControl) {
        m_mNameHash.erase(it);
        wasEntry = true;
    }
    if (pControl->m_bNameCounted) {
        pControl->m_bNameCounted = false;
        auto count = m_nameCount.find(name);
        if (count != m_nameCount.end() && --count->second <= 0) m_nameCount.erase(count);
    }
    return wasEntry && m_nameCount.count(name) > 0;
}

void CPaintManagerUI::UnregisterName(CControlUI* pControl) {
    if (!ForgetName(pControl) || !m_pRoot) return;
    // Another control of the same name that is still in the tree takes over.
    const std::wstring& name = pControl->GetName();
    // pControl may still be in the tree, so it is skipped explicitly; the first other control in
    // traversal order takes the name.
    for (CControlUI* c : Subtree(m_pRoot)) {
        if (c != pControl && c->GetName() == name) {
            m_mNameHash.emplace(name, c);
            break;
        }
    }
}

void CPaintManagerUI::ClearReferences(CControlUI* pControl) {
    if (m_pFocus == pControl) m_pFocus = nullptr;
    if (m_pEventHover == pControl) m_pEventHover = nullptr;
    if (m_pEventClick == pControl) m_pEventClick = nullptr;
    if (m_pRoot == pControl) m_pRoot = nullptr;
}

// Every control in the removed subtree loses focus, hover, click and root references and its name.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    auto removed = Subtree(pControl);
    removed.push_back(pControl);
    bool successorNeeded = false;
    for (CControlUI* c : removed) {
        ClearReferences(c);
        if (ForgetName(c)) successorNeeded = true;
    }
    // Nothing further to do when no freed name has a remaining holder, or when the tree is gone.
    if (!successorNeeded || !m_pRoot || m_pRoot == pControl) return;
    // A freed name belongs to another control still in the tree.
    std::sort(removed.begin(), removed.end());
    // emplace fills only vacant names, so existing entries stay; for each vacant name the first
    // surviving control in traversal order wins. The sort is what makes binary_search valid.
    for (CControlUI* c : Subtree(m_pRoot))
        if (!c->GetName().empty() && !std::binary_search(removed.begin(), removed.end(), c))
            m_mNameHash.emplace(c->GetName(), c);
}

// Names and references go at once, so lookups never return the control; its memory is freed later,
// outside the handler that removed it.
void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
    if (!pControl) return;
    ReapObjects(pControl);
    m_aDelayedCleanup.push_back(pControl);
}

void CPaintManagerUI::FlushDelayedCleanup() {
    // Swapping before deleting means controls queued during a deletion land in a fresh vector and
    // the loop repeats until none are left.
    while (!m_aDelayedCleanup.empty()) {
        std::vector<CControlUI*> doomed;
        doomed.swap(m_aDelayedCleanup);
        for (CControlUI* c : doomed) delete c;
    }
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    auto it = m_mNameHash.find(name);
    return it == m_mNameHash.end() ? nullptr : it->second;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (!m_pRoot) return nullptr;
    return m_pRoot->FindControl(FindHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST);
}

// Walks the tree rather than the map, so it also finds a control whose name the map gives to
// another; a null parent searches from the root.
CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, const std::wstring& name) const {
    NameSearch s{&name};
    for (CControlUI* c : Subtree(pParent ? pParent : m_pRoot))
        if (FindByName(c, &s)) return c;
    return nullptr;
}

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* pParent, const std::wstring& cls) const {
    return Subtree(pParent ? pParent : m_pRoot, &cls);
}

void CPaintManagerUI::AddNotifier(INotifyUI* p) {
    // Notifiers are kept unique; the message filters below are not, so adding one twice calls it
    // twice, and Remove drops every copy.
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), p) == m_aNotifiers.end()) m_aNotifiers.push_back(p);
}
void CPaintManagerUI::RemoveNotifier(INotifyUI* p) {
    m_aNotifiers.erase(std::remove(m_aNotifiers.begin(), m_aNotifiers.end(), p), m_aNotifiers.end());
}
void CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* p) { m_aPreMessageFilters.push_back(p); }
void CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* p) {
    m_aPreMessageFilters.erase(std::remove(m_aPreMessageFilters.begin(), m_aPreMessageFilters.end(), p),
                               m_aPreMessageFilters.end());
}
void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* p) { m_aMessageFilters.push_back(p); }
void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* p) {
    m_aMessageFilters.erase(std::remove(m_aMessageFilters.begin(), m_aMessageFilters.end(), p),
                            m_aMessageFilters.end());
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
    msg.dwTimestamp = GetTickCount();
    // Iterates a copy, so a notifier may add or remove notifiers during Notify; a notifier removed
    // that way still receives this message.
    for (INotifyUI* n : std::vector<INotifyUI*>(m_aNotifiers)) n->Notify(msg);
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, const std::wstring& type, WPARAM wParam, LPARAM lParam) {
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = pControl;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // ptMouse is in client coordinates; with no window it keeps whatever TNotifyUI sets by
    // default.
    if (m_hWndPaint) {
        GetCursorPos(&msg.ptMouse);
        ScreenToClient(m_hWndPaint, &msg.ptMouse);
    }
    SendNotify(msg);
}

void CPaintManagerUI::AddFont(int id, const std::wstring& name, int size, bool bold, bool underline, bool italic,
                              bool isDefault) {
    LOGFONTW lf{};
    // A negative height asks GDI for that character height, excluding internal leading.
    lf.lfHeight = -size;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = underline;
    lf.lfItalic = italic;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lstrcpynW(lf.lfFaceName, name.c_str(), LF_FACESIZE);
    // Re-adding an id deletes its previous HFONT first; the first font added becomes the default
    // unless a later one is marked isDefault.
    TFontInfo& f = m_fonts[id];
    if (f.hFont) DeleteObject(f.hFont);
    f.hFont = CreateFontIndirectW(&lf);
    f.sFontName = name;
    f.iSize = size;
    f.bBold = bold;
    f.bUnderline = underline;
    f.bItalic = italic;
    if (isDefault || m_defaultFontId < 0) m_defaultFontId = id;
}

HFONT CPaintManagerUI::GetFont(int id) const {
    auto it = m_fonts.find(id);
    // A missing id, or a font whose creation failed, gives the default font.
    if (it != m_fonts.end() && it->second.hFont) return it->second.hFont;
    return GetDefaultFont();
}

HFONT CPaintManagerUI::GetDefaultFont() const {
    auto it = m_fonts.find(m_defaultFontId);
    if (it != m_fonts.end() && it->second.hFont) return it->second.hFont;
    // Created lazily once and owned by the manager (hence mutable in a const method); used when no
    // default font was added.
    if (!m_hFallbackFont) {
        LOGFONTW lf{};
        lf.lfHeight = -12;
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpyW(lf.lfFaceName, L"微软雅黑");
        m_hFallbackFont = CreateFontIndirectW(&lf);
    }
    return m_hFallbackFont;
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    if (pControl == m_pFocus) return;
    // m_pFocus is cleared before KILLFOCUS is sent, so the losing control's handler sees no
    // focused control; a null pControl only removes focus.
    if (m_pFocus) {
        TEventUI ev;
        ev.Type = UIEVENT_KILLFOCUS;
        ev.pSender = pControl;
        CControlUI* old = m_pFocus;
        m_pFocus = nullptr;
        old->DoEvent(ev);
    }
    m_pFocus = pControl;
    if (m_pFocus) {
        TEventUI ev;
        ev.Type = UIEVENT_SETFOCUS;
        ev.pSender = pControl;
        m_pFocus->DoEvent(ev);
    }
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
    if (m_hWndPaint) InvalidateRect(m_hWndPaint, &rc, FALSE);
}

void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    if (m_hWndPaint) InvalidateRect(m_hWndPaint, nullptr, FALSE);
}

void CPaintManagerUI::LayoutIfNeeded() {
    // The flag is cleared before SetPos, so a NeedUpdate raised during layout schedules another
    // pass rather than being lost.
    if (!m_bUpdateNeeded || !m_pRoot || !m_hWndPaint) return;
    m_bUpdateNeeded = false;
    RECT rc;
    GetClientRect(m_hWndPaint, &rc);
    m_pRoot->SetPos(rc, false);
}

void CPaintManagerUI::RenderTo(HDC hDC, const RECT& rcPaint) {
    LayoutIfNeeded();
    if (m_pRoot) m_pRoot->DoPaint(hDC, rcPaint);
}

namespace {

TOOLINFOW TrackedTool(HWND owner, wchar_t* text) {
    TOOLINFOW ti{};
    // The first version's size: every version of the tooltip control takes it.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    // Tracking tools are placed only by TTM_TRACKPOSITION, at screen coordinates; uId 1 names the
    // one tool each manager uses.
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = owner;
    ti.uId = 1;
    ti.lpszText = text;
    return ti;
}

}  // namespace

void CPaintManagerUI::ShowToolTip(const std::wstring& text, POINT pt) {
    // Drops a handle whose window no longer exists, such as one destroyed along with its owner
    // window.
    if (m_hwndTooltip && !IsWindow(m_hwndTooltip)) m_hwndTooltip = nullptr;
    m_sToolTipText = text;
    // ti points into m_sToolTipText, so the text must outlive the messages below.
    TOOLINFOW ti = TrackedTool(m_hWndPaint, m_sToolTipText.data());
    if (!m_hwndTooltip) {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        m_hwndTooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWndPaint, nullptr,
                                        GetInstance(), nullptr);
        if (!m_hwndTooltip) return;
        // The skin's own font, so that Chinese tips read as the window does.
        SendMessageW(m_hwndTooltip, WM_SETFONT, WPARAM(GetDefaultFont()), FALSE);
        // Long paths wrap instead of running off the screen.
        SendMessageW(m_hwndTooltip, TTM_SETMAXTIPWIDTH, 0, 600);
        SendMessageW(m_hwndTooltip, TTM_ADDTOOLW, 0, LPARAM(&ti));
    }
    SendMessageW(m_hwndTooltip, TTM_UPDATETIPTEXTW, 0, LPARAM(&ti));
    // Below the pointer's tip, clear of the pointer itself.
    POINT at = pt;
    ClientToScreen(m_hWndPaint, &at);
    // With a 32-pixel cursor height, the tip sits 21 pixels below the pointer.
    at.y += GetSystemMetrics(SM_CYCURSOR) * 2 / 3;
    SendMessageW(m_hwndTooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, TRUE, LPARAM(&ti));
}

void CPaintManagerUI::HideToolTip() {
    if (!m_hwndTooltip || !IsWindow(m_hwndTooltip)) return;
    // Deactivating needs only the owner and uId to identify the tool; the text is not read.
    TOOLINFOW ti = TrackedTool(m_hWndPaint, nullptr);
    SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, FALSE, LPARAM(&ti));
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // The first filter that sets handled wins; when none does, lRes keeps the last filter's return
    // value.
    for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(m_aPreMessageFilters)) {
        bool handled = false;
        lRes = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) return true;
    }
    return false;
}

void CPaintManagerUI::DispatchMouse(int type, CControlUI* target, POINT pt, WPARAM wParam, LPARAM lParam) {
    if (!target) return;
    TEventUI ev;
    ev.Type = type;
    ev.pSender = target;
    ev.ptMouse = pt;
    ev.wParam = wParam;
    ev.lParam = lParam;
    // For mouse messages the low word of wParam carries the MK_ button and key flags.
    ev.wKeyState = static_cast<WORD>(wParam);
    ev.dwTimestamp = GetTickCount();
    target->DoEvent(ev);
}

// A message taken by a filter returns before the FlushDelayedCleanup at the end.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (!m_hWndPaint) return false;
    for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(m_aMessageFilters)) {
        bool handled = false;
        lRes = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) return true;
    }
    // Client coordinates for mouse messages; WM_MOUSEWHEEL's lParam is in screen coordinates and
    // is converted below.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    bool handled = true;
    switch (uMsg) {
    case WM_ERASEBKGND:
        // Returning 1 skips background erasing; WM_PAINT fills the whole client area itself, so
        // erasing would only flicker.
        lRes = 1;
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(m_hWndPaint, &ps);
        RECT client;
        GetClientRect(m_hWndPaint, &client);
        // Keeps the bitmap at least 1x1 when the client area is empty, for example when minimised.
        int w = std::max<LONG>(1, client.right), h = std::max<LONG>(1, client.bottom);
        HDC mem = CreateCompatibleDC(hdc);
        HBITMAP bmp = CreateCompatibleBitmap(hdc, w, h);
        HGDIOBJ old = SelectObject(mem, bmp);
        // The whole client area is drawn off-screen, but only the invalid rectangle is copied to
        // the window.
        FillRect(mem, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RenderTo(mem, client);
        BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, mem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        EndPaint(m_hWndPaint, &ps);
        lRes = 0;
        break;
    }
    case WM_SIZE:
        m_bUpdateNeeded = true;
        InvalidateRect(m_hWndPaint, nullptr, FALSE);
        // Unhandled so the default processing still runs; the layout happens at the next paint or
        // input.
        handled = false;
        break;
    case WM_MOUSEMOVE: {
        // Hover tracking ends with each WM_MOUSEHOVER: the next move asks again.
        if (!m_bMouseTracking) {
            TRACKMOUSEEVENT tme{sizeof(tme), TME_HOVER | TME_LEAVE, m_hWndPaint, HOVER_DEFAULT};
            TrackMouseEvent(&tme);
            m_bMouseTracking = true;
        }
        LayoutIfNeeded();
        CControlUI* hit = FindControl(pt);
        // Hover changes hide the tip, send MOUSELEAVE to the old control and MOUSEENTER to the new
        // one; a null on either side is skipped by DispatchMouse.
        if (hit != m_pEventHover) {
            HideToolTip();
            CControlUI* old = m_pEventHover;
            m_pEventHover = hit;
            DispatchMouse(UIEVENT_MOUSELEAVE, old, pt, wParam, lParam);
            DispatchMouse(UIEVENT_MOUSEENTER, m_pEventHover, pt, wParam, lParam);
        }
        // While the button is held, moves go to the pressed control, so a drag outside it still
        // reaches it.
        DispatchMouse(UIEVENT_MOUSEMOVE, m_pEventClick ? m_pEventClick : m_pEventHover, pt, wParam, lParam);
        lRes = 0;
        break;
    }
    case WM_MOUSEHOVER: {
        // Hover tracking has ended, so the next WM_MOUSEMOVE asks for it again.
        m_bMouseTracking = false;
        LayoutIfNeeded();
        CControlUI* hit = FindControl(pt);
        std::wstring tip = hit ? hit->GetToolTip() : std::wstring();
        if (tip.empty()) HideToolTip();
        else ShowToolTip(tip, pt);
        lRes = 0;
        break;
    }
    case WM_MOUSELEAVE: {
        HideToolTip();
        m_bMouseTracking = false;
        CControlUI* old = m_pEventHover;
        m_pEventHover = nullptr;
        DispatchMouse(UIEVENT_MOUSELEAVE, old, pt, wParam, lParam);
        lRes = 0;
        break;
    }
    case WM_RBUTTONDOWN:
        HideToolTip();
        handled = false;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        HideToolTip();
        ::SetFocus(m_hWndPaint);
        LayoutIfNeeded();
        CControlUI* hit = FindControl(pt);
        // A miss or a disabled control still counts as handled, with no focus change or capture.
        if (!hit || !hit->IsEnabled()) break;
        m_pEventClick = hit;
        // Capture makes WM_LBUTTONUP arrive even if the button is released outside the window.
        SetCapture(m_hWndPaint);
        SetFocus(hit);
        // SetFocus may have run handlers that removed the control.
        if (m_pEventClick == hit)
            DispatchMouse(uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, hit, pt, wParam, lParam);
        lRes = 0;
        break;
    }
    case WM_LBUTTONUP: {
        ReleaseCapture();
        // The button-up goes to the pressed control wherever the pointer is now; m_pEventClick is
        // cleared before dispatch.
        CControlUI* target = m_pEventClick;
        m_pEventClick = nullptr;
        DispatchMouse(UIEVENT_BUTTONUP, target, pt, wParam, lParam);
        lRes = 0;
        break;
    }
    case WM_MOUSEWHEEL: {
        HideToolTip();
        POINT spt = pt;
        ScreenToClient(m_hWndPaint, &spt);
        CControlUI* hit = FindControl(spt);
        DispatchMouse(UIEVENT_SCROLLWHEEL, hit, spt, wParam, lParam);
        lRes = 0;
        break;
    }
    case WM_COMMAND:
        // For EN_CHANGE lParam is the native edit's HWND; the tree is searched linearly for the
        // edit control that owns it.
        if (HIWORD(wParam) == EN_CHANGE && lParam) {
            for (CControlUI* c : Subtree(m_pRoot, nullptr)) {
                auto* edit = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
                if (edit && edit->GetNativeWindow() == reinterpret_cast<HWND>(lParam)) {
                    edit->OnNativeChange();
                    break;
                }
            }
        }
        handled = false;
        break;
    case WM_COPYDATA:
        // Returns TRUE to the sender only when UiProbe answered the request.
        handled = UiProbe::Answer(m_hWndPaint, wParam, lParam);
        lRes = handled ? TRUE : FALSE;
        break;
    case WM_KEYDOWN:
        if (m_pFocus) {
            TEventUI ev;
            ev.Type = UIEVENT_KEYDOWN;
            ev.pSender = m_pFocus;
            // The virtual-key code, not a translated character.
            ev.chKey = static_cast<wchar_t>(wParam);
            ev.wParam = wParam;
            ev.lParam = lParam;
            m_pFocus->DoEvent(ev);
            lRes = 0;
        } else {
            handled = false;
        }
        break;
    default:
        handled = false;
    }
    // Runs after every message that reaches the switch, handled or not, so controls removed by
    // event handlers are deleted once no handler is still using them.
    FlushDelayedCleanup();
    return handled;
}

}  // namespace ui
