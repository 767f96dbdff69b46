/*
 * Ties each native top-level window to a C++ object, routes its messages through virtual handlers,
 * and runs nested modal loops that end when a WM_CLOSE reaches default handling. CWindowWnd stores
 * the object pointer given to CreateWindowExW in the window's user data and unbinds it at
 * WM_NCDESTROY. WindowImplBase builds a control tree from a skin file on WM_CREATE and drops the
 * system frame so that tree fills the window. Unhandled messages pass, in turn, to
 * HandleCustomMessage, the paint manager and DefWindowProcW. Free helpers paint control trees into
 * DIB sections, read or save their pixels, and wait on a handle while this thread's messages keep
 * flowing.
 */
#include "ui/ui_window.h"

#include <algorithm>
#include <windowsx.h>

#include "ui/ui_builder.h"
#include "ui/ui_render.h"

namespace ui {

// ---- CWindowWnd

bool CWindowWnd::RegisterWindowClass() {
    HINSTANCE inst = CPaintManagerUI::GetInstance();
    WNDCLASSEXW existing{sizeof(existing)};
    // A second RegisterClass of the same name fails without a telling error
    // code under some systems, so ask first.
    if (GetClassInfoExW(inst, GetWindowClassName(), &existing)) return true;
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &CWindowWnd::WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    return RegisterClassExW(&wc) != 0;
}

HWND CWindowWnd::Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                        int cx, int cy) {
    // Called on every Create, so it must be repeatable; the GetClassInfoExW check makes later
    // calls return true at once.
    if (!RegisterWindowClass()) return nullptr;
    // Passing this as the create parameter lets WndProc bind the object at WM_NCCREATE, so m_hWnd
    // is already set when WM_CREATE reaches HandleMessage. This assignment stores the same handle,
    // or null on failure.
    m_hWnd = CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent, nullptr,
                             CPaintManagerUI::GetInstance(), this);
    return m_hWnd;
}

HWND CWindowWnd::Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc) {
    // The rect becomes origin and size, e.g. {10,20,110,70} gives x=10, y=20, cx=100, cy=50.
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

// bShow false hides; bTakeFocus false shows without activating, so focus stays where it was.
void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (!IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    if (!IsWindow(m_hWnd)) return 0;
    // m_hWnd is cleared at WM_NCDESTROY, so the loop tests a local copy to see the window go.
    HWND hWnd = m_hWnd;
    HWND owner = GetWindow(hWnd, GW_OWNER);
    // A box opened over an owner that another modal run keeps disabled must
    // leave it so: the outer run has not ended.
    m_modal_owner = owner && IsWindowEnabled(owner) ? owner : nullptr;
    // Reset so a window destroyed without a passing WM_CLOSE returns 0, not the previous run's
    // value.
    m_modal_result = 0;
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    // An owner that was already disabled is disabled again harmlessly; m_modal_owner is null then,
    // so this run never re-enables it.
    if (owner) EnableWindow(owner, FALSE);
    MSG msg{};
    bool quit = false;
    while (IsWindow(hWnd)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW gives 0 for WM_QUIT, whose exit code is kept for re-posting, and -1 on
        // failure, which just ends the run.
        if (got == 0 || got == -1) { quit = got == 0; break; }
        // The paint manager sees each message first; one it consumes is neither translated nor
        // dispatched.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // A no-op when the WM_CLOSE path already released the owner; otherwise it covers runs ended by
    // WM_QUIT or by destruction without a WM_CLOSE.
    ReleaseModalOwner();
    if (quit) PostQuitMessage(int(msg.wParam));
    return m_modal_result;
}

void CWindowWnd::ReleaseModalOwner() {
    // Clearing the member makes a second call do nothing, so the owner is enabled and focused at
    // most once per run.
    if (!m_modal_owner) return;
    EnableWindow(m_modal_owner, TRUE);
    SetFocus(m_modal_owner);
    m_modal_owner = nullptr;
}

void CWindowWnd::Close(UINT nRet) {
    // Posted, so Close returns before the window goes; nRet travels in wParam to HandleMessage,
    // which keeps it as the modal result.
    if (IsWindow(m_hWnd)) ::PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow() {
    if (!IsWindow(m_hWnd)) return;
    RECT rcDlg;
    GetWindowRect(m_hWnd, &rcDlg);
    RECT rcArea;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcArea, 0);
    RECT rcCenter = rcArea;
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized owner has no useful rect, so the work area is the centre then.
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &rcCenter);
    int w = rcDlg.right - rcDlg.left, h = rcDlg.bottom - rcDlg.top;
    int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
    // Clamped into the work area, with the left and top edges winning when the window is larger.
    // Example: work area 0..1920 and a 400-wide window centred on an owner at x 1700..2100 gives
    // 1900-200=1700, clamped to 1920-400=1520.
    x = std::max<int>(rcArea.left, std::min<int>(x, rcArea.right - w));
    y = std::max<int>(rcArea.top, std::min<int>(y, rcArea.bottom - h));
    // The -1 sizes are ignored because of SWP_NOSIZE.
    SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc;
    // The client rect starts at (0,0), so right and bottom are its width and height; -1 keeps that
    // dimension, and the result is passed to SetWindowPos as the window size.
    if (!GetClientRect(m_hWnd, &rc)) return;
    if (cx != -1) rc.right = cx;
    if (cy != -1) rc.bottom = cy;
    SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CLOSE) {
        // Only a close the window lets through ends a modal run: its value is
        // the run's result, and the owner takes input again before this
        // window goes, so that the system hands the activation back to it. A
        // window that answers a close itself (a question first, a stop) keeps
        // its owner disabled.
        m_modal_result = UINT(wParam);
        ReleaseModalOwner();
    }
    // For a WM_CLOSE that gets here, default handling destroys the window, which ends a ShowModal
    // loop.
    return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* self = nullptr;
    // WM_NCCREATE is the first message carrying the create parameter; messages sent earlier, such
    // as the first WM_GETMINMAXINFO, find no pointer and go to DefWindowProcW.
    if (uMsg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<CWindowWnd*>(cs->lpCreateParams);
        self->m_hWnd = hWnd;
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, LONG_PTR(self));
    } else {
        self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    }
    if (!self) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    // The last message is handled while still bound. The pointer is then removed so nothing later
    // reaches the object, and self is not read after OnFinalMessage.
    if (uMsg == WM_NCDESTROY) {
        LRESULT lRes = self->HandleMessage(uMsg, wParam, lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        self->m_hWnd = nullptr;
        self->OnFinalMessage(hWnd);
        return lRes;
    }
    return self->HandleMessage(uMsg, wParam, lParam);
}

// ---- WindowImplBase

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
    LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    // Removes the system caption and sizing frame; the skin draws its own and OnNcHitTest supplies
    // dragging.
    style &= ~LONG_PTR(WS_CAPTION | WS_THICKFRAME);
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    // The paint manager is bound to the window and registered as a filter before the builder,
    // which is given that manager.
    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    // Folder and file are joined as they are, so a nonempty folder needs its own trailing
    // separator, e.g. L"skin\\" + L"main.xml".
    CControlUI* root = builder.Create(GetSkinFolder() + GetSkinFile(), nullptr, this, &m_pm);
    if (!root) {
        OutputDebugStringW((L"skin failed: " + builder.GetLastErrorMessage()).c_str());
        return -1;  // CreateWindowEx fails and the caller sees no window
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // The frame changed with the style; the system must hear of it, or it
    // keeps the caption's metrics and surface.
    SIZE init = m_pm.GetInitSize();
    UINT flags = SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED;
    // Resizes to the skin's initial size only when both sides are positive; otherwise it only
    // applies the frame change.
    if (init.cx > 0 && init.cy > 0) SetWindowPos(m_hWnd, nullptr, 0, 0, init.cx, init.cy, flags);
    else SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE);
    // Runs after the tree is attached and the window sized, so overrides can look up controls.
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
    // The signed macros keep negative coordinates from monitors left of or above the primary one.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(m_hWnd, &pt);
    RECT client;
    GetClientRect(m_hWnd, &client);
    RECT cap = m_pm.GetCaptionRect();
    // The caption's left and right are insets from the client edges, its top and bottom offsets
    // from the top. With cap {0,0,0,32}, points with y in 0..31 across the full width count.
    if (pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top && pt.y < cap.bottom) {
        CControlUI* c = m_pm.FindControl(pt);
        // Buttons and edits in the caption stay clickable; any other spot there drags the window.
        if (!c || (!c->GetInterface(L"Button") && !c->GetInterface(L"Edit"))) return HTCAPTION;
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool&) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
    RECT work;
    // SPI_GETWORKAREA gives the primary monitor's work area, so maximizing fills it rather than
    // covering the taskbar.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    mmi->ptMaxPosition = POINT{work.left, work.top};
    mmi->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
    SIZE minInfo = m_pm.GetMinInfo();
    // Only positive skin minimums replace the system's minimum track size.
    if (minInfo.cx > 0) mmi->ptMinTrackSize.x = minInfo.cx;
    if (minInfo.cy > 0) mmi->ptMinTrackSize.y = minInfo.cy;
    return 0;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam == VK_ESCAPE) {
        Close(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    // Only Escape and Return are offered; the base answers FALSE for Return, so it stays
    // unhandled.
    if (uMsg == WM_KEYDOWN && (wParam == VK_ESCAPE || wParam == VK_RETURN)) {
        bHandled = ResponseDefaultKeyEvent(wParam) != FALSE;
    }
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    // Starts true; each case not answered here clears it, passing the message down the chain.
    bool bHandled = true;
    switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_NCACTIVATE: lRes = IsIconic(m_hWnd) ? FALSE : TRUE; break;
    // Returning 0 without changing the proposed rect makes the client area cover the whole window.
    case WM_NCCALCSIZE: lRes = 0; break;
    case WM_NCPAINT: lRes = 0; break;
    case WM_NCHITTEST: lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled); break;
    case WM_GETMINMAXINFO: lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled); break;
    case WM_SYSCOMMAND:
        // The system close (Alt+F4) answers like Escape, never with a stray 0.
        if ((wParam & 0xFFF0) == SC_CLOSE) ResponseDefaultKeyEvent(VK_ESCAPE);
        else bHandled = false;
        break;
    default: bHandled = false;
    }
    if (bHandled) return lRes;
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lRes;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    // Last step, where WM_CLOSE records the modal result and releases the owner.
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void WindowImplBase::OnFinalMessage(HWND) {
    // The object is leaving its window, so the paint manager is detached from it and from the
    // window.
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
    m_pm.Init(nullptr);
}

// ---- rendering for tests

namespace {

HBITMAP CreateDib(int cx, int cy, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = cx;
    // A negative height makes the DIB top-down, so memory row 0 is the top line; 32-bit rows need
    // no padding.
    bi.bmiHeader.biHeight = -cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

HBITMAP Render(int cx, int cy, const std::function<void(HDC, const RECT&)>& paint) {
    // A zero or negative size, e.g. a minimized window's client rect, gives no bitmap.
    if (cx <= 0 || cy <= 0) return nullptr;
    void* bits = nullptr;
    HBITMAP bmp = CreateDib(cx, cy, &bits);
    if (!bmp) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT rc{0, 0, cx, cy};
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    paint(dc, rc);
    // Flushes GDI batching so the pixels are in memory before anyone reads them through the bits
    // pointer.
    GdiFlush();
    // The bitmap is deselected before the DC is deleted; the caller owns it and must free it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

}  // namespace

HBITMAP RenderToBitmap(HWND hWnd) {
    CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hWnd);
    RECT client;
    if (!pm || !GetClientRect(hWnd, &client)) return nullptr;
    return Render(client.right, client.bottom, [pm](HDC dc, const RECT& rc) { pm->RenderTo(dc, rc); });
}

HBITMAP RenderControlToBitmap(CControlUI* pControl, int cx, int cy) {
    if (!pControl) return nullptr;
    return Render(cx, cy, [pControl](HDC dc, const RECT& rc) {
        // SetPos moves the control itself, and that position stays after the render.
        pControl->SetPos(rc, false);
        pControl->DoPaint(dc, rc);
    });
}

SIZE GetBitmapSize(HBITMAP hBmp) {
    BITMAP bm{};
    if (!hBmp || !GetObjectW(hBmp, sizeof(bm), &bm)) return SIZE{};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

DWORD GetBitmapPixel(HBITMAP hBmp, int x, int y) {
    DIBSECTION ds{};
    // Only DIB sections qualify, since GetObjectW fills a full DIBSECTION only for them.
    // Out-of-range points also return 0, which reads as black.
    if (!hBmp || GetObjectW(hBmp, sizeof(ds), &ds) != sizeof(ds) || !ds.dsBm.bmBits) return 0;
    if (x < 0 || y < 0 || x >= ds.dsBm.bmWidth || y >= ds.dsBm.bmHeight) return 0;
    const auto* row = static_cast<const BYTE*>(ds.dsBm.bmBits) + size_t(y) * ds.dsBm.bmWidthBytes;
    const BYTE* p = row + size_t(x) * 4;  // BGRA
    // Bytes B=0x10, G=0x20, R=0x30 give 0x302010; alpha is dropped.
    return (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
}

bool SaveBitmapAsBmp(HBITMAP hBmp, const std::wstring& path) {
    // 24-bit rows: GDI leaves the alpha byte of a 32-bit surface at 0, which
    // viewers would show as transparent.
    DIBSECTION ds{};
    if (!hBmp || GetObjectW(hBmp, sizeof(ds), &ds) != sizeof(ds) || !ds.dsBm.bmBits) return false;
    int w = ds.dsBm.bmWidth, h = std::abs(ds.dsBm.bmHeight);
    // Rows round up to four bytes: a width of 5 gives 15 bytes, stored as 16.
    DWORD stride = DWORD((w * 3 + 3) & ~3);
    std::vector<BYTE> pixels(size_t(stride) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const BYTE* src = static_cast<const BYTE*>(ds.dsBm.bmBits) + size_t(y) * ds.dsBm.bmWidthBytes;
        BYTE* dst = pixels.data() + size_t(y) * stride;
        for (int x = 0; x < w; ++x) std::copy_n(src + x * 4, 3, dst + x * 3);
    }
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(bih);
    bih.biWidth = w;
    // Negative again, so the file keeps the source's top-down row order.
    bih.biHeight = -h;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = DWORD(pixels.size());
    BITMAPFILEHEADER bfh{};
    bfh.bfType = 0x4D42;
    bfh.bfOffBits = sizeof(bfh) + sizeof(bih);
    bfh.bfSize = bfh.bfOffBits + bih.biSizeImage;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(f, &bfh, sizeof(bfh), &written, nullptr) && written == sizeof(bfh) &&
              WriteFile(f, &bih, sizeof(bih), &written, nullptr) && written == sizeof(bih) &&
              WriteFile(f, pixels.data(), bih.biSizeImage, &written, nullptr) && written == bih.biSizeImage;
    CloseHandle(f);
    // A half-written file is removed, so a false return leaves no file behind.
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

bool WaitPumpingMessages(HANDLE handle, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    bool quit = false;
    WPARAM quit_code = 0;
    bool signalled = true;
    // The handle is looked at before every message: while messages keep
    // coming (timers, repaints), the wait below answers for them and never
    // for the handle (so Wine does), and the end would go unnoticed.
    while (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) {
        // Unsigned subtraction stays right across a GetTickCount wrap.
        const DWORD waited = GetTickCount() - start;
        if (timeout_ms != INFINITE && waited >= timeout_ms) {
            signalled = false;
            break;
        }
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const DWORD left = timeout_ms == INFINITE ? INFINITE : timeout_ms - waited;
            const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
            // A message arriving or the timeout loops back to the checks above; any other result,
            // including the handle's own signal, leaves the loop.
            if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT) break;
            continue;
        }
        // WM_QUIT is held back, not dispatched, and waiting goes on; a later quit replaces the
        // code.
        if (msg.message == WM_QUIT) {
            quit = true;
            quit_code = msg.wParam;
            continue;
        }
        if (CPaintManagerUI::TranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (quit) PostQuitMessage(int(quit_code));
    return signalled;
}

void WaitPumpingUntil(const std::function<bool()>& done, DWORD poll_ms) {
    // An event nothing sets: each wait on it is one pause between two looks.
    HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (!done()) {
        // The event is never set, so each call returns after about poll_ms. If it could not be
        // created, Sleep pauses without pumping messages.
        if (pause) WaitPumpingMessages(pause, poll_ms);
        else Sleep(poll_ms);
    }
    if (pause) CloseHandle(pause);
}

}  // namespace ui
