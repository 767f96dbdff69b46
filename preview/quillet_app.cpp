// The preview program: one copy at a time, one dialog.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "preview/browser_view.h"
#include "preview/office_html.h"
#include "preview/quillet_dlg.h"


class CQuilletApp {
public:
    BOOL InitInstance(HINSTANCE instance);
};

namespace {

CQuilletApp theApp;

// The dialog's top window carries this class, so the main program can find
// an open preview.
bool RegisterPreviewClass(HINSTANCE instance) {
    WNDCLASSEXW dialog_class = {};
    dialog_class.cbSize = sizeof(dialog_class);
    if (!GetClassInfoExW(nullptr, L"#32770", &dialog_class)) return false;
    dialog_class.hInstance = instance;
    dialog_class.lpszClassName = L"DravikPreviewClass";
    return RegisterClassExW(&dialog_class) != 0;
}

}  // namespace

BOOL CQuilletApp::InitInstance(HINSTANCE instance) {
    // The web-browser control is an ActiveX control on this thread.
    OleInitialize(nullptr);
    HANDLE single = CreateMutexW(nullptr, TRUE, L"TorvPreView");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (single) CloseHandle(single);
        return FALSE;
    }
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterPreviewClass(instance);
    CQuilletDlg dialog(MakeBrowserView());
    dialog.DoModal(instance);
    // The next preview may start while this one's conversion is waited for.
    ReleaseMutex(single);
    CloseHandle(single);
    // The converted page is a copy of a recovered document: it goes with the
    // preview, once the conversion no longer writes it.
    RemoveHtmlOutput();
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    theApp.InitInstance(instance);
    return 0;
}
