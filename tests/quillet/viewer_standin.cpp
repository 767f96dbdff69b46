// Test stand-in for the programs the preview program starts, chosen by the
// name this copy was given:
//   mupdf.exe     opens a top window of class "TorvFrameWindow";
//   POWERPNT.EXE  opens a top window of class "ScreenClass";
//   magick.exe    copies the JPEG named by STANDIN_JPEG to its second path.
// Each appends "pid|arg1|arg2|..." (UTF-8) to the file STANDIN_LOG, and
// STANDIN_HOLD_MS keeps a converter running that long, and STANDIN_GATE
// keeps it until the file it names exists.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void Log(const std::vector<std::wstring>& args) {
    std::wstring path = Env(L"STANDIN_LOG");
    if (path.empty()) return;
    std::string line = std::to_string(GetCurrentProcessId());
    for (size_t i = 1; i < args.size(); ++i) line += "|" + Utf8(args[i]);
    line += "\n";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

int RunWindow(const wchar_t* window_class) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, window_class, L"viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    Log(args);

    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring name = own;
    name = name.substr(name.find_last_of(L'\\') + 1);
    CharLowerW(name.data());

    if (name == L"mupdf.exe") return RunWindow(L"TorvFrameWindow");
    if (name == L"powerpnt.exe") return RunWindow(L"ScreenClass");
    if (name == L"magick.exe" && args.size() == 3) {
        std::wstring hold = Env(L"STANDIN_HOLD_MS");
        if (!hold.empty()) Sleep(static_cast<DWORD>(_wtoi(hold.c_str())));
        for (std::wstring gate = Env(L"STANDIN_GATE");
             !gate.empty() && GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES;)
            Sleep(10);
        return CopyFileW(Env(L"STANDIN_JPEG").c_str(), args[2].c_str(), FALSE) ? 0 : 2;
    }
    return 3;
}
