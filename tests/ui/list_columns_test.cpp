// The file list of the main window, restored and maximised, with known rows:
// the header's titles and the rows' texts must stand in the same columns.
// For every column the first ink of each row's text has to start where the
// header's title starts (inside the header item's span), which also means the
// folder path at the right end is on screen. Checked on what the window
// paints, and by screenshots.sh on the screen as the X server shows it.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "app/browser/found_model.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

const wchar_t* const kHeaders[] = {L"header_file_name", L"header_file_type", L"header_file_size",
                                   L"header_file_date", L"header_file_path"};

// Text, even its smoothed edges, is clearly darker than the light backgrounds
// of the header and the rows.
bool Ink(DWORD rgb) {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r * 299 + g * 587 + b * 114 < 200 * 1000;
}

// Glyphs start a few pixels into their box, differently for each character.
constexpr int kGlyphSlack = 6;

using PixelAt = std::function<DWORD(int x, int y)>;  // client coordinates, 0xRRGGBB

// Leftmost column of an area that holds ink, or -1.
int FirstInk(const PixelAt& at, const RECT& area) {
    for (int x = area.left; x < area.right; ++x)
        for (int y = area.top; y < area.bottom; ++y)
            if (Ink(at(x, y))) return x;
    return -1;
}

// What is wrong with the columns in a picture of the window: one line per fault.
std::vector<std::string> ColumnFaults(HWND hwnd, const PixelAt& at) {
    std::vector<std::string> faults;
    std::vector<RECT> rows;
    auto* list = static_cast<CVirtualListUI*>(UiDriver::Find(hwnd, L"list_file_list")->GetInterface(L"VirtualList"));
    CVirListBodyUI* body = list->GetBody();
    for (int i = 0; i < body->GetCount(); ++i) {
        CControlUI* row = body->GetItemAt(i);
        auto* record = reinterpret_cast<FoundFile*>(row->GetTag());
        if (row->IsVisible() && record && record->folder_flag == 0) rows.push_back(row->GetPos());
    }
    if (rows.size() < 3) faults.push_back("only " + std::to_string(rows.size()) + " file rows shown");
    for (int column = 0; column < 5; ++column) {
        std::string name(kHeaders[column], kHeaders[column] + wcslen(kHeaders[column]));
        RECT header = UiDriver::Find(hwnd, kHeaders[column])->GetPos();
        int title = FirstInk(at, header);
        if (title < 0) {
            faults.push_back(name + ": no title");
            continue;
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            // The name's cell starts with the check box and the icon; the
            // text follows them, under the title.
            RECT cell{column == 0 ? title - kGlyphSlack : header.left, rows[r].top + 1, header.right, rows[r].bottom - 1};
            int text = FirstInk(at, cell);
            if (text < 0)
                faults.push_back(name + ": row " + std::to_string(r) + " shows no text under the title at x " +
                                 std::to_string(title));
            else if (std::abs(text - title) > kGlyphSlack)
                faults.push_back(name + ": row " + std::to_string(r) + " text starts at x " + std::to_string(text) +
                                 ", the title at x " + std::to_string(title));
        }
    }
    return faults;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class ListColumns : public testing::Test {
protected:
    void SetUp() override {
        SetUpSkins();
        CMainFrame::RegisterSkinControls();
        InitFileCategoryMap();
        g_window_restored = 1;
        g_disk_page_shown = 1;
        ASSERT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
        hwnd = frame.GetHWND();
        UiDriver::Find(hwnd, L"page_main_ui")->SetVisible(false);
        UiDriver::Find(hwnd, L"page_scan_ui")->SetVisible(true);
        g_disk_page_shown = 0;
        g_scanning = true;
        // Long enough names and paths to fill their columns, a Chinese name, a deleted file.
        Report(L"D:\\照片\\2021 summer holiday\\", L"IMG_20210704_181512_HDR_panorama.jpg", 7340032, 0);
        Report(L"D:\\照片\\2021 summer holiday\\", L"报告 final version.docx", 1025, 1);
        Report(L"D:\\照片\\2021 summer holiday\\", L"notes.txt", 37, 0);
        Report(L"D:\\照片\\2021 summer holiday\\more\\", L"x.bin", 1, 0);
        g_scanning = false;
        // The root folder's node arrives as a message.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        frame.OpenFolder(L"D:\\照片\\2021 summer holiday\\");
        UpdateWindow(hwnd);
    }
    void TearDown() override {
        if (auto* tree = static_cast<CTreeViewUIEx*>(UiDriver::Find(hwnd, L"path_tree_view")->GetInterface(L"TreeViewEx")))
            tree->RemoveAll();
        {
            std::lock_guard<CriticalLock> hold(g_tree_node_lock);
            g_tree_nodes.clear();
        }
        frame.ClearCategoryMaps();
        frame.ClearDeletedCategoryMaps();
        frame.DiscardFoundFiles();
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        g_window_restored = 1;
    }
    static void Report(const wchar_t* path, const wchar_t* name, uint64_t size, uint32_t state) {
        auto info = std::make_unique<scan_file_info>();
        *info = scan_file_info{};
        static uint64_t id = 0;
        info->id = ++id;
        wcsncpy(info->name, name, 299);
        wcsncpy(info->path, path, 33791);
        info->size = size;
        info->state = state;
        info->time = 132700000000000000ULL;
        CMainFrame::OnScanFileFound(info.get());
    }
    std::vector<std::string> PaintedFaults() {
        UpdateWindow(hwnd);
        HBITMAP shot = RenderToBitmap(hwnd);
        std::vector<std::string> faults = ColumnFaults(hwnd, [&](int x, int y) { return GetBitmapPixel(shot, x, y); });
        DeleteObject(shot);
        return faults;
    }
    void Maximise() {
        ASSERT_TRUE(UiDriver::Click(hwnd, L"Btnrestore"));
        UpdateWindow(hwnd);
        ASSERT_EQ(g_window_restored, 0);
    }

    CMainFrame frame{L"mainframe.xml"};
    HWND hwnd = nullptr;
};

TEST_F(ListColumns, RowTextsStandUnderTheirTitlesRestoredAndMaximised) {
    EXPECT_EQ(PaintedFaults(), std::vector<std::string>{});
    Maximise();
    EXPECT_EQ(PaintedFaults(), std::vector<std::string>{});
}

// The sort buttons are drawn as arrows: from one row of pixels to the next
// the up arrow widens and the down arrow narrows, tip to base.
TEST_F(ListColumns, SortButtonsAreArrows) {
    UpdateWindow(hwnd);
    HBITMAP shot = RenderToBitmap(hwnd);
    auto widths = [&](const RECT& rc) {
        std::vector<int> out;
        for (int y = rc.top; y < rc.bottom; ++y) {
            int n = 0;
            for (int x = rc.left; x < rc.right; ++x) {
                DWORD p = GetBitmapPixel(shot, x, y);
                n += ((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114 < 225 * 1000;
            }
            if (n > 0) out.push_back(n);
        }
        return out;
    };
    int shown = 0;
    for (const wchar_t* column : {L"filename", L"filetype", L"filesize", L"filetime", L"filepath"}) {
        for (bool up : {true, false}) {
            std::wstring name = std::wstring(up ? L"Btnup_" : L"Btndown_") + column;
            CControlUI* button = UiDriver::Find(hwnd, name);
            ASSERT_NE(button, nullptr);
            if (!button->IsVisible()) continue;
            ++shown;
            std::vector<int> rows = widths(button->GetPos());
            ASSERT_GE(rows.size(), 3u) << std::string(name.begin(), name.end());
            if (!up) std::reverse(rows.begin(), rows.end());
            EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()) && rows.front() * 3 <= rows.back())
                << std::string(name.begin(), name.end());
        }
    }
    EXPECT_EQ(shown, 10);
    DeleteObject(shot);
}

// Each column's two arrows sort it one way each, whatever came before: the
// smallest first is one click away, as the largest first is.
TEST_F(ListColumns, ArrowsSortLargestFirstAndSmallestFirst) {
    auto sizes = [] {
        std::vector<uint64_t> out;
        for (FoundFile* row : g_file_rows) out.push_back(row->size);
        return out;
    };
    UpdateWindow(hwnd);
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btndown_filesize"));
    EXPECT_EQ(sizes(), (std::vector<uint64_t>{0, 37, 1025, 7340032}));
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btndown_filesize"));
    EXPECT_EQ(sizes(), (std::vector<uint64_t>{0, 37, 1025, 7340032}));
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btnup_filesize"));
    EXPECT_EQ(sizes(), (std::vector<uint64_t>{7340032, 1025, 37, 0}));
}

// screenshots.sh grabs the screen when a .ready file appears and answers
// with .taken; the grab is then checked like the painted picture.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> GrabbedFaults(HWND hwnd, const std::wstring& png) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    std::vector<std::string> faults;
    {
        Gdiplus::Bitmap grab(png.c_str());
        RECT window{};
        GetWindowRect(hwnd, &window);
        if (grab.GetLastStatus() != Gdiplus::Ok) {
            faults.push_back("no picture of the screen");
        } else {
            faults = ColumnFaults(hwnd, [&](int x, int y) {
                Gdiplus::Color c;
                grab.GetPixel(window.left + x, window.top + y, &c);
                return DWORD(c.GetValue() & 0xFFFFFF);
            });
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return faults;
}

TEST_F(ListColumns, ScreenshotsShowTheColumnsAligned) {
    const wchar_t* dir = _wgetenv(L"SHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "run by screenshots.sh";
    std::wstring out = std::wstring(dir) + L"\\";
    std::vector<std::string> faults;
    // Wine hands a window's pixels to the X server while the loop idles, so
    // the grab is asked for some ticks after the paint.
    constexpr int kIdleTicks = 10;
    int idle = 0;
    auto ready = [&](const wchar_t* name) {
        RECT rc{};
        GetWindowRect(hwnd, &rc);
        std::string area = std::to_string(rc.left) + " " + std::to_string(rc.top) + " " +
                           std::to_string(rc.right - rc.left) + " " + std::to_string(rc.bottom - rc.top) + "\n";
        HANDLE f = CreateFileW((out + name + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, area.data(), DWORD(area.size()), &written, nullptr);
        CloseHandle(f);
    };
    auto check = [&](const wchar_t* name) {
        for (const std::string& f : GrabbedFaults(hwnd, out + name + L".png"))
            faults.push_back(std::string(name, name + wcslen(name)) + ": " + f);
    };
    UiScript script;
    script.Then([&] { return ++idle > kIdleTicks; }, [&] { ready(L"list_columns_restored"); })
        .Then([&] { return FileExists(out + L"list_columns_restored.taken"); },
              [&] {
                  check(L"list_columns_restored");
                  idle = 0;
                  UiDriver::Click(hwnd, L"Btnrestore");
              })
        .Then([&] { return ++idle > kIdleTicks; }, [&] { ready(L"list_columns_maximised"); })
        .Then([&] { return FileExists(out + L"list_columns_maximised.taken"); },
              [&] {
                  check(L"list_columns_maximised");
                  // Ended without the quit, which would ask first.
                  DestroyWindow(hwnd);
              });
    script.Start();
    frame.ShowModal();
    EXPECT_FALSE(script.GaveUp());
    EXPECT_EQ(g_window_restored, 0);
    EXPECT_EQ(Joined(faults), "");
}

}  // namespace
