// The list and tile views in a real window under the X server: mouse, wheel
// and keys arrive as window messages through the paint manager.
#include <gtest/gtest.h>

#include <deque>

#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "ui_test_support.h"

namespace {

// The list is 412 high with a 32-pixel header, which leaves a body of 380, exactly ten rows of 38.
// The tile layout takes the rest of the 700-pixel window in four columns.
constexpr const wchar_t* kSkin =
    L"<Window size=\"900,700\"><VerticalLayout bkcolor=\"0xFFFFFFFF\">"
    L"<VirList name=\"list\" height=\"412\" vscrollbar=\"true\" multiselect=\"true\">"
    L"<ListHeader height=\"32\"><ListHeaderItem name=\"header_file_name\" text=\"文件名\" width=\"700\"/>"
    L"<ListHeaderItem name=\"header_file_type\" text=\"类型\"/></ListHeader></VirList>"
    L"<VirTileLayout name=\"tiles\" columns=\"4\" childpadding=\"10\" vscrollbar=\"true\"/>"
    L"</VerticalLayout></Window>";

// Records every notification the paint manager delivers to the window. seen and senders are
// appended together, so entry i of each describes the same notification.
class ViewsWindow : public ui::WindowImplBase {
public:
    std::vector<std::pair<std::wstring, WPARAM>> seen;
    std::vector<ui::CControlUI*> senders;
    CVirtualListUI* list = nullptr;
    CVirTileLayoutUI* tiles = nullptr;

    // Builds the two custom tags of the skin and returns nullptr for every other tag.
    ui::CControlUI* CreateControl(const wchar_t* tag) override {
        if (_wcsicmp(tag, L"VirList") == 0) return new CVirtualListUI;
        if (_wcsicmp(tag, L"VirTileLayout") == 0) return new CVirTileLayoutUI;
        return nullptr;
    }
    // Runs after the skin is loaded, so both named controls exist here. A list pool of 11 covers
    // the ten whole rows of the 380-pixel body plus one row cut by the edge when scrolled. The
    // providers are members so that they live as long as the views using them.
    void InitWindow() override {
        m_rows = std::make_unique<MVirtualDataProvider>(&m_pm);
        m_tileRows = std::make_unique<MVirtualDataProvider_Title>(&m_pm);
        list = static_cast<CVirtualListUI*>(m_pm.FindControl(L"list")->GetInterface(L"VirtualList"));
        tiles = static_cast<CVirTileLayoutUI*>(m_pm.FindControl(L"tiles")->GetInterface(L"VirTileLayout"));
        list->SetDataProvider(m_rows.get());
        list->SetElementHeight(38);
        list->InitElements(11);
        tiles->SetDataProvider(m_tileRows.get());
        tiles->SetElementHeight(240);
        tiles->InitElements(8);
    }
    void Notify(ui::TNotifyUI& msg) override {
        seen.emplace_back(msg.sType, msg.wParam);
        senders.push_back(msg.pSender);
    }

protected:
    const wchar_t* GetWindowClassName() const override { return L"ViewsTestWnd"; }
    std::wstring GetSkinFile() override { return kSkin; }

private:
    std::unique_ptr<MVirtualDataProvider> m_rows;
    std::unique_ptr<MVirtualDataProvider_Title> m_tileRows;
};

// Creating the window posts sizing and painting messages. Twenty rounds of draining, with a 5 ms
// pause each, let those be handled before the test reads positions.
void Pump() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// Centre of a rectangle, packed as client coordinates, which is the form the button messages take.
LPARAM Point(const RECT& rc) { return MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2); }

TEST(ViewsWindow, RowsAndTilesAnswerTheMouseAndTheKeyboard) {
    SetUpSkins();
    // A deque keeps earlier strings in place when more are pushed, so each stored name pointer
    // stays valid. files is sized once for the same reason.
    std::deque<std::wstring> names;
    std::vector<FoundFile> files(100);
    g_file_rows.clear();
    for (size_t i = 0; i < files.size(); ++i) {
        names.push_back(L"file" + std::to_wstring(i) + L".txt");
        files[i].name = names.back().data();
        files[i].folder_path = L"C:\\docs\\";
        files[i].extension = L"txt";
        files[i].category = kCategoryDocument;
        g_file_rows.push_back(&files[i]);
    }
    ViewsWindow wnd;
    wnd.Create(nullptr, L"views", WS_POPUP | WS_VISIBLE, 0, 0, 0, 900, 700);
    HWND hwnd = wnd.GetHWND();
    Pump();
    CVirListBodyUI* body = wnd.list->GetBody();
    ASSERT_EQ(body->GetCount(), 11);
    // 100 rows of 38 make 3800 pixels, less the 380 of body shown, which gives 3420.
    ASSERT_EQ(body->GetScrollRange().cy, 100 * 38 - 380);

    // A click on the fourth row selects data index 3 and notifies in order.
    RECT row = body->GetItemAt(3)->GetPos();
    // SendMessageW handles the message before returning, so the notifications are already recorded
    // when the checks run.
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, Point(row));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, Point(row));
    ASSERT_GE(wnd.seen.size(), 2u);
    EXPECT_EQ(wnd.seen[wnd.seen.size() - 2].first, L"itemclick");
    EXPECT_EQ(wnd.seen.back(), std::make_pair(std::wstring(L"itemselect"), WPARAM(3)));

    // Keys go to the list: Down scrolls a row, End to the last rows.
    SendMessageW(hwnd, WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(body->GetScrollPos().cy, 38);
    EXPECT_EQ(body->GetFirstIndex(), 1);
    SendMessageW(hwnd, WM_KEYDOWN, VK_END, 1);
    EXPECT_EQ(body->GetScrollPos().cy, 100 * 38 - 380);
    // At 3420 the first row is 3420 / 38 = 90, so element 9 shows row 99, the last one.
    auto* last = static_cast<ui::CListContainerElementUI*>(body->GetItemAt(9)->GetInterface(L"ListItem"));
    EXPECT_EQ(last->GetIndex(), 99);

    // The wheel over a row scrolls the list one row.
    POINT screen{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    // WM_MOUSEWHEEL carries screen coordinates, unlike the button messages, so the row's centre is
    // converted first.
    ClientToScreen(hwnd, &screen);
    SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
    // A positive delta moves one row back up, from 3420 to 3382.
    EXPECT_EQ(body->GetScrollPos().cy, 100 * 38 - 380 - 38);

    // A double click on a tile's picture reaches the window as the tile's "dbclick".
    Pump();
    ui::CControlUI* tile = wnd.tiles->GetItemAt(2);
    RECT pic = wnd.GetPaintManager().FindSubControlByName(tile, L"lbl_pic")->GetPos();

    // A document's tile shows its type icon at 64x64 in the middle of the
    // picture's place, drawn there.
    const RECT icon = wnd.GetPaintManager().FindSubControlByName(tile, L"lbl_icon")->GetPos();
    EXPECT_EQ(icon.right - icon.left, 64);
    EXPECT_EQ(icon.bottom - icon.top, 64);
    // The margins on both sides must match within one pixel, which allows for an odd difference.
    EXPECT_NEAR(icon.left - pic.left, pic.right - icon.right, 1);
    EXPECT_NEAR(icon.top - pic.top, pic.bottom - icon.bottom, 1);
    HBITMAP painted = ui::RenderToBitmap(hwnd);
    int drawn = 0;
    for (LONG y = icon.top; y < icon.bottom; ++y)
        for (LONG x = icon.left; x < icon.right; ++x) drawn += ui::GetBitmapPixel(painted, x, y) != 0xF5F6F8u;
    DeleteObject(painted);
    // More than a quarter of the icon's 4096 pixels must differ from the box colour for the icon
    // to count as drawn.
    EXPECT_GT(drawn, 64 * 64 / 4);
    // Cleared so that only the notifications from the clicks below are counted.
    wnd.seen.clear();
    wnd.senders.clear();
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, Point(pic));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, Point(pic));
    SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(pic));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, Point(pic));
    // A click followed by a double click on the picture gives exactly one notification, and its
    // sender is the tile rather than the picture label.
    ASSERT_EQ(wnd.seen.size(), 1u);
    EXPECT_EQ(wnd.seen[0].first, L"dbclick");
    EXPECT_EQ(wnd.senders[0], tile);
    EXPECT_EQ(wnd.senders[0]->GetName(), L"ver_title_block");
    EXPECT_EQ(wnd.senders[0]->GetTag(), reinterpret_cast<UINT_PTR>(&files[2]));

    DestroyWindow(hwnd);
    // g_file_rows points into the local files vector, so it is emptied before files goes away.
    g_file_rows.clear();
}

}  // namespace
