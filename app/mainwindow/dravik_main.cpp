// Dravik: the main program.
#include <windows.h>

#include "app/mainwindow/main_frame.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ui::CPaintManagerUI::SetInstance(instance);
    CMainFrame frame(L"mainframe.xml");
    if (!frame.Create(nullptr, L"Dravik", 0x10CF0000, 0)) return 1;
    frame.CenterWindow();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (ui::CPaintManagerUI::TranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
