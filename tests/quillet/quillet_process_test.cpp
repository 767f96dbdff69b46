// The preview program as the main program meets it: real Quillet.exe
// processes started with a command line, watched through their dialog's
// controls (1005 status line, 1007 progress bar, 1008 percentage, 1004
// Recover, 1000 browser) and the stand-in outside programs.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_shift.h"
#include "common/text_util.h"
#include "support/start_process.h"
#include "support/test_paths.h"

namespace {

// Posted to the dialog with the percentage in wparam; the tests send 10, 50, 40 and 100, and also
// 3 with lparam -1 and 110, which the dialog must treat as errors rather than progress.
constexpr UINT kPreviewProgress = 0x6022;
constexpr UINT kRecoverPreviewed = 0x6014;
constexpr UINT kPreviewTerminate = 0x6015;
const wchar_t* const kWarning = L"      为了避免数据被其他进程二次破坏，建议尽快恢复";

// Returns the folder of the running test executable with its trailing backslash kept (the +1 past
// the last backslash), so callers can append a file name directly.
std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring Picture(const wchar_t* name) {
    return fixture_path("quillet") + L"\\" + name;
}

// The path goes through ShiftPathArgument before quoting, so a path holding spaces stays one
// command-line argument.
std::wstring Quoted(const std::wstring& path) {
    return L"\"" + ShiftPathArgument(path) + L"\"";
}

// Polls roughly every 20 ms and pumps this thread's message queue between polls, so windows
// created on the test thread, such as FakeMainWindow, get their posted messages while a test
// waits. The condition is checked once more after the deadline, so a state reached during the last
// sleep still counts. With the default 10000 ms that is about 500 checks.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(20);
    }
    return condition();
}

// Walks only top-level windows and returns the first one owned by pid whose class name matches
// exactly, or null. The class name is read into 64 characters, so longer class names never match.
HWND FindTopWindow(DWORD pid, const wchar_t* window_class) {
    struct Search {
        DWORD pid;
        const wchar_t* window_class;
        HWND found;
    } search{pid, window_class, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == s->pid && wcscmp(name, s->window_class) == 0) {
                s->found = window;
                // Returning FALSE stops EnumWindows, so the first match wins.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool ProcessEnded(HANDLE process, int timeout_ms) {
    // Polls with a zero wait instead of blocking, so messages keep being pumped while the process
    // winds down.
    return WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeout_ms);
}

// One folder holding a copy of Quillet.exe and, when asked, stand-ins for
// the programs it starts beside it.
class PreviewFolder {
public:
    // Each test passes its own name, so its scratch folder and its copy of the program under test
    // are kept apart from other tests.
    explicit PreviewFolder(const std::string& name) : folder_(scratch_dir("quillet_" + name) + L"\\") {
        // The program under test is taken from the bin folder beside the test executable's folder.
        // With overwrite allowed, a folder reused by a loop iteration gets a fresh copy, which can
        // only succeed once the previous process has exited.
        CopyFileW((OwnFolder() + L"..\\bin\\Quillet.exe").c_str(), (folder_ + L"Quillet.exe").c_str(), FALSE);
        log_ = folder_ + L"standin.log";
        SetEnvironmentVariableW(L"STANDIN_LOG", log_.c_str());
        // Deleting these variables keeps a value set by an earlier test out of this one, so a test
        // that needs them must set them after building its PreviewFolder.
        SetEnvironmentVariableW(L"STANDIN_HOLD_MS", nullptr);
        SetEnvironmentVariableW(L"STANDIN_JPEG", nullptr);
        SetEnvironmentVariableW(L"STANDIN_GATE", nullptr);
    }
    void AddStandIn(const std::wstring& relative) {
        size_t slash = relative.find_last_of(L'\\');
        if (slash != std::wstring::npos) CreateDirectoryW((folder_ + relative.substr(0, slash)).c_str(), nullptr);
        CopyFileW((OwnFolder() + L"viewer_standin.exe").c_str(), (folder_ + relative).c_str(), FALSE);
    }
    const std::wstring& path() const { return folder_; }
    // Lines "pid|arg1|arg2..." the stand-ins wrote.
    std::vector<std::vector<std::string>> StandInCalls() const {
        std::vector<std::vector<std::string>> calls;
        HANDLE file = CreateFileW(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return calls;
        // At most 65536 bytes are read; anything later in the log is not seen.
        std::string text(1 << 16, '\0');
        DWORD read = 0;
        ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
        CloseHandle(file);
        text.resize(read);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string field;
            while (std::getline(parts, field, '|')) fields.push_back(field);
            calls.push_back(fields);
        }
        return calls;
    }

private:
    std::wstring folder_;
    std::wstring log_;
};

// A running Quillet.exe; ended when the test is over, whatever happened.
class Quillet {
public:
    Quillet(const PreviewFolder& folder, const std::wstring& arguments) {
        // The program's own path is quoted because the scratch folder may contain spaces;
        // arguments are appended exactly as the test built them.
        std::wstring line = L"\"" + folder.path() + L"Quillet.exe\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        started_ = start_process(nullptr, line, FALSE, 0, &startup, &process_);
        // Only the process handle is used later, so the thread handle is closed right away.
        if (started_) CloseHandle(process_.hThread);
    }
    // Tries a polite WM_CLOSE to the dialog first and kills the process only if it has not ended
    // within 5 s. The final wait makes sure the program is gone before a loop iteration reuses the
    // same folder and copies the executable over it.
    ~Quillet() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            if (HWND dialog = FindTopWindow(process_.dwProcessId, L"DravikPreviewClass"))
                PostMessageW(dialog, WM_CLOSE, 0, 0);
            if (!ProcessEnded(process_.hProcess, 5000)) TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hProcess);
    }
    bool started() const { return started_; }
    HANDLE process() const { return process_.hProcess; }
    // Returns as soon as the dialog exists and is visible. After the 10 s timeout it returns
    // whatever handle was last found, which may be null or a hidden window, so tests assert on it.
    HWND WaitForDialog() {
        HWND dialog = nullptr;
        WaitUntil([&] {
            dialog = FindTopWindow(process_.dwProcessId, L"DravikPreviewClass");
            return dialog && IsWindowVisible(dialog);
        });
        return dialog;
    }

private:
    PROCESS_INFORMATION process_ = {};
    bool started_ = false;
};

// The timeout with SMTO_ABORTIFHUNG keeps a hung target from stalling the test. On timeout the
// zeroed buffer yields an empty string. Text longer than 255 characters is cut off.
std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &result);
    return text;
}

std::wstring ItemText(HWND dialog, int id) {
    return Text(GetDlgItem(dialog, id));
}

bool ItemVisible(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

int ProgressPosition(HWND dialog) {
    DWORD_PTR position = 0;
    // Gives 0 if the message times out, since position starts at 0.
    SendMessageTimeoutW(GetDlgItem(dialog, 1007), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position);
    return static_cast<int>(position);
}

bool StatusStaysAt(HWND dialog, const std::wstring& text, int ms) {
    // True only if the status line never differs from text during the whole ms window.
    return !WaitUntil([&] { return ItemText(dialog, 1005) != text; }, ms);
}

// Reads from the screen, not from the window, so the result depends on the dialog being on top and
// unobscured at that client point.
COLORREF ScreenPixel(HWND dialog, int x, int y) {
    POINT point{x, y};
    ClientToScreen(dialog, &point);
    HDC screen = GetDC(nullptr);
    COLORREF pixel = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return pixel;
}

bool IsReddish(COLORREF pixel) {
    // All three channel bounds must hold: RGB(255,0,0) passes, while RGB(200,0,0) fails because
    // red must exceed 200.
    return GetRValue(pixel) > 200 && GetGValue(pixel) < 60 && GetBValue(pixel) < 60;
}

TEST(QuilletProcess, ASecondCopyEndsAtOnce) {
    PreviewFolder folder("second");
    Quillet first(folder, L"--tif " + Quoted(Picture(L"rgb8.png")) + L" 0");
    HWND dialog = first.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Same folder and same arguments as the running first copy.
    Quillet second(folder, L"--tif " + Quoted(Picture(L"rgb8.png")) + L" 0");
    ASSERT_TRUE(second.started());
    EXPECT_TRUE(ProcessEnded(second.process(), 5000));
    EXPECT_TRUE(IsWindow(dialog));
    // A zero-length wait that times out shows the first copy is still running.
    EXPECT_EQ(WaitForSingleObject(first.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(QuilletProcess, ThreeArgumentsOpenNothing) {
    PreviewFolder folder("three");
    folder.AddStandIn(L"mupdf.exe");
    // The trailing number is left out, so the command line has one argument fewer than the other
    // tests use.
    Quillet quillet(folder, L"--pdf " + Quoted(Picture(L"rgb8.png")));
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // No timer: the status line keeps the template's text.
    EXPECT_TRUE(StatusStaysAt(dialog, L"正在加载", 600));
    EXPECT_EQ(Text(dialog), L"预览");
    EXPECT_FALSE(ItemVisible(dialog, 1004));
    EXPECT_TRUE(folder.StandInCalls().empty());
}

TEST(QuilletProcess, AnUpperCaseKindOpensNothing) {
    PreviewFolder folder("upper");
    folder.AddStandIn(L"mupdf.exe");
    Quillet quillet(folder, L"--PDF " + Quoted(Picture(L"rgb8.png")) + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The loading display goes on, and no viewer is started.
    EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == L"正在加载.."; }));
    EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == L"正在加载...."; }));
    EXPECT_EQ(Text(dialog), L"预览");
    EXPECT_TRUE(ItemVisible(dialog, 1004));
    EXPECT_TRUE(folder.StandInCalls().empty());
}

TEST(QuilletProcess, ProgressTenFiftyThenHundredStartsThePreview) {
    PreviewFolder folder("progress");
    Quillet quillet(folder, L"--tif " + Quoted(Picture(L"red400x300.png")) + L" 1");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(ItemVisible(dialog, 1007));
    EXPECT_TRUE(ItemVisible(dialog, 1008));
    // Matches any dot count, so the animation has started before progress is posted.
    EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005).rfind(L"正在加载.", 0) == 0; }));
    for (int percent : {10, 50}) {
        PostMessageW(dialog, kPreviewProgress, percent, 0);
        EXPECT_TRUE(WaitUntil([&] { return ProgressPosition(dialog) == percent; }));
        // The percentage label follows the bar, and the title stays the plain one until 100.
        EXPECT_EQ(ItemText(dialog, 1008), std::to_wstring(percent) + L"%");
        EXPECT_EQ(Text(dialog), L"预览");
    }
    PostMessageW(dialog, kPreviewProgress, 100, 0);
    // The 100% message switches the dialog to the picture view within 2 s.
    EXPECT_TRUE(WaitUntil([&] { return Text(dialog) == std::wstring(L"图片预览") + kWarning; }, 2000));
    EXPECT_FALSE(ItemVisible(dialog, 1007));
    EXPECT_FALSE(ItemVisible(dialog, 1008));
    EXPECT_FALSE(ItemVisible(dialog, 1000));
    EXPECT_FALSE(ItemVisible(dialog, 1005));
    // The fixture is expected to paint red at client point (3,3); the pixel value is printed in
    // hex if the check fails.
    EXPECT_TRUE(WaitUntil([&] { return IsReddish(ScreenPixel(dialog, 3, 3)); }, 3000))
        << std::hex << ScreenPixel(dialog, 3, 3);
}

TEST(QuilletProcess, AnEngineErrorEndsTheWaiting) {
    struct Case {
        WPARAM wparam;
        LPARAM lparam;
        bool bar_shown;
    } cases[] = {
        {3, -1, true},    // the engine reports an error: the bar keeps its place
        {110, 0, false},  // an error value instead of a percentage: the bar goes
    };
    // Each case gets its own folder and process; the folder name repeats, so the Quillet
    // destructor must have ended the previous process before the next copy.
    for (const Case& c : cases) {
        PreviewFolder folder("error");
        Quillet quillet(folder, L"--word " + Quoted(L"C:\\no\\such.docx") + L" 1");
        HWND dialog = quillet.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        // A valid progress value first, so the later check can show the error left the bar at 40.
        PostMessageW(dialog, kPreviewProgress, 40, 0);
        EXPECT_TRUE(WaitUntil([&] { return ProgressPosition(dialog) == 40; }));
        PostMessageW(dialog, kPreviewProgress, c.wparam, c.lparam);
        EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == L"文件无法预览"; }));
        // The error text must stay put for 600 ms, so no timer goes on rewriting the status line.
        EXPECT_TRUE(StatusStaysAt(dialog, L"文件无法预览", 600));
        EXPECT_EQ(Text(dialog), L"预览");
        EXPECT_EQ(ItemVisible(dialog, 1007), c.bar_shown);
        EXPECT_EQ(ProgressPosition(dialog), 40);
    }
}

TEST(QuilletProcess, OfficeMissingShowsItsTextAndHidesTheBrowser) {
    struct Case {
        const wchar_t* kind;
        const wchar_t* title;
        const wchar_t* text;
    } cases[] = {
        {L"--excel", L"excel预览", L"没有安装office的ecxel应用程序"},
        {L"--word", L"word预览", L"没有安装office的word应用程序"},
        {L"--ppt", L"ppt预览", L"没有安装office的ppt应用程序"},
    };
    for (const Case& c : cases) {
        PreviewFolder folder("office");
        // The document does not exist; the expected text and title come from the kind alone.
        Quillet quillet(folder, std::wstring(c.kind) + L" " + Quoted(L"C:\\docs\\a b.doc") + L" 0");
        HWND dialog = quillet.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == c.text; }));
        EXPECT_EQ(Text(dialog), std::wstring(c.title) + kWarning);
        EXPECT_FALSE(ItemVisible(dialog, 1000));
        EXPECT_FALSE(ItemVisible(dialog, 1007));
        EXPECT_TRUE(ItemVisible(dialog, 1004));
    }
}

TEST(QuilletProcess, HtmlIsShownInTheBrowser) {
    PreviewFolder folder("html");
    Quillet quillet(folder, L"--html " + Quoted(Picture(L"rgb8.png")) + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Text(dialog) == std::wstring(L"html预览") + kWarning; }));
    EXPECT_TRUE(ItemVisible(dialog, 1000));
    EXPECT_FALSE(ItemVisible(dialog, 1005));
}

// A Chinese file name travels shifted on the command line and is opened
// through the wide-path calls, whatever the ANSI code page.
TEST(QuilletProcess, APictureWithAChineseNameIsDrawn) {
    PreviewFolder folder("chinese");
    Quillet quillet(folder, L"--tif " + Quoted(Picture(L"图片预览.png")) + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog), std::wstring(L"图片预览") + kWarning);
    EXPECT_TRUE(WaitUntil([&] { return IsReddish(ScreenPixel(dialog, 3, 3)); }, 3000))
        << std::hex << ScreenPixel(dialog, 3, 3);
}

TEST(QuilletProcess, TheSystemMenuOpensTheAboutBox) {
    PreviewFolder folder("about");
    Quillet quillet(folder, L"--word " + Quoted(L"C:\\a.docx") + L" 1");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Posting instead of sending keeps the test thread free while the program opens its modal box.
    PostMessageW(dialog, WM_SYSCOMMAND, 0x10, 0);
    DWORD pid = 0;
    GetWindowThreadProcessId(dialog, &pid);
    HWND about = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        // #32770 is the standard dialog class; the title check tells the about box apart from any
        // other dialog of that process.
        about = FindTopWindow(pid, L"#32770");
        return about && Text(about) == L"关于 Quillet";
    }));
    ASSERT_NE(about, nullptr);
    EXPECT_NE(FindWindowExW(about, nullptr, L"Static", L"Quillet 1.0 版"), nullptr);
    // Pressing OK must close only the about box, leaving the preview dialog alive.
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(IsWindow(dialog));
}

// The main program's window, as far as the preview program sees it.
class FakeMainWindow {
public:
    // If the class was already registered by an earlier test, RegisterClassW fails but the
    // existing class with the same Proc is still used. Resetting the static counter here makes
    // each test count from zero.
    FakeMainWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"drovane";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, L"drovane", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                                  nullptr);
        s_recover_count = 0;
    }
    ~FakeMainWindow() { DestroyWindow(window_); }
    static int recover_count() { return s_recover_count; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Counts only on the test thread, while WaitUntil pumps the queue; messages still queued
        // are not counted yet.
        if (message == kRecoverPreviewed) ++s_recover_count;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Shared by every instance, so only one FakeMainWindow should exist at a time.
    static inline int s_recover_count = 0;
    HWND window_ = nullptr;
};

struct PdfPreview {
    HWND dialog = nullptr;
    HANDLE viewer = nullptr;
};

// Starts a PDF preview with the stand-in viewer and waits until the
// viewer's window sits inside the dialog.
PdfPreview OpenPdf(Quillet& quillet, PreviewFolder& folder) {
    PdfPreview preview;
    preview.dialog = quillet.WaitForDialog();
    if (!preview.dialog) return preview;
    HWND viewer_window = nullptr;
    WaitUntil([&] {
        auto calls = folder.StandInCalls();
        if (calls.empty()) return false;
        DWORD pid = std::stoul(calls[0][0]);
        viewer_window = FindTopWindow(pid, L"TorvFrameWindow");
        if (!viewer_window) {
            // once re-parented it is no longer a top window
            HWND child = FindWindowExW(preview.dialog, nullptr, L"TorvFrameWindow", nullptr);
            if (child) viewer_window = child;
        }
        if (!viewer_window || GetAncestor(viewer_window, GA_PARENT) != preview.dialog) return false;
        preview.viewer = OpenProcess(SYNCHRONIZE, FALSE, pid);
        return true;
    });
    return preview;
}

TEST(QuilletProcess, APdfViewerIsPlacedInsideTheDialog) {
    PreviewFolder folder("pdf");
    folder.AddStandIn(L"mupdf.exe");
    std::wstring document = L"C:\\文档\\a b.pdf";
    Quillet quillet(folder, L"--pdf " + Quoted(document) + L" 0");
    PdfPreview preview = OpenPdf(quillet, folder);
    ASSERT_NE(preview.viewer, nullptr);
    auto calls = folder.StandInCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][1], "C:\\\xE6\x96\x87\xE6\xA1\xA3\\a b.pdf");
    HWND viewer = FindWindowExW(preview.dialog, nullptr, L"TorvFrameWindow", nullptr);
    ASSERT_NE(viewer, nullptr);
    RECT client, frame;
    GetClientRect(preview.dialog, &client);
    GetWindowRect(viewer, &frame);
    // The viewer fills the client area less 100 pixels of width and 90 of height: an 800x600
    // client gives a 700x510 frame.
    EXPECT_EQ(frame.right - frame.left, client.right - 100);
    EXPECT_EQ(frame.bottom - frame.top, client.bottom - 90);
    EXPECT_TRUE(WaitUntil([&] { return ItemText(preview.dialog, 1005).empty(); }));
    EXPECT_EQ(Text(preview.dialog), std::wstring(L"pdf预览") + kWarning);
    CloseHandle(preview.viewer);
}

TEST(QuilletProcess, RecoverPostsOnceAndEndsTheViewerToo) {
    FakeMainWindow main_window;
    PreviewFolder folder("recover");
    folder.AddStandIn(L"mupdf.exe");
    Quillet quillet(folder, L"--pdf " + Quoted(Picture(L"rgb8.png")) + L" 0");
    PdfPreview preview = OpenPdf(quillet, folder);
    ASSERT_NE(preview.viewer, nullptr);
    // Simulates a click on Recover, with the button's own handle as lparam, as a real BN_CLICKED
    // carries.
    PostMessageW(preview.dialog, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(preview.dialog, 1004)));
    EXPECT_TRUE(ProcessEnded(quillet.process(), 5000));
    EXPECT_TRUE(ProcessEnded(preview.viewer, 5000));
    // Pumps messages for 300 ms more, so a second recover message posted late would still be
    // counted and fail the check for exactly one.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(FakeMainWindow::recover_count(), 1);
    CloseHandle(preview.viewer);
}

TEST(QuilletProcess, TerminateEndsBothAtOnce) {
    FakeMainWindow main_window;
    PreviewFolder folder("terminate");
    folder.AddStandIn(L"mupdf.exe");
    Quillet quillet(folder, L"--pdf " + Quoted(Picture(L"rgb8.png")) + L" 0");
    PdfPreview preview = OpenPdf(quillet, folder);
    ASSERT_NE(preview.viewer, nullptr);
    PostMessageW(preview.dialog, kPreviewTerminate, 0, 0);
    EXPECT_TRUE(ProcessEnded(quillet.process(), 5000));
    EXPECT_TRUE(ProcessEnded(preview.viewer, 5000));
    // Ending through the main program's message must not report a recover.
    EXPECT_EQ(FakeMainWindow::recover_count(), 0);
    CloseHandle(preview.viewer);
}

TEST(QuilletProcess, AMissingPdfViewerLeavesTheLoadingDisplay) {
    PreviewFolder folder("noviewer");
    Quillet quillet(folder, L"--pdf " + Quoted(Picture(L"rgb8.png")) + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == L"正在加载.."; }));
    EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == L"正在加载...."; }));
}

TEST(QuilletProcess, AHeicPictureIsConvertedThenDrawn) {
    PreviewFolder folder("heic");
    folder.AddStandIn(L"heic\\magick.exe");
    // With STANDIN_JPEG set, the conversion succeeds; the failing-conversion test leaves it unset.
    SetEnvironmentVariableW(L"STANDIN_JPEG", Picture(L"jpg.jpg").c_str());
    std::wstring source = L"C:\\photos\\IMG 0001.heic";
    Quillet quillet(folder, L"--heic " + Quoted(source) + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Unlike the picture preview, the title here carries no warning suffix.
    EXPECT_EQ(Text(dialog), L"heic预览");
    EXPECT_FALSE(ItemVisible(dialog, 1000));
    EXPECT_FALSE(ItemVisible(dialog, 1005));
    ASSERT_TRUE(WaitUntil([&] { return !folder.StandInCalls().empty(); }));
    auto call = folder.StandInCalls()[0];
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[1], "C:\\photos\\IMG 0001.heic");
    // The last argument is the output file, which must end in .jpg.
    EXPECT_EQ(call[2].substr(call[2].size() - 4), ".jpg");
    EXPECT_TRUE(WaitUntil([&] { return IsReddish(ScreenPixel(dialog, 3, 3)); }, 5000))
        << std::hex << ScreenPixel(dialog, 3, 3);
    // The picture is drawn from memory: the converted copy of the photo is
    // gone from the temporary folder while the picture stays on screen.
    const std::wstring jpeg = Utf8ToWide(call[2]);
    EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesW(jpeg.c_str()) == INVALID_FILE_ATTRIBUTES; }, 5000));
    // Forcing a repaint after the file is gone shows the picture is redrawn without the file.
    InvalidateRect(dialog, nullptr, TRUE);
    EXPECT_TRUE(WaitUntil([&] { return IsReddish(ScreenPixel(dialog, 3, 3)); }, 5000))
        << std::hex << ScreenPixel(dialog, 3, 3);
}

// The converter writes into a file the preview program made new for it;
// when the converter fails, what another program put there meanwhile is not
// shown, and the file goes.
TEST(QuilletProcess, AFailedConversionShowsNothingPlanted) {
    PreviewFolder folder("heic_fail");
    folder.AddStandIn(L"heic\\magick.exe");
    const std::wstring gate = folder.path() + L"gate";
    SetEnvironmentVariableW(L"STANDIN_GATE", gate.c_str());  // no STANDIN_JPEG: the conversion fails
    Quillet quillet(folder, L"--heic " + Quoted(L"C:\\a.heic") + L" 0");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !folder.StandInCalls().empty(); }));
    const auto call = folder.StandInCalls()[0];
    ASSERT_EQ(call.size(), 3u);
    const std::wstring target = Utf8ToWide(call[2]);
    // The target must already exist while the converter runs, before anything is planted in it.
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "made before the converter runs";
    HANDLE converter = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(call[0]));
    ASSERT_NE(converter, nullptr);
    // Puts a real picture into the target while the converter is still running.
    ASSERT_TRUE(CopyFileW(Picture(L"jpg.jpg").c_str(), target.c_str(), FALSE));
    // The gate file is created only after the plant, so the converter ends after the file has been
    // replaced.
    CloseHandle(CreateFileW(gate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_TRUE(ProcessEnded(converter, 5000));
    CloseHandle(converter);
    EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES; }, 5000));
    // For a full second the planted red picture must never appear.
    EXPECT_FALSE(WaitUntil([&] { return IsReddish(ScreenPixel(dialog, 3, 3)); }, 1000))
        << std::hex << ScreenPixel(dialog, 3, 3);
}

// Closing the preview, or the main program's message that ends it, ends the
// converter, and the file made for its picture goes with them.
TEST(QuilletProcess, ClosingTheDialogEndsTheConverterAndDeletesItsPicture) {
    const struct {
        const char* what;
        UINT message;
    } cases[] = {{"closed", WM_CLOSE}, {"ended by the main program", kPreviewTerminate}};
    for (const auto& c : cases) {
        // Failures are labelled with the case, since both cases share one body.
        SCOPED_TRACE(c.what);
        PreviewFolder folder("heic_close");
        folder.AddStandIn(L"heic\\magick.exe");
        // Set after constructing PreviewFolder, because its constructor clears these variables.
        SetEnvironmentVariableW(L"STANDIN_JPEG", Picture(L"jpg.jpg").c_str());
        // This keeps the converter alive long enough that it is still running when the dialog is
        // told to end.
        SetEnvironmentVariableW(L"STANDIN_HOLD_MS", L"60000");
        Quillet quillet(folder, L"--heic " + Quoted(L"C:\\a.heic") + L" 0");
        HWND dialog = quillet.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !folder.StandInCalls().empty(); }));
        const auto call = folder.StandInCalls()[0];
        ASSERT_EQ(call.size(), 3u);
        const std::wstring jpeg = Utf8ToWide(call[2]);
        // The converted file exists before the close, so its disappearance afterwards is due to
        // the close.
        ASSERT_NE(GetFileAttributesW(jpeg.c_str()), INVALID_FILE_ATTRIBUTES);
        HANDLE converter = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(call[0]));
        ASSERT_NE(converter, nullptr);
        PostMessageW(dialog, c.message, 0, 0);
        EXPECT_TRUE(ProcessEnded(quillet.process(), 5000));
        // The converter must end together with the program, not just be left behind.
        EXPECT_TRUE(ProcessEnded(converter, 5000));
        CloseHandle(converter);
        EXPECT_EQ(GetFileAttributesW(jpeg.c_str()), INVALID_FILE_ATTRIBUTES) << "the converted picture stayed";
    }
}

// Run on its own: it waits the full thirty seconds.
TEST(QuilletTimeout, WithoutProgressTheWaitingGivesUp) {
    PreviewFolder folder("timeout");
    // The wait counts timer ticks, which a loaded machine delivers late, never
    // early: it ends no sooner than 30 s after the process starts, and only a
    // generous bound on how late is fair.
    auto start = std::chrono::steady_clock::now();
    Quillet quillet(folder, L"--word " + Quoted(L"C:\\a.docx") + L" 1");
    HWND dialog = quillet.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    const std::wstring gave_up = L"文件无法预览, 您可以恢复到电脑后进行查看";
    // The wait allows up to 180 s for a slow machine.
    ASSERT_TRUE(WaitUntil([&] { return ItemText(dialog, 1005) == gave_up; }, 180000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(28));
    EXPECT_FALSE(ItemVisible(dialog, 1000));
    // The give-up text is final: no timer changes it afterwards.
    EXPECT_TRUE(StatusStaysAt(dialog, gave_up, 500));
    EXPECT_EQ(Text(dialog), L"预览");
}

}  // namespace
