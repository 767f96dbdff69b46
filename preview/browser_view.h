#pragma once
// The web-browser control of the dialog, behind an interface so that tests
// can stand in for it.
#include <windows.h>

#include <memory>
#include <string>

class IBrowserView {
public:
    virtual ~IBrowserView() = default;
    // Makes the control as child id of parent at rect (client pixels).
    virtual bool Create(HWND parent, int id, const RECT& rect) = 0;
    virtual HRESULT Navigate(const std::wstring& target) = 0;
    virtual void Show(bool visible) = 0;
};

// The system's web-browser control hosted by atl.dll's "AtlAxWin" window.
std::unique_ptr<IBrowserView> MakeBrowserView();
