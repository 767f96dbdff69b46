/*
 * Drives the preview dialog with two 100 ms timers. OnInitDialog reads the kind, path and wait
 * flag from the command line. While the main program is still recovering the file,
 * WM_PREVIEW_PROGRESS updates the bar and the waiting timer holds the start back;
 * StartPreviewByKind then opens the file on the dialog thread or on a worker. The loading timer
 * animates the status until g_preview reports done, then shows the result or the error. The
 * CQuilletDlg pointer is kept in DWLP_USER so the static DialogProc can reach the instance.
 */
#include "preview/quillet_dlg.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "common/dravik_messages.h"
#include "common/path_shift.h"
#include "preview/office_html.h"
#include "preview/outside_viewers.h"
#include "preview/picture_display.h"
#include "preview/preview_state.h"
#include "preview/resource.h"

namespace {

constexpr UINT_PTR kLoadingTimer = 1;
constexpr UINT_PTR kWaitingTimer = 2;
// The waiting timer ticks every 100 ms, so 300 ticks give up after about 30 seconds.
constexpr int kWaitingTicksLimit = 300;

// kind is compared exactly with the first argument; title becomes the window caption.
struct KindInfo {
    const wchar_t* kind;
    const wchar_t* title;
};

// Six blanks stand between the kind and the warning.
const KindInfo kKinds[] = {
    {L"--excel", L"excel预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--word", L"word预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--ppt", L"ppt预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--pdf", L"pdf预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--tif", L"图片预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--html", L"html预览      为了避免数据被其他进程二次破坏，建议尽快恢复"},
    {L"--heic", L"heic预览"},
};

}  // namespace

INT_PTR CAboutDlg::DoModal(HINSTANCE instance, HWND parent) {
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), parent, DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    // OK and Cancel both close the box, returning the button's id.
    if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
        EndDialog(window, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

CQuilletDlg::CQuilletDlg(std::unique_ptr<IBrowserView> browser) : browser_(std::move(browser)) {}

INT_PTR CQuilletDlg::DoModal(HINSTANCE instance) {
    instance_ = instance;
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_QUILLET_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CQuilletDlg::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    CQuilletDlg* dialog;
    // Before WM_INITDIALOG stores the pointer, DWLP_USER is still 0, so earlier messages get FALSE
    // and default handling.
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CQuilletDlg*>(lparam);
        dialog->window_ = window;
        SetWindowLongPtrW(window, DWLP_USER, lparam);
    } else {
        dialog = reinterpret_cast<CQuilletDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    return dialog ? dialog->HandleMessage(message, wparam, lparam) : FALSE;
}

INT_PTR CQuilletDlg::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_TIMER:
        // Both timers arrive as WM_TIMER; wparam carries the timer id.
        if (wparam == kLoadingTimer) OnLoadingTimer();
        if (wparam == kWaitingTimer) OnWaitingTimer();
        return TRUE;
    case WM_PREVIEW_PROGRESS:
        OnPreviewProgress(wparam, lparam);
        return TRUE;
    case WM_PREVIEW_TERMINATE:
        // The process ends here without returning from DoModal, so the cleanup after DoModal in
        // InitInstance does not run.
        EndChildProcess();
        TerminateProcess(GetCurrentProcess(), 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDC_RECOVER:
            OnRecover();
            return TRUE;
        case IDOK:
        case IDCANCEL:
            EndDialog(window_, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wparam, so they are masked off; IDM_ABOUTBOX
        // (0x0010) leaves them clear.
        if ((wparam & 0xFFF0) == IDM_ABOUTBOX) {
            CAboutDlg().DoModal(instance_, window_);
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        OnPaint();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(icon_);
    case WM_DESTROY:
        // Closing the preview in any way also closes the program it started.
        EndChildProcess();
        return FALSE;
    }
    return FALSE;
}

BOOL CQuilletDlg::OnInitDialog() {
    if (HMENU menu = GetSystemMenu(window_, FALSE)) {
        wchar_t about[64] = {};
        if (LoadStringW(instance_, IDS_ABOUTBOX, about, 64) > 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    // The area is given in dialog units (376 × 246, starting 15 units down) and converted to
    // pixels before the browser is created.
    RECT area = {0, 15, 376, 15 + 246};
    MapDialogRect(window_, &area);
    browser_->Create(window_, IDC_BROWSER, area);

    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // Expects the program, kind, path and wait flag. Any other count leaves an empty dialog with
    // no timers and no preview.
    if (!args || count != 4) {
        if (args) LocalFree(args);
        return TRUE;
    }
    // The loading timer starts in both branches below.
    SetTimer(window_, kLoadingTimer, 100, nullptr);
    g_preview.file_path = UnshiftPathArgument(args[2]);
    g_preview.wait_flag = _wtoi(args[3]);
    g_preview.kind = args[1];
    LocalFree(args);
    ShowItem(IDC_RECOVER, true);
    // A nonzero wait flag defers the start until OnPreviewProgress clears it at 100%.
    if (g_preview.wait_flag) {
        waiting_ = true;
        SetTimer(window_, kWaitingTimer, 100, nullptr);
    } else {
        StartPreviewByKind();
        ShowItem(IDC_PROGRESS, false);
        ShowItem(IDC_PERCENT, false);
    }
    return TRUE;
}

void CQuilletDlg::StartWorker(LPTHREAD_START_ROUTINE procedure, void* argument) {
    // The handle is closed at once; the thread keeps running and reports only through g_preview.
    if (HANDLE thread = CreateThread(nullptr, 0, procedure, argument, 0, nullptr)) CloseHandle(thread);
}

void CQuilletDlg::StartPreviewByKind() {
    const KindInfo* found = nullptr;
    for (const KindInfo& info : kKinds)
        if (g_preview.kind == info.kind) found = &info;
    // An unknown kind starts nothing and never sets done, so the loading text keeps cycling.
    if (!found) return;
    SetWindowTextW(window_, found->title);
    const std::wstring& kind = g_preview.kind;
    if (kind == L"--excel") {
        StartWorker(ExcelThreadProc, nullptr);
    } else if (kind == L"--word") {
        StartWorker(WordThreadProc, nullptr);
    } else if (kind == L"--ppt") {
        browser_->Show(false);
        StartWorker(PptThreadProc, window_);
    } else if (kind == L"--pdf") {
        browser_->Show(false);
        StartWorker(PdfThreadProc, window_);
    } else if (kind == L"--tif") {
        browser_->Show(false);
        ShowItem(IDC_STATUS, false);
        // Loaded synchronously on the dialog thread. The invalidation lets OnPaint draw the
        // picture, and SetDone lets the next loading tick stop the timer.
        g_preview.picture = LoadImageWithFreeImage(g_preview.file_path);
        InvalidateRect(window_, nullptr, TRUE);
        g_preview.SetDone();
    } else if (kind == L"--html") {
        ShowItem(IDC_STATUS, false);
        browser_->Navigate(g_preview.file_path);
        g_preview.SetDone();
    } else if (kind == L"--heic") {
        browser_->Show(false);
        ShowItem(IDC_STATUS, false);
        // Sends OnLoadingTimer down the converted-JPEG path once the worker is done.
        g_preview.heic = true;
        StartWorker(ConvertHeicToJpeg, nullptr);
    }
}

void CQuilletDlg::OnLoadingTimer() {
    if (!g_preview.IsDone()) {
        ShowLoadingText(++g_preview.loading_ticks);
        return;
    }
    // Killed at the first tick after done, so the rest of this method runs once.
    KillTimer(window_, kLoadingTimer);
    if (g_preview.heic) {
        // A conversion that produced no JPEG leaves the area empty, since the status is hidden for
        // this kind.
        if (g_preview.jpeg_path.empty()) return;
        g_preview.picture = LoadImageWithFreeImage(g_preview.jpeg_path);
        // Drawn from memory from now on: the copy of the photo goes.
        DeleteConvertedJpeg();
        // The whole client area: the picture is drawn inside the paint cycle.
        if (g_preview.picture) InvalidateRect(window_, nullptr, TRUE);
        return;
    }
    // Navigation happens even when an error follows; the error branch then hides the browser.
    if (!g_preview.html_path.empty()) browser_->Navigate(g_preview.html_path);
    if (g_preview.error == 0) {
        SetStatus(L"");
    } else {
        SetStatus(g_preview.error_text.c_str());
        browser_->Show(false);
    }
}

void CQuilletDlg::OnWaitingTimer() {
    // OnPreviewProgress cleared the flag at 100%; the preview starts on the next tick, at most 100
    // ms later.
    if (!g_preview.wait_flag) {
        KillTimer(window_, kWaitingTimer);
        StartPreviewByKind();
        return;
    }
    ShowLoadingText(++g_preview.waiting_ticks);
    // The check is >, so the wait gives up on the 301st tick.
    if (g_preview.waiting_ticks > kWaitingTicksLimit) {
        EndWaiting();
        SetStatus(L"文件无法预览, 您可以恢复到电脑后进行查看");
        browser_->Show(false);
    }
}

// Stops both timers, so neither the loading text nor a deferred start happens after this.
void CQuilletDlg::EndWaiting() {
    waiting_ = false;
    KillTimer(window_, kWaitingTimer);
    KillTimer(window_, kLoadingTimer);
}

void CQuilletDlg::OnPreviewProgress(WPARAM wparam, LPARAM lparam) {
    // Cast through INT_PTR so a negative value sent in wparam stays negative.
    int percent = static_cast<int>(static_cast<INT_PTR>(wparam));
    // Once the waiting is over, the progress the main program keeps sending
    // must not stop a preview that runs.
    if (waiting_ && (lparam != 0 || percent > 100)) {
        // A failure while waiting. A nonzero lparam keeps the progress controls visible; a
        // percentage above 100 with lparam 0 hides them.
        EndWaiting();
        SetStatus(L"文件无法预览");
        if (lparam == 0) {
            ShowItem(IDC_PROGRESS, false);
            ShowItem(IDC_PERCENT, false);
        }
        return;
    }
    // Exactly 100 ends the wait, but the waiting timer is left running: its next tick sees
    // wait_flag 0 and starts the preview.
    if (waiting_ && percent == 100) {
        waiting_ = false;
        g_preview.wait_flag = 0;
        ShowItem(IDC_PROGRESS, false);
        ShowItem(IDC_PERCENT, false);
        return;
    }
    // Only values below 100 with lparam 0 reach the bar; for example, 42 sets the position to 42
    // and the text to "42%".
    if (lparam != 0 || percent >= 100) return;
    SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    wchar_t text[32];
    swprintf(text, 32, L"%d%%", percent);
    SetDlgItemTextW(window_, IDC_PERCENT, text);
}

void CQuilletDlg::OnRecover() {
    // The dialog closes even when the main window is not found.
    if (HWND main_window = FindWindowW(L"drovane", nullptr)) PostMessageW(main_window, WM_RECOVER_PREVIEWED, 0, 0);
    EndDialog(window_, IDOK);
}

void CQuilletDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    if (IsIconic(window_)) {
        RECT client;
        GetClientRect(window_, &client);
        // The +1 rounds the halving up, which centres the icon for odd differences.
        int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, icon_);
    } else {
        // BeginPaint has erased the background; drawing now keeps the picture.
        DrawPreviewImage(window_, dc);
    }
    EndPaint(window_, &paint);
}

void CQuilletDlg::ShowLoadingText(int counter) {
    static const wchar_t* const kTexts[] = {L"正在加载.", L"正在加载..", L"正在加载...", L"正在加载...."};
    // The counter is pre-incremented from 0, so the first tick shows index 1 and tick 5 wraps to
    // index 1.
    SetStatus(kTexts[counter % 4]);
}

void CQuilletDlg::SetStatus(const wchar_t* text) {
    SetDlgItemTextW(window_, IDC_STATUS, text);
}

void CQuilletDlg::ShowItem(int id, bool visible) {
    ShowWindow(GetDlgItem(window_, id), visible ? SW_SHOW : SW_HIDE);
}
