// Stands in for the preview program: logs its arguments as it splits them,
// opens a window of the preview class and logs every progress message it
// receives, until it is closed or half a minute has passed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "common/path_shift.h"
#include "common/text_util.h"

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
    if (!g_log) return;
    fprintf(g_log, "%s\n", line.c_str());
    fflush(g_log);
}

LRESULT CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == 0x6022) {
        Log("progress " + std::to_string(static_cast<long long>(wParam)) + " " +
            std::to_string(static_cast<long long>(static_cast<LONG_PTR>(lParam))));
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int wmain() {
    wchar_t log_path[1024];
    if (GetEnvironmentVariableW(L"FAKE_QUILLET_LOG", log_path, 1024)) g_log = _wfopen(log_path, L"a");
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    Log("argc " + std::to_string(count));
    for (int i = 0; argv && i < count; ++i)
        Log("arg " + WideToUtf8(i == 2 ? UnshiftPathArgument(argv[i]) : std::wstring(argv[i])));
    WNDCLASSW wc{};
    wc.lpfnWndProc = PreviewProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DravikPreviewClass";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"预览", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    Log(window ? "window" : "no window");
    SetTimer(window, 1, 30000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) break;
        DispatchMessageW(&msg);
    }
    Log("exit");
    if (g_log) fclose(g_log);
    return 0;
}
