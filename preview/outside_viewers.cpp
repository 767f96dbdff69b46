#include "preview/outside_viewers.h"

#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <mutex>

#include "common/own_files.h"
#include "preview/dispatch_driver.h"
#include "preview/preview_state.h"
#include "preview/worker_guard.h"

namespace {

constexpr DISPID kExcelLibraryPath = 366;
// One try every 10 ms: the search gives up after about 10,000 s.
constexpr int kWindowSearchTries = 1000000;
// How long the end of the preview waits for an ended child to let go of the
// converted picture.
constexpr DWORD kChildEndWaitMs = 5000;

std::atomic<bool> g_dialog_ended{false};
HWND g_worker_dialog = nullptr;

bool StartChild(DWORD flags, const STARTUPINFOW& startup) {
    STARTUPINFOW info = startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, g_preview.command_line, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &info,
                        &process))
        return false;
    CloseHandle(process.hThread);
    RecordChildProcess(process.hProcess);
    return true;
}

bool StartChild() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    return StartChild(0, startup);
}

// Fresh names for the converter's JPEG: a taken one is another program's file.
constexpr int kJpegNameTries = 16;

// The converter's JPEG, a full picture of a recovered photo: the file this
// program made for it, and what that file is, until it is deleted.
std::mutex g_jpeg_lock;
std::wstring g_jpeg_path;
FileIdentity g_jpeg_identity;

// A new empty file of our own in the temporary folder, under a name no one
// can foresee, for the converter to write; empty when none could be made.
std::wstring MakeOwnJpegFile() {
    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH, temp)) return std::wstring();
    for (int tries = 0; tries < kJpegNameTries; ++tries) {
        GUID guid;
        wchar_t text[40] = {};
        if (FAILED(CoCreateGuid(&guid)) || !StringFromGUID2(guid, text, 40)) return std::wstring();
        // Without the braces around the GUID's text.
        std::wstring path = std::wstring(temp) + std::wstring(text + 1, wcslen(text) - 2) + L".jpg";
        FileIdentity identity;
        if (CreateOwnFile(path, identity)) {
            std::lock_guard<std::mutex> hold(g_jpeg_lock);
            g_jpeg_path = path;
            g_jpeg_identity = identity;
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return std::wstring();
    }
    return std::wstring();
}

HWND FindViewerWindow(const wchar_t* window_class) {
    for (int tries = 0; tries < kWindowSearchTries; ++tries) {
        if (HWND found = FindWindowW(window_class, nullptr)) return found;
        Sleep(10);
    }
    return nullptr;
}

void SlideShowWork() {
    HWND dialog = g_worker_dialog;
    CoInitialize(nullptr);
    DispatchDriver excel;
    if (FAILED(excel.Create(L"Excel.Application"))) {
        g_preview.Fail(L"没有安装office的ppt应用程序");
        return;
    }
    std::wstring office_folder = excel.Invoke(kExcelLibraryPath, DISPATCH_PROPERTYGET).AsText();
    std::wstring powerpoint = CombinePath(office_folder, L"..\\POWERPNT.EXE");
    swprintf(g_preview.command_line, 1024, L"\"%ls\" /s \"%ls\"", powerpoint.c_str(), g_preview.file_path.c_str());
    if (!StartChild()) {
        g_preview.Fail(L"没有安装office的ppt应用程序");
        return;
    }
    if (!g_preview.viewer_window.load()) {
        HWND viewer = FindViewerWindow(L"ScreenClass");
        if (!viewer) MessageBoxW(nullptr, L"None ppt was open!", L"Error", MB_SYSTEMMODAL);
        g_preview.viewer_window = viewer;
    }
    if (HWND viewer = g_preview.viewer_window.load()) {
        RECT client;
        GetClientRect(dialog, &client);
        RECT place = SlideShowPlacement(client.right, client.bottom);
        MoveWindow(viewer, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
        SetParent(viewer, dialog);
    }
    g_preview.SetDone();
}

}  // namespace

std::wstring CombinePath(const std::wstring& base, const wchar_t* relative) {
    wchar_t combined[MAX_PATH] = {};
    if (!PathCombineW(combined, base.c_str(), relative)) return std::wstring();
    return combined;
}

std::wstring OwnProgramPath() {
    wchar_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    return path;
}

RECT SlideShowPlacement(int client_w, int client_h) {
    return RECT{10, 30, 10 + client_w - 20, 30 + client_h - 120};
}

RECT PdfViewerPlacement(int viewer_w, int client_w, int client_h) {
    int left = (client_w - viewer_w) / 2;
    return RECT{left, 30, left + client_w - 100, 30 + client_h - 90};
}

void RecordChildProcess(HANDLE process) {
    g_preview.child_process.store(process);
    if (g_dialog_ended.load()) TerminateProcess(process, 1);
}

void EndChildProcess() {
    g_dialog_ended.store(true);
    if (HANDLE child = g_preview.child_process.load()) {
        TerminateProcess(child, 1);
        // The converter holds its picture open while it writes.
        WaitForSingleObject(child, kChildEndWaitMs);
    }
    DeleteConvertedJpeg();
}

void DeleteConvertedJpeg() {
    std::lock_guard<std::mutex> hold(g_jpeg_lock);
    if (g_jpeg_path.empty()) return;
    // Made by this program; whatever another put under its name stays.
    DeleteOwnFile(g_jpeg_path, g_jpeg_identity);
    g_jpeg_path.clear();
    g_jpeg_identity = FileIdentity{};
}

void ShowPptSlideShow(HWND dialog) {
    g_worker_dialog = dialog;
    RunGuarded(SlideShowWork, L"无法打开ppt");
}

DWORD WINAPI PptThreadProc(LPVOID dialog) {
    ShowPptSlideShow(static_cast<HWND>(dialog));
    return 0;
}

void OpenPdfViewer(HWND dialog) {
    std::wstring viewer_path = CombinePath(OwnProgramPath(), L"..\\mupdf.exe");
    swprintf(g_preview.command_line, 1024, L"\"%ls\" \"%ls\"", viewer_path.c_str(), g_preview.file_path.c_str());
    // Without the viewer the loading display simply goes on.
    if (!StartChild()) return;
    if (!g_preview.viewer_window.load()) {
        HWND viewer = FindViewerWindow(L"TorvFrameWindow");
        if (!viewer) {
            MessageBoxW(nullptr, L"None pdf was open!", L"Error", MB_SYSTEMMODAL);
            return;
        }
        g_preview.viewer_window = viewer;
    }
    HWND viewer = g_preview.viewer_window.load();
    RECT frame, client;
    GetWindowRect(viewer, &frame);
    GetClientRect(dialog, &client);
    RECT place = PdfViewerPlacement(frame.right - frame.left, client.right, client.bottom);
    MoveWindow(viewer, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    SetParent(viewer, dialog);
    g_preview.SetDone();
}

DWORD WINAPI PdfThreadProc(LPVOID dialog) {
    g_worker_dialog = static_cast<HWND>(dialog);
    RunGuarded([] { OpenPdfViewer(g_worker_dialog); }, L"无法打开pdf");
    return 0;
}

DWORD WINAPI ConvertHeicToJpeg(LPVOID) {
    std::wstring converter = CombinePath(OwnProgramPath(), L"..\\heic\\magick.exe");
    const std::wstring jpeg = MakeOwnJpegFile();
    if (jpeg.empty()) return static_cast<DWORD>(-1);
    swprintf(g_preview.command_line, 1024, L"\"%ls\" \"%ls\" \"%ls\"", converter.c_str(), g_preview.file_path.c_str(),
             jpeg.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    if (!StartChild(CREATE_NEW_CONSOLE, startup)) {
        DeleteConvertedJpeg();
        return static_cast<DWORD>(-1);
    }
    HANDLE child = g_preview.child_process.load();
    WaitForSingleObject(child, INFINITE);
    DWORD exit_code = 1;
    // Only a picture the converter finished is shown; whatever else the file
    // holds after a failure is not its work. The dialog reads the picture
    // into memory and then deletes the file (DeleteConvertedJpeg).
    if (GetExitCodeProcess(child, &exit_code) && exit_code == 0)
        g_preview.jpeg_path = jpeg;
    else
        DeleteConvertedJpeg();
    g_preview.SetDone();
    return 0;
}
