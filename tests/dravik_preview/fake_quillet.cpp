// Stands in for the preview program: logs its arguments as it splits them,
// opens a window of the preview class and logs every progress message it
// receives, until it is closed or half a minute has passed.
// FAKE_QUILLET_HOLD=1: it also makes its page folder in the folder the main
// program names, as the real one does for an office document, and holds the
// file it shows open as a viewer would (no delete sharing), from the first
// 100% on; at a close it removes the page folder.
// FAKE_QUILLET_STUBBORN=1: besides, it ignores a close and leaves the holding
// to a viewer it starts (itself with FAKE_QUILLET_VIEWER=1), which only
// holds the file and logs "viewer <pid>".
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "common/path_shift.h"
#include "common/text_util.h"

namespace {

FILE* g_log = nullptr;
std::wstring g_shown;
std::wstring g_page_folder;
bool g_stubborn = false;
HANDLE g_held = INVALID_HANDLE_VALUE;

bool Flag(const wchar_t* name) {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(name, value, 8) && value[0] == L'1';
}

void Log(const std::string& line) {
    if (!g_log) return;
    fprintf(g_log, "%s\n", line.c_str());
    fflush(g_log);
}

HANDLE HoldFile(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

void StartViewer() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    SetEnvironmentVariableW(L"FAKE_QUILLET_VIEWER", L"1");
    std::wstring line = GetCommandLineW();
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void MakePageFolder() {
    wchar_t base[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"DRAVIK_PREVIEW_FOLDER", base, MAX_PATH)) return;
    g_page_folder = std::wstring(base) + L"torvrecover-" + std::to_wstring(GetCurrentProcessId()) + L"-1\\";
    CreateDirectoryW(g_page_folder.c_str(), nullptr);
    CreateDirectoryW((g_page_folder + L"page_files").c_str(), nullptr);
    for (const wchar_t* name : {L"page.html", L"page_files\\image001.png"})
        CloseHandle(CreateFileW((g_page_folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
}

void RemovePageFolder() {
    if (g_page_folder.empty()) return;
    DeleteFileW((g_page_folder + L"page_files\\image001.png").c_str());
    RemoveDirectoryW((g_page_folder + L"page_files").c_str());
    DeleteFileW((g_page_folder + L"page.html").c_str());
    RemoveDirectoryW(g_page_folder.c_str());
}

LRESULT CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == 0x6022) {
        Log("progress " + std::to_string(static_cast<long long>(wParam)) + " " +
            std::to_string(static_cast<long long>(static_cast<LONG_PTR>(lParam))));
        if (wParam == 100 && lParam == 0 && !g_shown.empty() && Flag(L"FAKE_QUILLET_HOLD") && g_held == INVALID_HANDLE_VALUE) {
            MakePageFolder();
            if (g_stubborn) {
                StartViewer();
            } else {
                g_held = HoldFile(g_shown);
                Log(g_held != INVALID_HANDLE_VALUE ? "holding" : "not holding");
            }
        }
        return 0;
    }
    if (msg == WM_CLOSE && g_stubborn) return 0;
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
    if (count == 4) g_shown = UnshiftPathArgument(argv[2]);
    if (Flag(L"FAKE_QUILLET_VIEWER")) {
        HANDLE held = HoldFile(g_shown);
        Log(held != INVALID_HANDLE_VALUE ? "viewer " + std::to_string(GetCurrentProcessId()) : "viewer not holding");
        Sleep(60000);
        return 0;
    }
    g_stubborn = Flag(L"FAKE_QUILLET_STUBBORN");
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
    if (g_held != INVALID_HANDLE_VALUE) CloseHandle(g_held);
    RemovePageFolder();
    Log("exit");
    if (g_log) fclose(g_log);
    return 0;
}
