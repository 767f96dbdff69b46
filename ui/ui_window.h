// One real top-level window per dialog, its skin built into windowless
// controls; modal loops nest.
#pragma once
#include <functional>
#include <string>

#include "ui/ui_manager.h"

namespace ui {

class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd() = default;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    HWND Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    HWND Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc);
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Runs a message loop until this window closes; returns the value of the
    // WM_CLOSE that closed it (the value given to Close). A WM_QUIT ends the
    // loop and is posted again for the outer one. The owner takes no input
    // meanwhile and is left as enabled as it was; a WM_CLOSE the window
    // answers itself without closing leaves it disabled.
    UINT ShowModal();
    void Close(UINT nRet = IDOK);
    void CenterWindow();
    void ResizeClient(int cx = -1, int cy = -1);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual const wchar_t* GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd) {}
    bool RegisterWindowClass();
    static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

private:
    void ReleaseModalOwner();
    // The owner a modal run disabled and gives back, and the run's result.
    HWND m_modal_owner = nullptr;
    UINT m_modal_result = 0;
};

class WindowImplBase : public CWindowWnd,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override = default;

    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override {}
    CControlUI* CreateControl(const wchar_t* pstrClass) override { return nullptr; }
    std::wstring QueryControlText(const wchar_t*, const wchar_t*) override { return L""; }
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    CPaintManagerUI& GetPaintManager() { return m_pm; }

protected:
    virtual std::wstring GetSkinFolder() { return L""; }
    virtual std::wstring GetSkinFile() = 0;
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    // Escape closes with 2 (cancel): 1 means "go ahead" in the program's
    // boxes, so a key must never answer it by default. Return does nothing.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    CPaintManagerUI m_pm;
};

// Paints a window's control tree into a 32-bit top-down bitmap of its client
// size (the pixels tests check; PrintWindow under Wine shows only the background).
HBITMAP RenderToBitmap(HWND hWnd);
// Paints one control, laid out at (0,0) with the given size, into a bitmap
// on a white background; works without a window.
HBITMAP RenderControlToBitmap(CControlUI* pControl, int cx, int cy);

// Waits until the handle is signalled (true), or timeout_ms has passed
// (false), while this thread's windows keep answering, for work that must
// not freeze the window. A WM_QUIT met meanwhile is posted again afterwards
// for the loop outside.
bool WaitPumpingMessages(HANDLE handle, DWORD timeout_ms = INFINITE);
// Waits as WaitPumpingMessages does until done() answers true, asking it
// every poll_ms, for an end nothing signals.
void WaitPumpingUntil(const std::function<bool()>& done, DWORD poll_ms);
// Reads one pixel as 0xRRGGBB.
DWORD GetBitmapPixel(HBITMAP hBmp, int x, int y);
SIZE GetBitmapSize(HBITMAP hBmp);
bool SaveBitmapAsBmp(HBITMAP hBmp, const std::wstring& path);

}  // namespace ui
