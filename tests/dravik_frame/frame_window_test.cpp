// The main window under the X server (1920x1080, no window manager, so the
// work area is the whole screen): its message loop, the layout it applies
// when maximised and restored, the view switch, quitting, and its private
// messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "found/found_file.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"
#include "app/mainwindow/shell_open.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// Shell opens seen by RecordOpen, as target and show mode, in call order; cleared in each SetUp.
std::vector<std::pair<std::wstring, int>> g_opened;

void RecordOpen(const std::wstring& target, int show) { g_opened.emplace_back(target, show); }

// Clicks a control that shares its name with others (tree parts, the boxes
// of rows and tiles), which must answer with its one notification.
void ClickAt(HWND hwnd, CControlUI* c, const wchar_t* notification = L"click") {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, c, notification), 1);
}

// Dispatches every message already queued for this thread and returns; posted messages such as
// WM_ADD_TREE_NODE take effect only when this runs.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}


// The main window built from the delivered skins, on the disk page.
class Frame : public testing::Test {
protected:
    void SetUp() override {
        // The skins and the skin controls are set up before Create builds the window from
        // mainframe.xml.
        SetUpSkins();
        CMainFrame::RegisterSkinControls();
        // These globals outlive each window; setting them here starts every test restored and on
        // the disk page, whatever the test before left.
        g_window_restored = 1;
        g_disk_page_shown = 1;
        g_opened.clear();
        // Shell opens go to RecordOpen for the window's whole life; TearDown sets the handler back
        // to nullptr.
        SetShellOpenHandler(RecordOpen);
        ASSERT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
        hwnd = frame.GetHWND();
        UpdateWindow(hwnd);
    }
    void TearDown() override {
        SetShellOpenHandler(nullptr);
        // Tests that destroy the window themselves leave hwnd invalid, hence the IsWindow check.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }

    // Looks a control up by name; a missing one fails the test with its name and gives nullptr.
    CControlUI* Control(const wchar_t* name) {
        CControlUI* c = UiDriver::Find(hwnd, name);
        EXPECT_NE(c, nullptr) << std::string(name, name + wcslen(name));
        return c;
    }
    // -1 for a missing control, which never equals an expected size.
    int Width(const wchar_t* name) { return Control(name) ? Control(name)->GetFixedWidth() : -1; }
    int Height(const wchar_t* name) { return Control(name) ? Control(name)->GetFixedHeight() : -1; }
    // The tile view's column count through its TileLayout interface, -1 when it has none.
    int Columns() {
        auto* tiles = static_cast<CTileLayoutUI*>(Control(L"VirTileDemo")->GetInterface(L"TileLayout"));
        return tiles ? tiles->GetColumns() : -1;
    }
    // Switches pages directly, by visibility and the g_disk_page_shown global, without running a
    // scan.
    void ShowScanPage() {
        Control(L"page_main_ui")->SetVisible(false);
        Control(L"page_scan_ui")->SetVisible(true);
        g_disk_page_shown = 0;
    }
    // Btnrestore toggles between maximised and restored; UpdateWindow on both sides flushes
    // pending paints, so the click and the checks after it see the layout of the current size.
    void ClickRestoreButton() {
        UpdateWindow(hwnd);
        ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"Btnrestore", L"click"), 1);
        UpdateWindow(hwnd);
    }

    // Constructed from mainframe.xml; the window itself exists only after Create in SetUp.
    CMainFrame frame{L"mainframe.xml"};
    HWND hwnd = nullptr;
};

// One control's expected size in a layout table.
struct Expect {
    const wchar_t* name;
    int width;   // -1: not checked
    int height;  // -1: not checked
};

}  // namespace

TEST_F(Frame, StartsOnTheDiskPageWithTheScanControlsPrepared) {
    EXPECT_EQ(g_main_hwnd, hwnd);
    EXPECT_EQ(g_window_ready, 1);
    EXPECT_NE(g_thumbnail_published, nullptr);
    // The thumbnail event exists but is not signalled: nothing has been published yet.
    EXPECT_EQ(WaitForSingleObject(g_thumbnail_published, 0), DWORD(WAIT_TIMEOUT));
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    EXPECT_STREQ(cls, L"drovane");
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"page_main_ui"));
    EXPECT_FALSE(Control(L"page_scan_ui")->IsVisible());
    EXPECT_TRUE(Control(L"layout_tool_main")->IsVisible());
    EXPECT_FALSE(Control(L"layout_tool_scan")->IsVisible());
    // The scan page is hidden; its controls keep their own visibility for later.
    for (const wchar_t* name : {L"lbl_file_type", L"lbl_file_del", L"tree_view_type", L"tree_view_del",
                                L"hor_scan_complete", L"chk_filter_allselect", L"lbl_filter", L"lbl_filter_count"})
        EXPECT_EQ(Control(name)->GetAttribute(L"visible"), L"false") << std::string(name, name + wcslen(name));
    EXPECT_EQ(Control(L"tree_view_path")->GetAttribute(L"visible"), L"true");
    for (const wchar_t* name : {L"Btn_recover_0", L"Btn_filter", L"Btn_search"})
        EXPECT_FALSE(Control(name)->IsEnabled()) << std::string(name, name + wcslen(name));
    // Centred on the screen at the skin's size.
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    // 1548 is the skin's width.
    EXPECT_EQ(rc.right - rc.left, 1548);
    // Centred: (1920 - 1548) / 2 = 186 px on each side.
    EXPECT_EQ(rc.left, (1920 - 1548) / 2);
}

TEST_F(Frame, DiskPageLayoutMaximisedAndRestored) {
    // Restored, the inner frame keeps a 14 px border on each side, 1548 - 1520 = 28 and 1066 -
    // 1038 = 28; maximised, outer and inner frame both take the full 1920x1080.
    const Expect restored[] = {{L"mainframe_v1", 1548, 1066}, {L"verBk", 1520, 1038}, {L"mainframe_v2", 1520, -1},
                               {L"mainframe_lbl_v1", 1520, -1}, {L"mainframe_v3", 1520, -1},
                               {L"layout_tool_main", 1520, -1}, {L"layout_tool_scan", 1520, -1},
                               {L"page_main_ui", 1520, 900}, {L"c_v1", 650, -1}, {L"v_tool_v1", 1520, -1}};
    const Expect maximised[] = {{L"mainframe_v1", 1920, 1080}, {L"verBk", 1920, 1080}, {L"mainframe_v2", 1920, -1},
                                {L"mainframe_lbl_v1", 1920, -1}, {L"mainframe_v3", 1920, -1},
                                {L"layout_tool_main", 1920, -1}, {L"layout_tool_scan", 1920, -1},
                                {L"page_main_ui", 1920, 946}, {L"c_v1", 806, -1}, {L"v_tool_v1", 1920, -1}};
    // Each row checks only the sizes it gives; SCOPED_TRACE names the state and the control on
    // failure.
    auto check = [&](const Expect* rows, size_t n, const char* state) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(std::string(state) + " " + std::string(rows[i].name, rows[i].name + wcslen(rows[i].name)));
            if (rows[i].width >= 0) EXPECT_EQ(Width(rows[i].name), rows[i].width);
            if (rows[i].height >= 0) EXPECT_EQ(Height(rows[i].name), rows[i].height);
        }
        // The layout refreshed the disk list, which sized the lists by their
        // tiles: four partitions of the fixed disk, one of the card.
        EXPECT_EQ(Height(L"hor_layout_disk_list"), 260) << state;
        // The fixed-disk list's 260 is twice the card list's 130.
        EXPECT_EQ(Height(L"hor_layout_u_disk_list"), 130) << state;
    };
    // The first WM_SIZE after creation lays the restored frame out.
    check(restored, std::size(restored), "restored");
    EXPECT_TRUE(Control(L"control_v1")->IsVisible());
    // Restored, the outer frame draws its background image; maximised, the image is cleared.
    EXPECT_EQ(Control(L"mainframe_v1")->GetAttribute(L"bkimage"), L"skin/maif_frame_bg.png");

    ClickRestoreButton();
    EXPECT_TRUE(IsZoomed(hwnd));
    // g_window_restored follows the window: 0 maximised, 1 restored.
    EXPECT_EQ(g_window_restored, 0);
    // With no window manager the work area is the whole screen.
    EXPECT_EQ(g_work_width, 1920);
    EXPECT_EQ(g_work_height, 1080);
    check(maximised, std::size(maximised), "maximised");
    EXPECT_FALSE(Control(L"control_v1")->IsVisible());
    EXPECT_FALSE(Control(L"control_v2")->IsVisible());
    EXPECT_EQ(Control(L"mainframe_v1")->GetAttribute(L"bkimage"), L"");
    // The page's own position agrees with its fixed size: 1920 wide and 946 high, 46 more than the
    // 900 it has restored.
    RECT page = Control(L"page_main_ui")->GetPos();
    EXPECT_EQ(page.right - page.left, 1920);
    EXPECT_EQ(page.bottom - page.top, 946);

    ClickRestoreButton();
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(g_window_restored, 1);
    check(restored, std::size(restored), "restored again");
    // control_v2, hidden while maximised, comes back with the restore.
    EXPECT_TRUE(Control(L"control_v2")->IsVisible());
}

TEST_F(Frame, ScanPageLayoutSizesTheViewsAndThePools) {
    ShowScanPage();
    ClickRestoreButton();
    // Maximised, the four header columns sum to 706 + 111 + 111 + 210 = 1138 px; restored, below,
    // to 470 + 90 + 90 + 170 = 820 px.
    const Expect maximised[] = {{L"page_scan_ui", 1920, 946}, {L"lbl_s_v1", 1920, -1}, {L"h_s_v1", 1920, 891},
                                {L"v_s_v2", -1, 891}, {L"v_c_v9", -1, 891}, {L"tree_view_path", -1, 850},
                                {L"tree_view_type", -1, 850}, {L"tree_view_del", -1, 850},
                                {L"path_tree_view", -1, 850}, {L"type_tree_view", -1, 850},
                                {L"type_tree_del", -1, 850}, {L"v_v_v10", 1495, 891}, {L"list_view", 1495, 891},
                                {L"ver_title_view", 1495, 891}, {L"VirTileDemo", 1495, 891},
                                {L"header_file_name", 706, -1}, {L"header_file_type", 111, -1},
                                {L"header_file_size", 111, -1}, {L"header_file_date", 210, -1},
                                {L"v_tool_v2", 1920, -1}};
    for (const Expect& e : maximised) {
        SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
        if (e.width >= 0) EXPECT_EQ(Width(e.name), e.width);
        if (e.height >= 0) EXPECT_EQ(Height(e.name), e.height);
    }
    // The pools are sized for the new view: 22 list rows, and 28 tiles, which is 7 columns of 4.
    EXPECT_EQ(g_list_pool_size, 22);
    EXPECT_EQ(g_tile_pool_size, 28);
    EXPECT_EQ(Columns(), 7);
    // The views end at the screen's right edge.
    RECT views = Control(L"v_v_v10")->GetPos();
    // The views may end up to 5 px short of the right edge but never beyond it.
    EXPECT_LE(views.right, 1920);
    EXPECT_GE(views.right, 1915);

    ClickRestoreButton();
    const Expect restored[] = {{L"page_scan_ui", 1520, 900}, {L"lbl_s_v1", 1520, -1}, {L"h_s_v1", 1520, 845},
                               {L"v_s_v2", -1, 845}, {L"v_c_v9", -1, 845}, {L"tree_view_path", -1, 803},
                               {L"type_tree_del", -1, 803}, {L"v_v_v10", 1096, 845}, {L"VirTileDemo", 1096, 845},
                               {L"header_file_name", 470, -1}, {L"header_file_type", 90, -1},
                               {L"header_file_size", 90, -1}, {L"header_file_date", 170, -1},
                               {L"v_tool_v2", 1520, -1}};
    for (const Expect& e : restored) {
        SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
        if (e.width >= 0) EXPECT_EQ(Width(e.name), e.width);
        if (e.height >= 0) EXPECT_EQ(Height(e.name), e.height);
    }
    // Restored: 21 rows, and 20 tiles in 5 columns, again 4 to a column.
    EXPECT_EQ(g_list_pool_size, 21);
    EXPECT_EQ(g_tile_pool_size, 20);
    EXPECT_EQ(Columns(), 5);
}

TEST_F(Frame, ResultViewButtonsShowTheirTreeOnly) {
    ShowScanPage();
    UpdateWindow(hwnd);
    struct Case {
        const wchar_t* button;
        int shown;
    };
    const wchar_t* buttons[] = {L"btn_file_path", L"btn_file_type", L"btn_file_del"};
    const wchar_t* labels[] = {L"lbl_file_path", L"lbl_file_type", L"lbl_file_del"};
    const wchar_t* trees[] = {L"tree_view_path", L"tree_view_type", L"tree_view_del"};
    // Pressed in the order 2, 1, 0, 1, so every press follows a different button and the middle
    // one comes twice, checking that a press also hides what the one before showed.
    for (int pressed : {2, 1, 0, 1}) {
        SCOPED_TRACE(pressed);
        UpdateWindow(hwnd);
        ASSERT_EQ(UiDriver::ClickNotifies(hwnd, buttons[pressed], L"click"), 1);
        for (int i = 0; i < 3; ++i) {
            // Only the pressed button's label and tree are visible, and only its text is drawn in
            // 0xFF3D7FFF; the others are black.
            EXPECT_EQ(Control(labels[i])->IsVisible(), i == pressed);
            EXPECT_EQ(Control(trees[i])->IsVisible(), i == pressed);
            auto* button = static_cast<CButtonUI*>(Control(buttons[i])->GetInterface(L"Button"));
            EXPECT_EQ(button->GetTextColor(), i == pressed ? 0xFF3D7FFFu : 0xFF000000u);
        }
    }
}

TEST_F(Frame, PrivateMessagesOpenTheMakersPagesAndAnswerZero) {
    // WM_USER + 3 with parameters 1 and 2 is answered 0 and opens nothing: g_opened holds only the
    // three entries below.
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 3, 1, 2), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_SCAN_COMPLETE, 0, 0), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_OPEN_HOME_PAGE, 0, 0), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_OPEN_GUIDE_PAGE, 0, 0), 0);
    // The Btnkefu click adds the third open, the only one shown maximised.
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btnkefu"));
    const std::vector<std::pair<std::wstring, int>> expected = {
        {MakerPageUrl(L""), SW_SHOWNORMAL},
        {MakerPageUrl(L"/guideCover.html"), SW_SHOWNORMAL},
        {MakerPageUrl(L"/kf.html"), SW_SHOWMAXIMIZED},
    };
    // In order: the home page, the guide page, then the Btnkefu page, each built by MakerPageUrl.
    EXPECT_EQ(g_opened, expected);
    for (const auto& [url, show] : g_opened) EXPECT_EQ(url.rfind(L"https://", 0), 0u);
}

// The system close (Alt+F4, the taskbar) and a plain close (a task
// manager's end task, taskkill, scripts) quit as the close button does:
// asked, and the loop ends with the quit's own close.
TEST_F(Frame, ClosesAskLikeTheCloseButton) {
    struct Case {
        const char* what;
        UINT message;
        WPARAM wparam;
    };
    // The plain close carries a wParam of 7, which must make no difference.
    const Case cases[] = {{"the system close", WM_SYSCOMMAND, SC_CLOSE}, {"a plain close", WM_CLOSE, 7}};
    // The first case destroys the fixture's window, so each later case runs on the window made at
    // the end of the case before.
    std::unique_ptr<CMainFrame> next;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMainFrame& window = next ? *next : frame;
        HWND h = window.GetHWND();
        // A scan runs: cancelling leaves it running, quitting stops it first.
        g_scanning = true;
        HWND quit_box = nullptr;
        int asked = 0;
        UiScript script;
        // Finds the quit box and keeps it in quit_box for the step that clicks in it.
        auto box = [&] { return quit_box = UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"); };
        // Three steps, each run once its condition holds: cancel the first box, post the same
        // close again once that box is gone, then confirm the second box.
        script.Then([&] { return box() != nullptr; },
                    [&] {
                        ++asked;
                        UiDriver::Click(quit_box, L"Btn_ok");  // "取消"
                    })
            .Then([&] { return box() == nullptr; },
                  [&] {
                      EXPECT_TRUE(IsWindow(h));
                      EXPECT_TRUE(g_scanning.load());
                      PostMessageW(h, c.message, c.wparam, 0);
                  })
            .Then([&] { return box() != nullptr; },
                  [&] {
                      ++asked;
                      UiDriver::Click(quit_box, L"Btn_cancle");  // "确定"
                  });
        script.Start();
        PostMessageW(h, c.message, c.wparam, 0);
        // The loop runs until the confirmed quit has closed the window, and must give 2.
        UINT result = window.RunModalLoop();
        EXPECT_FALSE(script.GaveUp());
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(result, 2u);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(g_scanning.load());
        // A fresh window for the next case, made before the loop moves on.
        next = std::make_unique<CMainFrame>(L"mainframe.xml");
        ASSERT_NE(next->Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
    }
    // The window made after the last case is never run, only destroyed.
    DestroyWindow(next->GetHWND());
}

TEST_F(Frame, EscapeLeavesTheWindowOpen) {
    // Escape is pressed and every queued message dispatched; the window must stay open with no
    // quit box shown.
    ASSERT_TRUE(UiDriver::PressKey(hwnd, VK_ESCAPE));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(UiDriver::FindThreadWindow(L"MsgboxTipDlg"), nullptr);
}

TEST_F(Frame, ModalLoopPassesQuitOn) {
    // A quit posted before the loop starts.
    PostQuitMessage(3);
    // The loop returns 0 and leaves the window open, and the WM_QUIT with its code 3 is still in
    // the queue afterwards for an outer loop.
    EXPECT_EQ(frame.RunModalLoop(), 0u);
    EXPECT_TRUE(IsWindow(hwnd));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

namespace {

// A scan's results in the real model, its root folder announced to the window.
class FrameWithResults : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        InitFileCategoryMap();
        ShowScanPage();
        // Reported while g_scanning is true, as during a running scan, then cleared so the tests
        // start with no scan running.
        g_scanning = true;
        for (const wchar_t* name : {L"b.txt", L"c.jpg", L"a.doc"}) Report(L"D:\\photos\\", name);
        g_scanning = false;
        Pump();  // the root folder's WM_ADD_TREE_NODE
        UpdateWindow(hwnd);
    }
    void TearDown() override {
        // Clears everything the results left in globals: the tree's nodes, the node list under its
        // lock, both category maps and the found files, so the next test's reports start from an
        // empty model.
        if (ui::CTreeViewUIEx* tree = Tree()) tree->RemoveAll();
        {
            std::lock_guard<CriticalLock> hold(g_tree_node_lock);
            g_tree_nodes.clear();
        }
        frame.ClearCategoryMaps();
        frame.ClearDeletedCategoryMaps();
        frame.DiscardFoundFiles();
        // g_result_view is global, and tests that switch views leave it changed.
        g_result_view = kViewFolders;
        Frame::TearDown();
    }
    // Files one record in the given folder. The id comes from a counter shared by every test, so
    // ids never repeat within a run; the size of 10 bytes later shows as (10 B).
    static void Report(const wchar_t* path, const wchar_t* name) {
        auto info = std::make_unique<scan_file_info>();
        *info = scan_file_info{};
        static uint64_t id = 0;
        info->id = ++id;
        wcsncpy(info->name, name, 299);
        // info is freed when Report returns, so OnScanFileFound holds the record only for the
        // length of the call.
        wcsncpy(info->path, path, 33791);
        info->size = 10;
        CMainFrame::OnScanFileFound(info.get());
    }
    ui::CTreeViewUIEx* Tree() {
        CControlUI* c = UiDriver::Find(hwnd, L"path_tree_view");
        return c ? static_cast<ui::CTreeViewUIEx*>(c->GetInterface(L"TreeViewEx")) : nullptr;
    }
    // The tree node filed for a folder path, looked up under g_folder_map_lock; nullptr when the
    // folder has no entry yet.
    ui::CTreeNodeUIEx* Node(const std::wstring& path) {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        FolderEntry* entry = g_director_map_tag.Find(path);
        return entry ? entry->ptree_node : nullptr;
    }
    // Names of the shown rows, in the order they are shown.
    std::vector<std::wstring> RowNames() {
        std::vector<std::wstring> names;
        for (FoundFile* row : g_file_rows) names.push_back(row->name);
        return names;
    }
};

}  // namespace

// Maximising and restoring the scan page gives the list and the tile view
// the row and tile controls their new size holds, and rows a running scan
// queued for the shown folder are shown, not dropped by the reload.
TEST_F(FrameWithResults, MaximiseAndRestoreRefillTheViewsWithTheirNewPools) {
    g_scanning = true;
    for (int i = 0; i < 40; ++i) Report(L"D:\\many\\", (L"f" + std::to_wstring(i) + L".txt").c_str());
    g_scanning = false;
    frame.OpenFolder(L"D:\\many\\");
    g_shown_folder = L"D:\\many\\";
    auto* list = static_cast<CVirtualListUI*>(Control(L"list_file_list")->GetInterface(L"VirtualList"));
    auto* tiles = static_cast<CVirTileLayoutUI*>(Control(L"VirTileDemo")->GetInterface(L"VirTileLayout"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(tiles, nullptr);
    // 40 files but 21 element controls: the list holds its restored pool, not one control per row.
    ASSERT_EQ(list->GetBody()->GetCount(), 21);
    // Reports one file during a scan without timer 1 running, so only the maximise or restore
    // reload can bring it into the rows.
    auto queue_late_row = [&](const wchar_t* name) {
        g_scanning = true;
        Report(L"D:\\many\\", name);  // queued for the shown folder; timer 1 has not run
        g_scanning = false;
    };
    auto shown = [](const wchar_t* name) {
        for (FoundFile* row : g_file_rows)
            if (wcscmp(row->name, name) == 0) return true;
        return false;
    };
    // Each step: the view, the pool its new size must hold, the tile columns (-1 for the list) and
    // the late file queued before the click.
    struct Step {
        const char* state;
        bool list_mode;
        int pool;
        int columns;
        const wchar_t* late;
    } steps[] = {
        {"list, maximised", true, 22, -1, L"late1.txt"},
        {"list, restored", true, 21, -1, L"late2.txt"},
        {"tiles, maximised", false, 28, 7, L"late3.txt"},
        {"tiles, restored", false, 20, 5, L"late4.txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        // Switches to tiles once, before the first tile step; the tile step after it stays in tile
        // mode.
        if (!step.list_mode && g_list_mode == 1) {
            UpdateWindow(hwnd);
            ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"Btn_preview", L"click"), 1);
        }
        queue_late_row(step.late);
        ClickRestoreButton();
        EXPECT_TRUE(shown(step.late));
        if (step.list_mode) {
            // The control count must equal the new pool: 22 rows maximised and 21 restored; 28
            // tiles in 7 columns maximised and 20 in 5 restored.
            EXPECT_EQ(list->GetBody()->GetPoolSize(), step.pool);
            EXPECT_EQ(list->GetBody()->GetCount(), step.pool);
        } else {
            EXPECT_EQ(tiles->GetPoolSize(), step.pool);
            EXPECT_EQ(tiles->GetCount(), step.pool);
            EXPECT_EQ(Columns(), step.columns);
        }
    }
    // Back to list mode, since g_list_mode is global and outlives the test.
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_listview"));
}

TEST_F(FrameWithResults, TreeNodeClickAndCheckBoxReachTheFolder) {
    ui::CTreeNodeUIEx* root = Node(L"D:\\");
    ASSERT_NE(root, nullptr);
    // A click on the node opens its folder.
    ClickAt(hwnd, root->GetItemButton(), L"itemclick");
    EXPECT_EQ(g_shown_folder.Get(), L"D:\\");
    ASSERT_EQ(g_file_rows.size(), 1u);  // the folder row of photos
    EXPECT_EQ(g_file_rows[0]->folder_flag, 1u);

    // Its check box checks everything below and opens the folder.
    UpdateWindow(hwnd);
    // Checking the root selects all three files and enables recover; the second click clears the
    // selection and disables recover again.
    ClickAt(hwnd, root->GetCheckBox());
    EXPECT_TRUE(root->GetCheckBox()->GetCheck());
    EXPECT_EQ(g_selected_files.size(), 3u);
    EXPECT_TRUE(Control(L"Btn_recover_0")->IsEnabled());
    UpdateWindow(hwnd);
    ClickAt(hwnd, root->GetCheckBox());
    EXPECT_FALSE(root->GetCheckBox()->GetCheck());
    EXPECT_TRUE(g_selected_files.empty());
    EXPECT_FALSE(Control(L"Btn_recover_0")->IsEnabled());
}

TEST_F(FrameWithResults, HeaderClickedTwiceSortsOneWayThenTheOther) {
    frame.OpenFolder(L"D:\\photos\\");
    ASSERT_EQ(RowNames().size(), 3u);
    UpdateWindow(hwnd);
    // The first header click sorts names descending, c b a; the second ascending.
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"header_file_name", L"headerclick"), 1);
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"c.jpg", L"b.txt", L"a.doc"}));
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"header_file_name", L"headerclick"), 1);
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"a.doc", L"b.txt", L"c.jpg"}));
    // The arrows sort one way each, whatever the header did before.
    Control(L"Btnup_filesize")->SetVisible(true);
    Control(L"Btndown_filename")->SetVisible(true);
    UpdateWindow(hwnd);
    // Btndown_filename gives a b c even right after the header sorted that way, and Btnup_filename
    // gives c b a: the arrows set a direction instead of toggling it.
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"Btndown_filename", L"click"), 1);
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"a.doc", L"b.txt", L"c.jpg"}));
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"Btnup_filename", L"click"), 1);
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"c.jpg", L"b.txt", L"a.doc"}));
}

TEST_F(FrameWithResults, SelectAllTakesTheOppositeOfTheBoxAtTheClick) {
    frame.OpenFolder(L"D:\\photos\\");
    Control(L"chk_filter_allselect")->SetVisible(true);
    UpdateWindow(hwnd);
    // The first click finds the box clear and checks every row; the second finds it checked and
    // clears them all.
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"chk_filter_allselect", L"click"), 1);
    EXPECT_EQ(g_selected_files.size(), 3u);
    for (FoundFile* row : g_file_rows) EXPECT_EQ(row->check, 1u);
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"chk_filter_allselect", L"click"), 1);
    EXPECT_TRUE(g_selected_files.empty());
    for (FoundFile* row : g_file_rows) EXPECT_EQ(row->check, 0u);
}

TEST_F(FrameWithResults, ViewButtonsSwitchTheShownRows) {
    frame.OpenFolder(L"D:\\photos\\");
    // Saves the folder view's rows so that switching back can restore them.
    frame.SaveViewRows();
    UpdateWindow(hwnd);
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"btn_file_type", L"click"), 1);
    EXPECT_EQ(g_result_view.load(), int(kViewTypes));
    EXPECT_TRUE(g_file_rows.empty());  // nothing shown in this view yet
    UpdateWindow(hwnd);
    ASSERT_EQ(UiDriver::ClickNotifies(hwnd, L"btn_file_path", L"click"), 1);
    EXPECT_EQ(g_result_view.load(), int(kViewFolders));
    EXPECT_EQ(RowNames().size(), 3u);  // the folder view's rows come back
}

TEST_F(FrameWithResults, RowMessagesReachOnlyTheShownViewOfTheCurrentResults) {
    // The last record filed, posted as the payload of every row message below.
    FoundFile* record = g_last_found_file.load();
    ASSERT_NE(record, nullptr);
    g_file_rows.clear();
    g_list_mode = 1;
    g_result_view = kViewTypes;
    // The current generation; a row posted with any other is stale. With now = 0, now - 1 wraps to
    // 4294967295, still a different generation.
    const uint32_t now = g_scan_generation.load();
    struct Case {
        UINT message;
        uint32_t generation;
        bool shown;
    };
    const Case cases[] = {
        {WM_ADD_FILE_ROW_FOLDER, now, false},   // another view's row
        {WM_ADD_FILE_ROW_DELETED, now, false},  // another view's row
        {WM_ADD_FILE_ROW, now - 1, false},      // a row of results discarded since
        {WM_ADD_FILE_ROW, now, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " generation " << c.generation);
        g_file_rows.clear();
        // The record pointer goes in wParam and the generation in lParam; Pump handles the message
        // before the rows are counted.
        PostMessageW(hwnd, c.message, reinterpret_cast<WPARAM>(record), LPARAM(c.generation));
        Pump();
        EXPECT_EQ(g_file_rows.size(), c.shown ? 1u : 0u);
    }
    auto* list = static_cast<CVirtualListUI*>(Control(L"list_file_list")->GetInterface(L"VirtualList"));
    ASSERT_NE(list, nullptr);
    // Only the one accepted row reached the list body.
    EXPECT_EQ(list->GetBody()->GetRowCount(), 1);

    // After a discard the same message is dropped unread.
    g_file_rows.clear();
    // After the discard the row message is dropped even though it carries the generation that was
    // current.
    frame.DiscardFoundFiles();
    PostMessageW(hwnd, WM_ADD_FILE_ROW, reinterpret_cast<WPARAM>(record), LPARAM(now));
    Pump();
    EXPECT_TRUE(g_file_rows.empty());
}

// The filter dialog is modal over the main window, so no scan can be started
// or resumed under it; neither the filter nor the search runs while a scan
// does, the filter asked again once its dialog is closed.
TEST_F(FrameWithResults, FilterAndSearchNeverRunDuringAScan) {
    Control(L"Btn_filter")->SetEnabled(true);
    Control(L"Btn_search")->SetEnabled(true);
    auto filter_dialog = [] { return UiDriver::FindThreadWindow(L"关于", L"过滤"); };
    struct Case {
        const char* name;
        // Per case: the scan state when Btn_filter is clicked and when OK is pressed, whether the
        // dialog must appear, and whether the filter must leave its one result.
        bool scanning_at_click, scanning_at_ok, dialog, filtered;
    } cases[] = {
        {"paused", false, false, true, true},
        {"resumed while the dialog was open", false, true, true, false},
        {"running", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_file_rows.clear();
        g_filter_results.clear();
        g_filter_settings = FilterSettings{};
        g_scanning = c.scanning_at_click;
        bool dialog = false, owned = false, window_disabled = false;
        UiScript script;
        // While the dialog is up: record that the main window owns it and is disabled, choose
        // Btn_pic, set the scan state for the OK, then press OK.
        script.Then([&] { return filter_dialog() != nullptr; },
                    [&] {
                        HWND dlg = filter_dialog();
                        dialog = true;
                        owned = GetWindow(dlg, GW_OWNER) == hwnd;
                        window_disabled = !IsWindowEnabled(hwnd);
                        UiDriver::Click(dlg, L"Btn_pic");
                        g_scanning = c.scanning_at_ok;
                        UiDriver::Click(dlg, L"Btn_ok");
                    });
        script.Start();
        UpdateWindow(hwnd);
        ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_filter"));
        EXPECT_EQ(dialog, c.dialog);
        if (c.dialog) {
            EXPECT_TRUE(owned);
            EXPECT_TRUE(window_disabled);
        }
        EXPECT_EQ(g_file_rows.size(), c.filtered ? 1u : 0u);  // c.jpg
        EXPECT_EQ(Control(L"lbl_filter_count")->IsVisible(), c.filtered);
        // Hidden again, so each case sees only what its own run shows.
        Control(L"lbl_filter_count")->SetVisible(false);
    }

    // g_scanning is still true from the running case, so this search must show nothing and leave
    // the count label hidden.
    g_file_rows.clear();
    Control(L"edit_search")->SetText(L"b.t");
    frame.RunSearch();
    EXPECT_TRUE(g_file_rows.empty());
    EXPECT_FALSE(Control(L"lbl_filter_count")->IsVisible());
    // With no scan running the same search finds b.txt alone.
    g_scanning = false;
    frame.RunSearch();
    ASSERT_EQ(g_file_rows.size(), 1u);
    EXPECT_STREQ(g_file_rows[0]->name, L"b.txt");
    // The filter settings are global and are reset for later tests.
    g_filter_settings = FilterSettings{};
}

// A stop ends timer 1 for good: the files the engine filed after its last
// tick, here on its way to a pause, still reach the shown folder's rows.
TEST_F(FrameWithResults, AStoppedScanShowsWhatItFiledAfterTheLastTick) {
    frame.OpenFolder(L"D:\\photos\\");
    g_shown_folder = L"D:\\photos\\";
    ASSERT_EQ(RowNames().size(), 3u);
    g_scanning = true;
    // A pause with g_scanning set, as during a running scan, then a report filed after it, as the
    // engine does on its way to the pause.
    frame.PauseScan();
    Report(L"D:\\photos\\", L"late.txt");
    UiScript script;
    // The stop box is answered with Btn_cancle; ConfirmStopScan returns after it has closed.
    script.Then([] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"停止") != nullptr; },
                [] { UiDriver::Click(UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"停止"), L"Btn_cancle"); });
    script.Start();
    frame.ConfirmStopScan();
    EXPECT_TRUE(script.Finished());
    std::vector<std::wstring> names = RowNames();
    EXPECT_NE(std::find(names.begin(), names.end(), L"late.txt"), names.end());
    // The three earlier files plus late.txt, with none twice.
    EXPECT_EQ(names.size(), 4u);
}

// A filter or search result holds only what passed it. Reports the engine
// files into the folder the result replaced (on its way to the pause) are
// not added to it: a resumed scan shows that folder again, whole; a scan
// stopped while the result is shown leaves the result as it was, so that
// "select all" takes only what passed.
TEST_F(FrameWithResults, AResultTakesNoRowsOfTheFolderItReplacedAndResumeLeavesIt) {
    auto sorted_names = [&] {
        std::vector<std::wstring> names = RowNames();
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::wstring>;
    frame.OpenFolder(L"D:\\photos\\");
    g_scanning = true;
    // Pause, then a search for b.t, leaving a result of b.txt alone.
    frame.PauseScan();
    Control(L"edit_search")->SetText(L"b.t");
    frame.RunSearch();
    ASSERT_EQ(RowNames(), Names{L"b.txt"});
    // late.txt is filed into D:\photos\, the folder the result replaced; resuming must then show
    // that folder whole, late.txt included, with the result's controls hidden.
    Report(L"D:\\photos\\", L"late.txt");
    frame.ResumeScan();
    KillTimer(hwnd, CMainFrame::kScanTimer);  // the engine runs no scan here: its progress is not this one's
    EXPECT_EQ(sorted_names(), (Names{L"a.doc", L"b.txt", L"c.jpg", L"late.txt"}));
    for (const wchar_t* name : {L"chk_filter_allselect", L"lbl_filter", L"lbl_filter_count", L"Btn_no_search"})
        EXPECT_FALSE(Control(name)->IsVisible()) << std::string(name, name + wcslen(name));

    // Second round: pause, search again (the edit still holds b.t), file later.txt, then stop.
    frame.PauseScan();
    frame.RunSearch();
    ASSERT_EQ(RowNames(), Names{L"b.txt"});
    Report(L"D:\\photos\\", L"later.txt");
    UiScript script;
    script.Then([] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"停止") != nullptr; },
                [] { UiDriver::Click(UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"停止"), L"Btn_cancle"); });
    script.Start();
    frame.ConfirmStopScan();
    ASSERT_TRUE(script.Finished());
    // After the stop the result stays b.txt alone with its count label, and selecting all rows
    // selects only b.txt.
    EXPECT_EQ(RowNames(), Names{L"b.txt"});
    EXPECT_EQ(UiDriver::Text(hwnd, L"lbl_filter_count"), L"找到文件1个");
    frame.CheckAllRows(true);
    ASSERT_EQ(g_selected_files.size(), 1u);
    EXPECT_STREQ(g_selected_files.begin()->first->name, L"b.txt");
    // Opened again, the folder shows both.
    frame.OpenFolder(L"D:\\photos\\");
    EXPECT_EQ(sorted_names(), (Names{L"a.doc", L"b.txt", L"c.jpg", L"late.txt", L"later.txt"}));
}

// In tile mode a tick of kTileRefreshTimer takes the published event, leaving it unsignalled;
// g_list_mode is set back to 1 afterwards for later tests.
TEST_F(Frame, TileTimerTakesThePublishedThumbnails) {
    g_list_mode = 0;
    SetEvent(g_thumbnail_published);
    SendMessageW(hwnd, WM_TIMER, CMainFrame::kTileRefreshTimer, 0);
    EXPECT_EQ(WaitForSingleObject(g_thumbnail_published, 0), DWORD(WAIT_TIMEOUT));
    g_list_mode = 1;
}

TEST_F(FrameWithResults, RowAndTileCheckBoxesCheckTheirRecord) {
    frame.OpenFolder(L"D:\\photos\\");
    UpdateWindow(hwnd);
    auto* list = static_cast<CVirtualListUI*>(Control(L"list_file_list")->GetInterface(L"VirtualList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetBody()->GetRowCount(), 3);
    ui::CListContainerElementUI* first = list->GetBody()->ElementShowing(0);
    ASSERT_NE(first, nullptr);
    // Each row element carries its FoundFile in its tag.
    auto* record = reinterpret_cast<FoundFile*>(first->GetTag());
    ASSERT_NE(record, nullptr);
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(first, L"fileslect"));
    EXPECT_EQ(record->check, 1u);
    EXPECT_EQ(g_selected_files.count(record), 1u);
    // The folders above show the partial check.
    ui::CTreeNodeUIEx* root = Node(L"D:\\");
    ASSERT_NE(root, nullptr);
    // One file of three checked leaves the root half checked.
    EXPECT_TRUE(root->GetCheckBox()->GetHalfCheck());
    EXPECT_TRUE(Control(L"Btn_recover_0")->IsEnabled());

    // The same record as a tile: its box unchecks it and greys its name.
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_preview"));
    // Btn_preview switches to tiles: g_list_mode 0 and ver_title_view shown.
    EXPECT_EQ(g_list_mode, 0);
    EXPECT_TRUE(Control(L"ver_title_view")->IsVisible());
    UpdateWindow(hwnd);
    auto* tiles = static_cast<CVirTileLayoutUI*>(Control(L"VirTileDemo")->GetInterface(L"VirTileLayout"));
    ASSERT_NE(tiles, nullptr);
    CControlUI* tile = nullptr;
    // The record's tile is found by its tag, not assumed to sit at the row's index.
    for (int i = 0; i < tiles->GetCount() && !tile; ++i)
        if (reinterpret_cast<FoundFile*>(tiles->GetItemAt(i)->GetTag()) == record) tile = tiles->GetItemAt(i);
    ASSERT_NE(tile, nullptr);
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(tile, L"chk_file_select_intitle"));
    EXPECT_EQ(record->check, 0u);
    EXPECT_TRUE(g_selected_files.empty());
    auto* name = static_cast<CLabelUI*>(frame.GetPaintManager().FindSubControlByName(tile, L"lbl_file_name"));
    // The unchecked record's name is drawn black.
    EXPECT_EQ(name->GetTextColor(), 0xFF000000u);
    // With nothing checked the root loses its half check.
    EXPECT_FALSE(root->GetCheckBox()->GetHalfCheck());
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_listview"));
    EXPECT_EQ(g_list_mode, 1);
}

// The scan page's toolbar as the user sees it, restored and maximised: it
// spans the window, so the recover button is drawn at its right end, and the
// count of selected files stands on one line with their size, before it.
TEST_F(FrameWithResults, ScanToolbarShowsTheSelectionAndTheRecoverButtonAtEverySize) {
    // The scan toolbar shown in place of the main one.
    Control(L"layout_tool_main")->SetVisible(false);
    Control(L"layout_tool_scan")->SetVisible(true);
    frame.OpenFolder(L"D:\\photos\\");
    UpdateWindow(hwnd);
    auto* list = static_cast<CVirtualListUI*>(Control(L"list_file_list")->GetInterface(L"VirtualList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetBody()->GetRowCount(), 3);
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(list->GetBody()->ElementShowing(0), L"fileslect"));
    ASSERT_EQ(g_selected_files.size(), 1u);

    auto check = [&](int width, const char* state) {
        SCOPED_TRACE(state);
        UpdateWindow(hwnd);
        CControlUI* recover = Control(L"Btn_recover_0");
        const RECT button = recover->GetPos();
        const RECT page = Control(L"page_scan_ui")->GetPos();
        EXPECT_EQ(page.right - page.left, width);
        // The button ends 40 px inside the page's right edge at every size.
        EXPECT_EQ(button.right, page.right - 40);
        // Nothing around the button cuts it off.
        for (CControlUI* around = recover->GetParent(); around; around = around->GetParent()) {
            const RECT rc = around->GetPos();
            EXPECT_TRUE(button.left >= rc.left && button.right <= rc.right && button.top >= rc.top &&
                        button.bottom <= rc.bottom)
                << std::string(around->GetName().begin(), around->GetName().end()) << " ends at " << rc.right;
        }
        // Renders the window and samples a pixel 10 px into the button at its vertical middle, so
        // the button must actually be painted there, not clipped away.
        HBITMAP shot = RenderToBitmap(hwnd);
        EXPECT_EQ(GetBitmapPixel(shot, button.left + 10, (button.top + button.bottom) / 2), 0x487CE4u);
        DeleteObject(shot);

        auto* count = static_cast<CLabelUI*>(Control(L"lbl_recover_detail_num"));
        auto* size = static_cast<CLabelUI*>(Control(L"lbl_recover_detail_0"));
        // One file selected, of the 10 bytes each Report files.
        EXPECT_EQ(count->GetText(), L"1");
        EXPECT_EQ(size->GetText(), L"(10 B)");
        const RECT c = count->GetPos(), z = size->GetPos();
        // The count stands left of the size on the same line, and the size ends before the button
        // starts.
        EXPECT_LE(c.right, z.left);
        EXPECT_EQ(c.top, z.top);
        EXPECT_EQ(c.bottom, z.bottom);
        EXPECT_LE(z.right, button.left);
    };
    check(1520, "restored");
    ClickRestoreButton();
    ASSERT_TRUE(IsZoomed(hwnd));
    check(1920, "maximised");
    ClickRestoreButton();
    ASSERT_FALSE(IsZoomed(hwnd));
    check(1520, "restored again");
}

TEST_F(FrameWithResults, ActivatedFolderRowOpensTheFolderAndTakesItsNewFiles) {
    frame.OpenFolder(L"D:\\");
    UpdateWindow(hwnd);
    auto* list = static_cast<CVirtualListUI*>(Control(L"list_file_list")->GetInterface(L"VirtualList"));
    ASSERT_NE(list, nullptr);
    ui::CListContainerElementUI* row = list->GetBody()->ElementShowing(0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(reinterpret_cast<FoundFile*>(row->GetTag())->folder_flag, 1u);
    // An itemactivate notification for the folder row, handed straight to Notify.
    TNotifyUI activate;
    activate.sType = L"itemactivate";
    activate.pSender = row;
    frame.Notify(activate);
    EXPECT_EQ(g_shown_folder.Get(), L"D:\\photos\\");
    EXPECT_EQ(RowNames().size(), 3u);
    // A file the scan still finds there joins the shown rows.
    g_scanning = true;
    Report(L"D:\\photos\\", L"d.png");
    g_scanning = false;
    // The report went to the queue of the folder now shown, and flushing returns exactly that one
    // record.
    std::vector<FoundFile*> queued = frame.FlushPendingRows();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_STREQ(queued[0]->name, L"d.png");
}

TEST_F(Frame, DiskPageListsTheDisksAndKeepsALetteredChoiceThroughMaximise) {
    // Built inside the window's creation, behind the wait dialog: a tile per
    // named entry of the engine's list (its unpartitioned stretches included).
    ASSERT_GT(g_partition_count, 0);
    // Counts the entries with a non-empty name, external when removable and internal otherwise, as
    // the two labels and the list must.
    int internal_count = 0, external_count = 0;
    for (int i = 0; i < g_partition_count; ++i)
        if (g_partitions[i].name[0]) ++(g_partitions[i].is_removable ? external_count : internal_count);
    EXPECT_EQ(UiDriver::Text(hwnd, L"lbl_disk_totao_num"), L"硬盘分区（" + std::to_wstring(internal_count) + L"）");
    EXPECT_EQ(UiDriver::Text(hwnd, L"lbl_u_disk_totao_num"), L"外接盘分区（" + std::to_wstring(external_count) + L"）");
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"hor_udisk"));
    // The fixed-disk list holds one tile per internal entry.
    auto* internal = static_cast<CContainerUI*>(Control(L"hor_layout_disk_list")->GetInterface(L"IContainer"));
    ASSERT_NE(internal, nullptr);
    ASSERT_EQ(internal->GetCount(), internal_count);
    std::vector<std::wstring> names;
    for (int i = 0; i < internal->GetCount(); ++i)
        names.push_back(frame.GetPaintManager().FindSubControlByName(internal->GetItemAt(i), L"diskname")->GetText());
    EXPECT_NE(std::find(names.begin(), names.end(), L"本地磁盘(C:)"), names.end());
    // Next stays disabled until a partition is chosen.
    EXPECT_FALSE(Control(L"btn_main_tool_next")->IsEnabled());

    // C: comes first in name order; the partitions without a letter follow.
    const int lettered = 0, unlettered = 1;
    auto name_of = [&](int k) {
        return frame.GetPaintManager().FindSubControlByName(internal->GetItemAt(k), L"diskname")->GetText();
    };
    ASSERT_EQ(name_of(lettered), L"本地磁盘(C:)");
    ASSERT_EQ(name_of(unlettered).rfind(L"本地磁盘(无盘符分区", 0), 0u);
    UpdateWindow(hwnd);
    // Choosing C: sets g_scan_target to a key of at least 3 and enables Next.
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(internal->GetItemAt(lettered), L"btn_chk_disk_dym"));
    const int key = g_scan_target;
    EXPECT_GE(key, 3);
    EXPECT_TRUE(Control(L"btn_main_tool_next")->IsEnabled());

    // Maximising rebuilds the tiles; the lettered choice keeps its key, and its new tile comes
    // back checked.
    ClickRestoreButton();
    ASSERT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(g_scan_target, key);
    // Looked up again after the rebuild instead of reusing the container found before it.
    internal = static_cast<CContainerUI*>(Control(L"hor_layout_disk_list")->GetInterface(L"IContainer"));
    ASSERT_EQ(internal->GetCount(), internal_count);
    EXPECT_EQ(name_of(lettered), L"本地磁盘(C:)");  // a new tile for the same partition
    auto* box = static_cast<CCheckBoxUI*>(frame.GetPaintManager()
                                              .FindSubControlByName(internal->GetItemAt(lettered), L"chk_disk")
                                              ->GetInterface(L"CheckBox"));
    EXPECT_TRUE(box->GetCheck());
    EXPECT_TRUE(Control(L"btn_main_tool_next")->IsEnabled());

    // A partition without a letter has the name of its place among the
    // disks, which the new list may give another one: the choice goes.
    UpdateWindow(hwnd);
    // The unlettered partition chosen, then the restore: its choice is dropped, g_scan_target
    // becomes -1, Next is disabled and no tile stays checked.
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(internal->GetItemAt(unlettered), L"btn_chk_disk_dym"));
    EXPECT_GE(g_scan_target, 3);
    ClickRestoreButton();
    ASSERT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(g_scan_target, -1);
    EXPECT_FALSE(Control(L"btn_main_tool_next")->IsEnabled());
    for (const auto& [tile_key, tile] : g_tiles)
        if (tile.check_box) EXPECT_FALSE(tile.check_box->GetCheck()) << tile_key;
}

// The choice belongs to the window it was made in: a window made after it
// starts with nothing chosen and Next disabled.
TEST_F(Frame, ANewWindowStartsWithNothingChosen) {
    auto* internal = static_cast<CContainerUI*>(Control(L"hor_layout_disk_list")->GetInterface(L"IContainer"));
    ASSERT_NE(internal, nullptr);
    ASSERT_GT(internal->GetCount(), 0);
    UpdateWindow(hwnd);
    ClickAt(hwnd, frame.GetPaintManager().FindSubControlByName(internal->GetItemAt(0), L"btn_chk_disk_dym"));
    ASSERT_GE(g_scan_target, 3);
    // The first window is destroyed after a choice; the second must start with g_scan_target -1,
    // Next disabled and no tile checked.
    DestroyWindow(hwnd);

    CMainFrame second{L"mainframe.xml"};
    ASSERT_NE(second.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
    HWND second_hwnd = second.GetHWND();
    UpdateWindow(second_hwnd);
    EXPECT_EQ(g_scan_target, -1);
    EXPECT_FALSE(UiDriver::Enabled(second_hwnd, L"btn_main_tool_next"));
    for (const auto& [key, tile] : g_tiles)
        if (tile.check_box) EXPECT_FALSE(tile.check_box->GetCheck()) << key;
    DestroyWindow(second_hwnd);
}

TEST_F(Frame, RecoverPreviewedWithNothingPreviewedDoesNothing) {
    // With nothing previewed the message answers 0 and opens neither the path dialog nor the
    // recover dialog.
    EXPECT_EQ(SendMessageW(hwnd, WM_RECOVER_PREVIEWED, 0, 0), 0);
    EXPECT_EQ(UiDriver::FindThreadWindow(L"选择路径"), nullptr);
    EXPECT_EQ(UiDriver::FindThreadWindow(L"关于", L"文件恢复"), nullptr);
}
