// Windows the system draws itself with its own fonts: a dialog of the
// system's controls, a message box and the preview program's dialog, each
// with a caption. Every font they use must draw their Chinese: each
// character is drawn in the font and compared with the shape the font
// draws for a character no font has (the box). Run by screenshots.sh, which
// grabs each window as it is shown.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/path_shift.h"
#include "support/start_process.h"
#include "ui_test_support.h"

namespace {

const std::wstring kSample = L"预览恢复正在加载文件无法建议尽快提示";
// A noncharacter: no font has a glyph for it, so it shows the missing-glyph shape.
constexpr wchar_t kNoGlyph = 0xFDD0;

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The pixels of one character drawn black on white in a cell of the font.
std::vector<uint32_t> DrawCharacter(HFONT font, wchar_t c, int cell, bool& inked) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), cell, -cell, 1, 32, BI_RGB};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all{0, 0, cell, cell};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, cell / 4, cell / 4, &c, 1);
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> pixels(px, px + size_t(cell) * size_t(cell));
    inked = false;
    for (uint32_t p : pixels) inked = inked || (p & 0xFFFFFF) != 0xFFFFFF;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

// The characters of the sample that the font draws as the box or not at all.
std::wstring Unreadable(const LOGFONTW& lf) {
    HFONT font = CreateFontIndirectW(&lf);
    TEXTMETRICW tm{};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    int cell = 2 * std::max<int>(tm.tmHeight, 8);
    bool inked = false;
    std::vector<uint32_t> box = DrawCharacter(font, kNoGlyph, cell, inked);
    std::wstring unreadable;
    for (wchar_t c : kSample)
        if (DrawCharacter(font, c, cell, inked) == box || !inked) unreadable += c;
    DeleteObject(font);
    return unreadable;
}

void ExpectReadable(const std::string& what, const LOGFONTW& lf) {
    std::wstring unreadable = Unreadable(lf);
    EXPECT_TRUE(unreadable.empty()) << what << " (\"" << Narrow(lf.lfFaceName) << "\", height " << lf.lfHeight
                                    << ") draws boxes for: " << Narrow(unreadable);
}

LOGFONTW FontOf(HWND window) {
    LOGFONTW lf{};
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    GetObjectW(font ? font : GetStockObject(SYSTEM_FONT), sizeof(lf), &lf);
    return lf;
}

// Caption, menu, status and message fonts: every captioned window uses some.
void ExpectSystemFontsReadable() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
    ExpectReadable("the caption font", metrics.lfCaptionFont);
    ExpectReadable("the small caption font", metrics.lfSmCaptionFont);
    ExpectReadable("the menu font", metrics.lfMenuFont);
    ExpectReadable("the status font", metrics.lfStatusFont);
    ExpectReadable("the message font", metrics.lfMessageFont);
}

// The font a dialog template of a program names (DIALOGEX with DS_SETFONT).
bool TemplateFont(const std::wstring& program, WORD dialog, LOGFONTW& lf) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return false;
    bool found = false;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(dialog), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    const WORD* p = resource ? static_cast<const WORD*>(LockResource(LoadResource(module, resource))) : nullptr;
    auto skip = [&] {  // a name or an ordinal
        if (*p == 0xFFFF) p += 2;
        else
            while (*p++) {
            }
    };
    if (p && p[0] == 1 && p[1] == 0xFFFF) {
        DWORD style = *reinterpret_cast<const DWORD*>(p + 6);
        p += 13;  // version, signature, help id, extended style, style, count, x, y, cx, cy
        skip();   // menu
        skip();   // class
        skip();   // title
        if (style & DS_SETFONT) {
            int points = p[0];
            lf.lfWeight = p[1];
            lf.lfItalic = LOBYTE(p[2]);
            lf.lfCharSet = HIBYTE(p[2]);
            HDC screen = GetDC(nullptr);
            lf.lfHeight = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
            ReleaseDC(nullptr, screen);
            lstrcpynW(lf.lfFaceName, reinterpret_cast<const wchar_t*>(p + 3), LF_FACESIZE);
            found = true;
        }
    }
    FreeLibrary(module);
    return found;
}

// A dialog of the system's own controls in the shell dialog font.
std::vector<WORD> ShellDialogTemplate() {
    std::vector<WORD> t;
    auto add32 = [&](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&](const wchar_t* s) {
        for (; *s; ++s) t.push_back(*s);
        t.push_back(0);
    };
    auto align = [&] {
        if (t.size() % 2) t.push_back(0);
    };
    t.push_back(1);
    t.push_back(0xFFFF);
    add32(0);
    add32(0);
    add32(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SHELLFONT | DS_MODALFRAME);
    t.push_back(2);
    for (WORD v : {20, 20, 220, 90}) t.push_back(v);
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    text(L"预览 恢复文件");
    t.push_back(9);
    t.push_back(FW_NORMAL);
    t.push_back(MAKEWORD(0, DEFAULT_CHARSET));
    text(L"MS Shell Dlg");
    struct Item {
        DWORD style;
        WORD x, y, cx, cy, cls;
        const wchar_t* text;
    } items[] = {
        {WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 200, 20, 0x0082, L"正在加载文件，建议尽快恢复"},
        {WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 150, 60, 60, 20, 0x0080, L"恢复"},
    };
    for (const Item& item : items) {
        align();
        add32(0);
        add32(0);
        add32(item.style);
        for (WORD v : {item.x, item.y, item.cx, item.cy}) t.push_back(v);
        add32(0);  // id
        t.push_back(0xFFFF);
        t.push_back(item.cls);
        text(item.text);
        t.push_back(0);
    }
    return t;
}

std::wstring ShotName(const wchar_t* window) {
    const wchar_t* dir = _wgetenv(L"SHOT_DIR");
    const wchar_t* tag = _wgetenv(L"SHOT_TAG");
    return std::wstring(dir) + L"\\" + window + L"_" + (tag ? tag : L"");
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

constexpr int kIdleTicks = 10;

// Shows a window through show (which returns when it is closed), and asks
// for its grab once it stands on the screen.
void ShowForTheGrab(const wchar_t* name, const std::function<HWND()>& find, const std::function<void(HWND)>& check,
                    const std::function<void(HWND)>& close, const std::function<void()>& show) {
    const std::wstring shot = ShotName(name);
    int idle = 0;
    ui::UiScript script;
    script.Then([&] { return find() != nullptr; }, [&] { UpdateWindow(find()); })
        .Then([&] { return ++idle > kIdleTicks; },
              [&] {
                  check(find());
                  SignalReady(shot + L".ready", find());
              })
        .Then([&] { return FileExists(shot + L".taken"); }, [&] { close(find()); });
    script.Start();
    show();
    EXPECT_TRUE(script.Finished() && !script.GaveUp()) << Narrow(name) << " was not shown and grabbed";
}

HWND g_dialog = nullptr;

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) g_dialog = hwnd;
    if (msg == WM_DESTROY) g_dialog = nullptr;
    return FALSE;
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

}  // namespace

// The caption buttons (close, minimise, maximise) of the windows the system
// draws are glyphs of its symbol font; without it they come out as letters.
TEST(NativeWindows, CaptionButtonsHaveTheirSymbolFont) {
    LOGFONTW wanted{};
    wanted.lfHeight = -13;
    wanted.lfCharSet = SYMBOL_CHARSET;
    wcscpy(wanted.lfFaceName, L"Marlett");
    HFONT font = CreateFontIndirectW(&wanted);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    EXPECT_STREQ(face, L"Marlett");
}

TEST(NativeShots, CaptionedWindowsDrawTheirChinese) {
    if (!_wgetenv(L"SHOT_DIR")) GTEST_SKIP() << "run by screenshots.sh";
    ExpectSystemFontsReadable();

    std::vector<WORD> dialog = ShellDialogTemplate();
    ShowForTheGrab(
        L"native_dialog", [] { return g_dialog; },
        [](HWND hwnd) {
            ExpectReadable("the shell dialog font", FontOf(hwnd));
            ExpectReadable("the dialog's static text", FontOf(GetWindow(hwnd, GW_CHILD)));
        },
        [](HWND hwnd) { EndDialog(hwnd, IDOK); },
        [&] {
            DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()),
                                    nullptr, DialogProc, 0);
        });

    const wchar_t* kBoxCaption = L"提示 预览";
    ShowForTheGrab(
        L"native_msgbox", [&] { return FindWindowW(L"#32770", kBoxCaption); },
        [](HWND hwnd) { ExpectReadable("the message box", FontOf(hwnd)); },
        [](HWND hwnd) { PostMessageW(hwnd, WM_COMMAND, IDOK, 0); },
        [&] { MessageBoxW(nullptr, L"为了避免数据被其他进程二次破坏，建议尽快恢复", kBoxCaption, MB_OK); });

    // The preview program, as the main program starts it for a picture; it
    // waits for the main program's progress and shows its loading text.
    const std::wstring quillet = OwnFolder() + L"..\\bin\\Quillet.exe";
    LOGFONTW dialogFont{};
    ASSERT_TRUE(TemplateFont(quillet, 102, dialogFont));
    ExpectReadable("the preview program's dialog font", dialogFont);
    std::wstring line = L"\"" + quillet + L"\" --tif \"" + ShiftPathArgument(OwnFolder() + L"预览.png") + L"\" 1";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(start_process(quillet.c_str(), line, FALSE, 0, &si, &pi));
    WaitForInputIdle(pi.hProcess, 30000);
    HWND preview = nullptr;
    ShowForTheGrab(
        L"quillet",
        [&] {
            if (!preview) preview = FindWindowW(L"DravikPreviewClass", nullptr);
            return preview;
        },
        [](HWND) {}, [&](HWND hwnd) { PostMessageW(hwnd, WM_CLOSE, 0, 0); },
        [&] {
            // A loop of this thread's own, for the script's timer.
            while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
                MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT);
            }
        });
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}
