/*
 * Helpers shared by the UI tests. They find the delivered skin folder relative to the test
 * executable, and they point the layer at it while registering the custom controls. Other helpers
 * paint a control into a bitmap and read back its pixels, and record notifications as text. The
 * rest find an open file dialog on the current thread and write a window's rectangle to a ready
 * file. SetUpSkins runs before any skin is built.
 */
#include "ui_test_support.h"

#include <cstdio>

#include "app/mainwindow/page_containers.h"

// The executable path is cut after its last backslash and the relative part is appended. For
// example, C:\b\tests\t.exe becomes C:\b\tests\..\bin\disk_fix_res\.
std::wstring DeliveredSkinFolder() {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dir(exe, n);
    dir.resize(dir.find_last_of(L'\\') + 1);
    return dir + L"..\\bin\\disk_fix_res\\";
}

void SetUpSkins() {
    ui::CPaintManagerUI::SetResourcePath(DeliveredSkinFolder());
    RegisterPageControls();
    // The virtual list and tile views belong to the result browser; plain
    // ones stand in so that the scan page builds completely here.
    ui::RegisterControlFactory(L"VirList", [] { return new ui::CListUI; });
    ui::RegisterControlFactory(L"VirTileLayout", [] { return new ui::CTileLayoutUI; });
}

// Pixels are read with y outer and x inner, so pixel (x, y) sits at index y * cx + x.
std::vector<DWORD> PaintedPixels(ui::CControlUI* control, int cx, int cy) {
    std::vector<DWORD> pixels;
    HBITMAP bmp = ui::RenderControlToBitmap(control, cx, cy);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) pixels.push_back(ui::GetBitmapPixel(bmp, x, y));
    DeleteObject(bmp);
    return pixels;
}

std::vector<DWORD> PicturePixels(const std::wstring& image, int cx, int cy) {
    ui::CControlUI picture;
    picture.SetBkImage(image);
    return PaintedPixels(&picture, cx, cy);
}

// Entries look like "click:Btn_ok", and a null sender gives "click:".
void NotifyRecorder::Notify(ui::TNotifyUI& msg) {
    events.push_back(msg.sType + L":" + (msg.pSender ? msg.pSender->GetName() : L""));
    auto* option = msg.pSender ? static_cast<ui::COptionUI*>(msg.pSender->GetInterface(L"Option")) : nullptr;
    if (option && msg.sType == L"click") checked_at_click.push_back(option->IsSelected());
}

// The callback returns FALSE at the first dialog-class window carrying the OPENFILENAME property,
// which stops the enumeration. If none matches, found stays null.
HWND FindFileDialog() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM out) {
            wchar_t cls[32] = {};
            GetClassNameW(hwnd, cls, 32);
            if (wcscmp(cls, L"#32770") == 0 && GetPropW(hwnd, L"OPENFILENAME")) {
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The rectangle is written as "left top width height". For example, (100,50)-(540,280) gives "100
// 50 440 230". An existing file is overwritten, and an open failure returns silently.
void SignalReady(const std::wstring& path, HWND hwnd) {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    char text[64];
    int n = snprintf(text, sizeof(text), "%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text, DWORD(n), &written, nullptr);
    CloseHandle(h);
}
