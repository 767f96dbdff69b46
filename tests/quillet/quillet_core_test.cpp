// The preview program's parts that run without its dialog: the picture
// loader and drawing, the office workers without office, the fault guard,
// the viewer placement and the browser control host.
#include <windows.h>
#include <ole2.h>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "preview/browser_view.h"
#include "preview/office_html.h"
#include "preview/outside_viewers.h"
#include "preview/picture_display.h"
#include "preview/preview_state.h"
#include "preview/worker_guard.h"
#include "support/test_paths.h"

namespace {

void ResetPreviewState() {
    if (g_preview.picture) FreeImage_Unload(g_preview.picture);
    g_preview.~PreviewState();
    new (&g_preview) PreviewState();
}

std::wstring Picture(const wchar_t* name) {
    return fixture_path("quillet") + L"\\" + name;
}

// A borderless window whose client area is width × height, and a 32-bit
// top-down DIB of the same size to draw into.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        for (int i = 0; i < width * height; ++i) pixels_[i] = kBackground;
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
        DestroyWindow(window_);
    }
    void Draw() {
        DrawPreviewImage(window_, dc_);
        GdiFlush();
    }
    uint32_t At(int x, int y) const { return pixels_[y * width_ + x] & 0xFFFFFF; }

    static constexpr uint32_t kBackground = 0x00FF00;

private:
    int width_, height_;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

bool Near(uint32_t pixel, uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = (pixel >> shift) & 0xFF, b = (expected >> shift) & 0xFF;
        if (std::abs(a - b) > 40) return false;
    }
    return true;
}

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPreviewState(); }
    void TearDown() override { ResetPreviewState(); }
};

// Every fixture is 64 × 48, red on the left and blue on the right; drawn
// into a client area of the same size it is copied 1:1.
TEST_F(PictureTest, EveryFormatIsLoadedAndDrawnOneToOne) {
    const wchar_t* names[] = {L"rgb8.png",  L"rgb16.png", L"rgba16.png", L"jpg.jpg",      L"tif.tif",
                              L"tif16.tif", L"gif.gif",   L"bmp3.bmp",   L"bmp5.bmp",     L"webp.webp",
                              L"jp2.jp2",   L"j2k.j2k",   L"tga.tga",    L"psd.psd",       L"png_named.jpg",
                              L"图片预览.png"};
    for (size_t i = 0; i < std::size(names); ++i) {
        const wchar_t* name = names[i];
        SCOPED_TRACE(testing::Message() << "picture #" << i);
        g_preview.picture = LoadImageWithFreeImage(Picture(name));
        ASSERT_NE(g_preview.picture, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(g_preview.picture), 64u);
        EXPECT_EQ(FreeImage_GetHeight(g_preview.picture), 48u);
        Canvas canvas(64, 48);
        canvas.Draw();
        EXPECT_TRUE(Near(canvas.At(0, 0), kRed)) << std::hex << canvas.At(0, 0);
        EXPECT_TRUE(Near(canvas.At(31, 47), kRed)) << std::hex << canvas.At(31, 47);
        EXPECT_TRUE(Near(canvas.At(32, 0), kBlue)) << std::hex << canvas.At(32, 0);
        EXPECT_TRUE(Near(canvas.At(63, 47), kBlue)) << std::hex << canvas.At(63, 47);
        FreeImage_Unload(g_preview.picture);
        g_preview.picture = nullptr;
    }
}

// Deep and floating-point pictures reach the screen as standard bitmaps.
TEST_F(PictureTest, DeepAndFloatPicturesBecomeDrawable) {
    for (const wchar_t* name : {L"rgb16.png", L"rgba16.png", L"gray16.png", L"tif16.tif", L"float.pfm"}) {
        FIBITMAP* picture = LoadImageWithFreeImage(Picture(name));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(FreeImage_GetImageType(picture), FIT_BITMAP);
        EXPECT_LE(FreeImage_GetBPP(picture), 32u);
        g_preview.picture = picture;
        Canvas canvas(64, 48);
        canvas.Draw();
        EXPECT_NE(canvas.At(0, 0), Canvas::kBackground);
        EXPECT_NE(canvas.At(63, 47), Canvas::kBackground);
        FreeImage_Unload(picture);
        g_preview.picture = nullptr;
    }
}

TEST_F(PictureTest, WhatIsNoPictureDrawsNothing) {
    EXPECT_EQ(LoadImageWithFreeImage(Picture(L"text.tif")), nullptr);
    EXPECT_EQ(LoadImageWithFreeImage(Picture(L"missing.png")), nullptr);
    Canvas canvas(64, 48);
    canvas.Draw();
    EXPECT_EQ(canvas.At(10, 10), Canvas::kBackground);
}

// The header of huge.png asks for 144 million pixels; the file itself is a
// valid picture that would otherwise be decoded in full. FreeImage reads no
// header alone of GIF and JPEG 2000 files: theirs are read by the loader
// (400 million pixels here), and formats it has no reader for are refused.
TEST_F(PictureTest, APictureTooLargeIsRefusedAfterItsHeader) {
    for (const wchar_t* name : {L"huge.png", L"huge.gif", L"huge.j2k", L"huge.jp2", L"sgi.sgi"}) {
        SCOPED_TRACE(testing::Message() << "picture " << std::string(name, name + wcslen(name)));
        FIBITMAP* picture = LoadImageWithFreeImage(Picture(name));
        EXPECT_EQ(picture, nullptr);
        if (picture) FreeImage_Unload(picture);
    }
}

TEST(PreviewFit, DrawnSizeKeepsTheProportions) {
    struct Case {
        int w, h, client_w, client_h, drawn_w, drawn_h;
    } cases[] = {
        {400, 300, 752, 560, 746, 560},  // t = 0.993: height fills
        {752, 560, 752, 560, 752, 560},  // equal size: 1:1
        {300, 400, 752, 560, 420, 560},
        {1000, 100, 752, 560, 752, 75},  // t > 1: width fills
        {10, 10, 752, 560, 560, 560},    // small pictures are scaled up
        {0, 10, 752, 560, 0, 0},
        {10, 10, 0, 560, 0, 0},
    };
    for (const Case& c : cases) {
        SIZE size = PreviewFitSize(c.w, c.h, c.client_w, c.client_h);
        EXPECT_EQ(size.cx, c.drawn_w) << c.w << "x" << c.h;
        EXPECT_EQ(size.cy, c.drawn_h) << c.w << "x" << c.h;
    }
}

TEST_F(PictureTest, APictureIsStretchedFromTheTopLeftCorner) {
    g_preview.picture = LoadImageWithFreeImage(Picture(L"red400x300.png"));
    ASSERT_NE(g_preview.picture, nullptr);
    Canvas canvas(752, 560);
    canvas.Draw();
    EXPECT_EQ(canvas.At(0, 0), kRed);
    EXPECT_EQ(canvas.At(745, 559), kRed);
    EXPECT_EQ(canvas.At(746, 0), Canvas::kBackground);
    EXPECT_EQ(canvas.At(751, 559), Canvas::kBackground);
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPreviewState(); }
    void TearDown() override { ResetPreviewState(); }
};

// No office here: the automation servers cannot be created.
TEST_F(WorkerTest, OfficeNotInstalled) {
    struct Case {
        LPTHREAD_START_ROUTINE procedure;
        const wchar_t* text;
    } cases[] = {
        {ExcelThreadProc, L"没有安装office的ecxel应用程序"},
        {WordThreadProc, L"没有安装office的word应用程序"},
        {PptThreadProc, L"没有安装office的ppt应用程序"},
    };
    for (const Case& c : cases) {
        ResetPreviewState();
        g_preview.file_path = L"C:\\no\\such.doc";
        std::thread worker([&] { c.procedure(nullptr); });
        worker.join();
        EXPECT_TRUE(g_preview.IsDone());
        EXPECT_EQ(g_preview.error, -1);
        EXPECT_EQ(g_preview.error_text, c.text);
        EXPECT_TRUE(g_preview.html_path.empty());
        EXPECT_EQ(g_preview.child_process.load(), nullptr);
    }
}

void Crash() {
    volatile int* volatile address = reinterpret_cast<int*>(static_cast<uintptr_t>(16));
    *address = 1;
}

void Throw() {
    throw std::runtime_error("automation failed");
}

// A fault or an exception inside a worker ends only the opening, with the
// worker's error text.
TEST_F(WorkerTest, AFaultOrAnExceptionBecomesTheErrorText) {
    for (void (*work)() : {Crash, Throw}) {
        ResetPreviewState();
        std::thread worker([&] { RunGuarded(work, L"无法打开ecxel"); });
        worker.join();
        EXPECT_TRUE(g_preview.IsDone());
        EXPECT_EQ(g_preview.error, -1);
        EXPECT_EQ(g_preview.error_text, L"无法打开ecxel");
    }
}

// The converted page is a copy of a recovered document: it goes into a new
// folder of this process's own, inside the folder the main program names
// (its thumbnail folder, on a volume not being recovered), and all of it is
// deleted when the preview ends.
TEST(OfficeOutput, HtmlGoesWhereTheMainProgramSaysAndIsDeletedAfter) {
    RemoveHtmlOutput();
    const std::wstring given = scratch_dir("html_place");
    const std::wstring prefix = given + L"\\torvrecover-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, given.c_str());
    std::wstring first = MakeHtmlOutputPath(L"C:\\docs\\report.xlsx", 1000);
    std::wstring second = MakeHtmlOutputPath(L"C:\\docs\\report.xlsx", 1016);
    EXPECT_EQ(first, prefix + L"1\\report.xlsx_1000.html");
    EXPECT_EQ(second, prefix + L"1\\report.xlsx_1016.html");
    DWORD attributes = GetFileAttributesW((prefix + L"1").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    RemoveHtmlOutput();
    EXPECT_EQ(GetFileAttributesW((prefix + L"1").c_str()), INVALID_FILE_ATTRIBUTES);

    // A folder of that name made beforehand is not written into, nor deleted;
    // the page and the folder of its pictures the office program wrote go.
    CreateDirectoryW((prefix + L"1").c_str(), nullptr);
    CloseHandle(CreateFileW((prefix + L"1\\planted.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    std::wstring page = MakeHtmlOutputPath(L"C:\\docs\\letter.docx", 7);
    EXPECT_EQ(page, prefix + L"2\\letter.docx_7.html");
    CloseHandle(CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    CreateDirectoryW((prefix + L"2\\letter.docx_7_files").c_str(), nullptr);
    CloseHandle(CreateFileW((prefix + L"2\\letter.docx_7_files\\image001.png").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
    RemoveHtmlOutput();
    EXPECT_EQ(GetFileAttributesW((prefix + L"2").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((prefix + L"1\\planted.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // The main program has no place off the volumes being recovered: none.
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, kNoPreviewWorkFolder);
    EXPECT_EQ(MakeHtmlOutputPath(L"C:\\docs\\report.xlsx", 1000), L"");
    // Started on its own: the temporary folder.
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, nullptr);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(MakeHtmlOutputPath(L"C:\\docs\\report.xlsx", 1000).rfind(std::wstring(temp) + L"torvrecover-", 0), 0u);
    RemoveHtmlOutput();
}

// The page folder is held from the moment it is made and removed through
// that hold: a folder put in its place (the one made moved away, where the
// system lets it be) keeps what it holds, and a user's read-only file
// linked into the page folder under a second name keeps its mark.
TEST(OfficeOutput, OnlyThePageFolderMadeIsRemovedAndNoFileWithAnotherName) {
    RemoveHtmlOutput();
    const std::wstring given = scratch_dir("html_held");
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, given.c_str());
    std::wstring page = MakeHtmlOutputPath(L"C:\\docs\\report.docx", 5);
    ASSERT_FALSE(page.empty());
    std::wstring folder = page.substr(0, page.find_last_of(L'\\'));
    CloseHandle(CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    const bool moved = MoveFileW(folder.c_str(), (folder + L"-moved").c_str());
    if (moved) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        CloseHandle(CreateFileW((folder + L"\\keep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
    RemoveHtmlOutput();
    EXPECT_EQ(GetFileAttributesW(page.c_str()), INVALID_FILE_ATTRIBUTES);
    if (moved) {
        EXPECT_NE(GetFileAttributesW((folder + L"\\keep.txt").c_str()), INVALID_FILE_ATTRIBUTES)
            << "a folder put in the page folder's place lost its files";
    }

    const std::wstring mine = given + L"\\mine.txt";
    CloseHandle(CreateFileW(mine.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
    page = MakeHtmlOutputPath(L"C:\\docs\\report.docx", 6);
    ASSERT_FALSE(page.empty());
    folder = page.substr(0, page.find_last_of(L'\\'));
    ASSERT_TRUE(CreateHardLinkW((folder + L"\\linked.txt").c_str(), mine.c_str(), nullptr));
    RemoveHtmlOutput();
    EXPECT_TRUE(GetFileAttributesW(mine.c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(mine.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, nullptr);
}

// The page folder is removed through handles opened without following a
// link: a link inside it (Wine shows a link of the host as a plain folder,
// and moves what it leads to when asked to move it) goes, or stays,
// itself; what it leads to is never entered.
TEST(OfficeOutput, ALinkInThePageFolderIsNotEntered) {
    RemoveHtmlOutput();
    const std::wstring given = scratch_dir("html_link");
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, given.c_str());
    const std::wstring page = MakeHtmlOutputPath(L"C:\\docs\\report.docx", 3);
    ASSERT_FALSE(page.empty());
    const std::wstring folder = page.substr(0, page.find_last_of(L'\\') + 1);
    ASSERT_TRUE(MoveFileW(fixture_path("quillet\\page_parts").c_str(), (folder + L"report_files").c_str()));
    CloseHandle(CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    RemoveHtmlOutput();
    std::wstring outside;
    for (const std::wstring& name : folder_entries(fixture_path("quillet")))
        if (name.rfind(L"outside-", 0) == 0) outside = name;
    ASSERT_FALSE(outside.empty());
    EXPECT_NE(GetFileAttributesW((fixture_path("quillet") + L"\\" + outside + L"\\keep.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(page.c_str()), INVALID_FILE_ATTRIBUTES);
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, nullptr);
}

// The main program passes its thumbnail folder to the preview program it
// starts, or the mark for none.
TEST(OfficeOutput, TheMainProgramsFolderReachesThePreviewProgram) {
    PassPreviewWorkFolder(L"D:\\dravick\\12-1\\");
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(kPreviewWorkFolderVariable, value, MAX_PATH);
    EXPECT_STREQ(value, L"D:\\dravick\\12-1\\");
    PassPreviewWorkFolder(L"");
    GetEnvironmentVariableW(kPreviewWorkFolderVariable, value, MAX_PATH);
    EXPECT_STREQ(value, kNoPreviewWorkFolder);
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, nullptr);
}

TEST(OutsideViewers, PlacesAndPaths) {
    RECT slide = SlideShowPlacement(752, 560);
    EXPECT_EQ(slide.left, 10);
    EXPECT_EQ(slide.top, 30);
    EXPECT_EQ(slide.right - slide.left, 732);
    EXPECT_EQ(slide.bottom - slide.top, 440);
    RECT pdf = PdfViewerPlacement(400, 752, 560);
    EXPECT_EQ(pdf.left, 176);
    EXPECT_EQ(pdf.top, 30);
    EXPECT_EQ(pdf.right - pdf.left, 652);
    EXPECT_EQ(pdf.bottom - pdf.top, 470);
    EXPECT_EQ(CombinePath(L"C:\\Program Files\\Dravik\\Quillet.exe", L"..\\mupdf.exe"),
              L"C:\\Program Files\\Dravik\\mupdf.exe");
    EXPECT_EQ(CombinePath(L"C:\\Office\\root\\Office16\\LIBRARY", L"..\\POWERPNT.EXE"),
              L"C:\\Office\\root\\Office16\\POWERPNT.EXE");
    EXPECT_EQ(CombinePath(L"C:\\p\\Quillet.exe", L"..\\heic\\magick.exe"), L"C:\\p\\heic\\magick.exe");
}

// Without an HTML engine nothing renders, but the control is hosted, takes
// a navigation and can be hidden.
TEST(BrowserView, CreatedNavigatedAndHidden) {
    OleInitialize(nullptr);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    std::unique_ptr<IBrowserView> view = MakeBrowserView();
    ASSERT_TRUE(view->Create(parent, 1000, RECT{0, 20, 400, 260}));
    HWND control = GetDlgItem(parent, 1000);
    ASSERT_NE(control, nullptr);
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    EXPECT_STREQ(name, L"AtlAxWin");
    EXPECT_TRUE(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(view->Navigate(fixture_path("quillet") + L"\\rgb8.png"), S_OK);
    view->Show(false);
    EXPECT_FALSE(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE);
    view.reset();
    DestroyWindow(parent);
}

}  // namespace

namespace {

const wchar_t* const kFakeExcelClsid = L"{6E0C3F5A-8D2B-4C61-9A7E-2F4B1D9C0A11}";
const wchar_t* const kFakeWordClsid = L"{6E0C3F5A-8D2B-4C61-9A7E-2F4B1D9C0A12}";

std::wstring TestFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void SetMachineValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
}

// The office programs, as far as automation sees them: the fake server
// registered under the two ProgIDs (machine-wide, the only place Wine reads).
class FakeOfficeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPreviewState();
        folder_ = scratch_dir("fake_office") + L"\\";
        log_ = folder_ + L"office.log";
        SetEnvironmentVariableW(L"FAKE_OFFICE_LOG", log_.c_str());
        SetEnvironmentVariableW(L"FAKE_OFFICE_MODE", nullptr);
        SetEnvironmentVariableW(L"FAKE_OFFICE_LIBRARY", L"C:\\Office\\LIBRARY");
        std::wstring server = TestFolder() + L"fake_office.dll";
        for (auto [prog_id, clsid] : {std::pair{L"Excel.Application", kFakeExcelClsid},
                                      std::pair{L"word.Application", kFakeWordClsid}}) {
            SetMachineValue(std::wstring(L"Software\\Classes\\") + prog_id + L"\\CLSID", nullptr, clsid);
            std::wstring server_key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
            SetMachineValue(server_key, nullptr, server);
            SetMachineValue(server_key, L"ThreadingModel", L"Both");
        }
    }
    void TearDown() override {
        for (const wchar_t* key : {L"Software\\Classes\\Excel.Application", L"Software\\Classes\\word.Application"})
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
        for (const wchar_t* clsid : {kFakeExcelClsid, kFakeWordClsid})
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + clsid).c_str());
        if (HANDLE child = g_preview.child_process.load()) TerminateProcess(child, 1);
        ResetPreviewState();
        RemoveHtmlOutput();
        SetEnvironmentVariableW(kPreviewWorkFolderVariable, nullptr);
    }

    static void RunWorker(LPTHREAD_START_ROUTINE procedure, void* argument = nullptr) {
        std::thread worker([&] { procedure(argument); });
        worker.join();
    }

    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        HANDLE file = CreateFileW(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return lines;
        std::string text(1 << 16, '\0');
        DWORD read = 0;
        ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
        CloseHandle(file);
        text.resize(read);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    std::wstring folder_;
    std::wstring log_;
};

// Macros are switched off before the workbook is opened, and it is opened
// read-only (VT_BOOL true as the third argument of Open).
TEST_F(FakeOfficeTest, ExcelCallsInOrder) {
    g_preview.file_path = L"C:\\docs\\book.xlsx";
    RunWorker(ExcelThreadProc);
    ASSERT_TRUE(g_preview.IsDone());
    EXPECT_EQ(g_preview.error, 0) << std::string(g_preview.error_text.begin(), g_preview.error_text.end());
    std::vector<std::string> expected = {
        "name AutomationSecurity",
        "excel 9001 4 3=3",
        "excel 366 2",
        "excel 572 2",
        "workbooks 1923 1 8 10 11=-1 10 10 10 10 10 10 10 10 10 10 10 10",
        "workbook 494 2",
        "worksheets 170 2 2=1",
        "sheet 1925 1 8 3=44 10 10 10 10 10 10 10 10",
        "workbooks 277 1",
    };
    EXPECT_EQ(Calls(), expected);
    EXPECT_NE(g_preview.html_path.find(L"\\book.xlsx_"), std::wstring::npos);
    EXPECT_NE(GetFileAttributesW(g_preview.html_path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FakeOfficeTest, WordCallsInOrder) {
    g_preview.file_path = L"C:\\docs\\letter.docm";
    RunWorker(WordThreadProc);
    ASSERT_TRUE(g_preview.IsDone());
    EXPECT_EQ(g_preview.error, 0);
    std::vector<std::string> expected = {
        "name AutomationSecurity",
        "word 9001 4 3=3",
        "word 6 2",
        "documents 14 1 &8 &11=0 &3=0 &11=-1",
        "document 102 1 8 3=10 2=0 8 2=0 8 2=0 2=0 2=0 2=0 2=0",
        "word 1105 1 &11=0 &3=0 &3=0",
    };
    EXPECT_EQ(Calls(), expected);
    EXPECT_NE(g_preview.html_path.find(L"\\letter.docm_"), std::wstring::npos);
    EXPECT_NE(GetFileAttributesW(g_preview.html_path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// With no place off the volumes being recovered, nothing is saved anywhere.
TEST_F(FakeOfficeTest, NoPlaceForThePageSavesNothing) {
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, kNoPreviewWorkFolder);
    for (LPTHREAD_START_ROUTINE procedure : {&ExcelThreadProc, &WordThreadProc}) {
        ResetPreviewState();
        g_preview.file_path = L"C:\\docs\\book.xlsx";
        RunWorker(procedure);
        ASSERT_TRUE(g_preview.IsDone());
        EXPECT_NE(g_preview.error, 0);
        EXPECT_EQ(g_preview.error_text, L"文件无法预览, 您可以恢复到电脑后进行查看");
        EXPECT_TRUE(g_preview.html_path.empty());
    }
    for (const std::string& call : Calls()) {
        EXPECT_EQ(call.find("sheet 1925"), std::string::npos);
        EXPECT_EQ(call.find("document 102"), std::string::npos);
    }
}

// An office program saving the page holds it open and writes its pictures
// after it. The preview's end waits for the conversion before the folder
// goes; one that does not end within the wait is ended, and nothing of it
// is left either.
TEST_F(FakeOfficeTest, ThePageFolderGoesOnceTheConversionHasEnded) {
    struct Case {
        const char* what;
        const wchar_t* mode;
        DWORD wait_ms;
        bool gate_opens;
    };
    const Case cases[] = {{"waited for", L"slow_save", 60000, true}, {"ended", L"hung_save", 200, false}};
    const std::wstring given = folder_ + L"pages";
    CreateDirectoryW(given.c_str(), nullptr);
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, given.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPreviewState();
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + c.mode;
        HANDLE saving = CreateEventW(nullptr, TRUE, FALSE, (L"fake_office_saving_" + tag).c_str());
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, (L"fake_office_gate_" + tag).c_str());
        SetEnvironmentVariableW(L"FAKE_OFFICE_SAVING", (L"fake_office_saving_" + tag).c_str());
        SetEnvironmentVariableW(L"FAKE_OFFICE_GATE", (L"fake_office_gate_" + tag).c_str());
        SetEnvironmentVariableW(L"FAKE_OFFICE_MODE", c.mode);
        SetHtmlConversionWait(c.wait_ms);
        g_preview.file_path = L"C:\\docs\\book.xlsx";
        HANDLE worker = CreateThread(nullptr, 0, ExcelThreadProc, nullptr, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(saving, 30000), WAIT_OBJECT_0);
        HANDLE remover = CreateThread(
            nullptr, 0, [](void*) -> DWORD { RemoveHtmlOutput(); return 0; }, nullptr, 0, nullptr);
        if (c.gate_opens) {
            // Still waiting for the conversion a second later.
            EXPECT_EQ(WaitForSingleObject(remover, 1000), DWORD(WAIT_TIMEOUT));
            SetEvent(gate);
        }
        EXPECT_EQ(WaitForSingleObject(remover, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(worker, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(folder_entries(given), std::vector<std::wstring>{});
        for (HANDLE h : {worker, remover, saving, gate}) CloseHandle(h);
    }
    SetHtmlConversionWait(15000);
    SetEnvironmentVariableW(L"FAKE_OFFICE_MODE", nullptr);
}

TEST_F(FakeOfficeTest, TwoPreviewsOfOneNameGetTwoFiles) {
    g_preview.file_path = L"C:\\docs\\same.xls";
    RunWorker(ExcelThreadProc);
    std::wstring first = g_preview.html_path;
    Sleep(50);
    ResetPreviewState();
    g_preview.file_path = L"C:\\docs\\same.xls";
    RunWorker(ExcelThreadProc);
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, g_preview.html_path);
}

TEST_F(FakeOfficeTest, AFailedOpenOrAFaultShowsCannotOpen) {
    struct Case {
        const wchar_t* mode;
        LPTHREAD_START_ROUTINE procedure;
        const wchar_t* text;
    } cases[] = {
        {L"open_fails", ExcelThreadProc, L"无法打开ecxel"},
        {L"open_fails", WordThreadProc, L"无法打开word"},
        {L"crash", ExcelThreadProc, L"无法打开ecxel"},
    };
    for (const Case& c : cases) {
        ResetPreviewState();
        SetEnvironmentVariableW(L"FAKE_OFFICE_MODE", c.mode);
        g_preview.file_path = L"C:\\docs\\bad.xlsm";
        RunWorker(c.procedure);
        EXPECT_TRUE(g_preview.IsDone());
        EXPECT_EQ(g_preview.error, -1);
        EXPECT_EQ(g_preview.error_text, c.text);
    }
}

// PowerPoint is found beside the office folder that Excel names; its slide
// show window is moved into the dialog.
TEST_F(FakeOfficeTest, TheSlideShowIsPlacedInsideTheDialog) {
    CreateDirectoryW((folder_ + L"Office").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((TestFolder() + L"viewer_standin.exe").c_str(), (folder_ + L"Office\\POWERPNT.EXE").c_str(),
                          FALSE));
    SetEnvironmentVariableW(L"FAKE_OFFICE_LIBRARY", (folder_ + L"Office\\LIBRARY").c_str());
    std::wstring standin_log = folder_ + L"standin.log";
    SetEnvironmentVariableW(L"STANDIN_LOG", standin_log.c_str());
    HWND dialog = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 752, 560, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    g_preview.file_path = L"C:\\talks\\deck 1.pptx";
    std::thread worker([&] { PptThreadProc(dialog); });
    // The worker re-parents into a window of this thread: keep its messages flowing.
    while (!g_preview.IsDone()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    worker.join();
    EXPECT_EQ(g_preview.error, 0);
    HWND viewer = FindWindowExW(dialog, nullptr, L"ScreenClass", nullptr);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(GetAncestor(viewer, GA_PARENT), dialog);
    RECT frame;
    GetWindowRect(viewer, &frame);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&frame), 2);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 30);
    EXPECT_EQ(frame.right - frame.left, 732);
    EXPECT_EQ(frame.bottom - frame.top, 440);
    EXPECT_EQ(Calls(), std::vector<std::string>({"excel 366 2"}));
    HANDLE log = CreateFileW(standin_log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    char text[512] = {};
    DWORD read = 0;
    ReadFile(log, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(log);
    EXPECT_NE(std::string(text).find("|/s|C:\\talks\\deck 1.pptx"), std::string::npos) << text;
    DestroyWindow(dialog);
}

}  // namespace
