/*
 * Implements IBrowserView by hosting a browser control in an ATL host window created as a child of
 * the parent, keeping its IWebBrowser2 for Navigate. atl.dll is loaded at run time and its two
 * entry points are looked up by name. Show only toggles the host window.
 */
#include "preview/browser_view.h"

#include <exdisp.h>
#include <oleauto.h>

namespace {

using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

class AtlBrowserView : public IBrowserView {
public:
    ~AtlBrowserView() override {
        if (browser_) browser_->Release();
    }

    bool Create(HWND parent, int id, const RECT& rect) override {
        HMODULE atl = LoadLibraryW(L"atl.dll");
        if (!atl) return false;
        auto init = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
        auto get_control = reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
        // AtlAxWinInit must succeed before CreateWindowExW can use the AtlAxWin window class.
        if (!init || !get_control || !init()) return false;
        // For the AtlAxWin class, the window text names the control created inside the window.
        window_ = CreateWindowExW(0, L"AtlAxWin", L"{8856F961-340A-11D0-A96B-00C04FD705A2}", WS_CHILD | WS_VISIBLE,
                                  rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                  nullptr);
        if (!window_) return false;
        IUnknown* control = nullptr;
        // Create still succeeds when the control offers no IWebBrowser2, in which case Navigate
        // returns E_POINTER.
        if (SUCCEEDED(get_control(window_, &control)) && control) {
            control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_));
            control->Release();
        }
        return true;
    }

    HRESULT Navigate(const std::wstring& target) override {
        if (!browser_) return E_POINTER;
        BSTR url = SysAllocString(target.c_str());
        // One empty variant serves all four optional arguments.
        VARIANT empty;
        VariantInit(&empty);
        HRESULT result = browser_->Navigate(url, &empty, &empty, &empty, &empty);
        SysFreeString(url);
        return result;
    }

    void Show(bool visible) override {
        if (window_) ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    }

private:
    HWND window_ = nullptr;
    IWebBrowser2* browser_ = nullptr;
};

}  // namespace

std::unique_ptr<IBrowserView> MakeBrowserView() {
    return std::make_unique<AtlBrowserView>();
}
