#pragma once
// The preview program's one dialog: reads the command line, shows the
// loading display and the recovery percentage while the main program still
// recovers the file, then opens the file by its kind.
#include <windows.h>

#include <memory>

#include "preview/browser_view.h"

// "关于 Quillet", opened from the system menu.
class CAboutDlg {
public:
    INT_PTR DoModal(HINSTANCE instance, HWND parent);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

class CQuilletDlg {
public:
    explicit CQuilletDlg(std::unique_ptr<IBrowserView> browser);
    INT_PTR DoModal(HINSTANCE instance);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

    BOOL OnInitDialog();
    void StartPreviewByKind();
    void OnLoadingTimer();
    void OnWaitingTimer();
    void OnPreviewProgress(WPARAM wparam, LPARAM lparam);
    void OnRecover();
    void OnPaint();
    void EndWaiting();
    void ShowLoadingText(int counter);
    void SetStatus(const wchar_t* text);
    void ShowItem(int id, bool visible);
    void StartWorker(LPTHREAD_START_ROUTINE procedure, void* argument);

    HWND window_ = nullptr;
    HINSTANCE instance_ = nullptr;
    HICON icon_ = nullptr;
    std::unique_ptr<IBrowserView> browser_;
    bool waiting_ = false;
};
