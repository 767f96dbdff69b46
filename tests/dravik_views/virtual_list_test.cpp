// The list and tile views with a provider of plain elements, headless; then
// the two real providers over g_file_rows with the delivered skins.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>

#include "app/browser/thumbnails.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "support/test_paths.h"
#include "thumbnail_test_support.h"
#include "ui_test_support.h"

namespace {

// Rows are only numbers here; an element shows its row as text.
struct FakeProvider : IVirtualDataProvider {
    std::vector<FoundFile*> rows;
    // Only read when tiles is set.
    std::vector<int> tile_heights;  // per row, for tiles; 0 keeps the element height
    bool tiles = false;
    // Counts every element built, so a test can show that the pool is never enlarged.
    int created = 0;

    ui::CControlUI* CreateElement() override {
        ++created;
        if (tiles) return new ui::CVerticalLayoutUI;
        return new ui::CListContainerElementUI;
    }
    // Indexes outside rows are ignored. A tile takes its given height or 240, and always has a
    // width of 150.
    void FillElement(ui::CControlUI* element, int index) override {
        if (index < 0 || index >= int(rows.size())) return;
        element->SetText(std::to_wstring(index));
        element->SetTag(reinterpret_cast<UINT_PTR>(rows[size_t(index)]));
        if (tiles) {
            bool given = index < int(tile_heights.size()) && tile_heights[size_t(index)] > 0;
            element->SetFixedHeight(given ? tile_heights[size_t(index)] : 240);
            element->SetFixedWidth(150);
        }
    }
    int GetElementCount() override { return int(rows.size()); }
    void AddData(FoundFile* file) override { rows.push_back(file); }
};

// The returned pointers stay valid only until storage is resized again.
std::vector<FoundFile*> MakeRows(std::vector<FoundFile>& storage, size_t n) {
    storage.resize(n);
    std::vector<FoundFile*> out;
    for (auto& f : storage) out.push_back(&f);
    return out;
}

struct ListFixture : ::testing::Test {
    ui::CPaintManagerUI pm;
    // Handed to pm by AttachDialog; the fixture never deletes it.
    CVirtualListUI* list = new CVirtualListUI;
    FakeProvider provider;
    std::vector<FoundFile> storage;
    NotifyRecorder notes;

    // A body of 800 pixels: 21 elements of 38 and 2 pixels to spare.
    void SetUp() override {
        // With the header hidden, the body gets the whole height given to the list.
        list->SetAttribute(L"header", L"hidden");
        list->EnableScrollBar(true);
        pm.AttachDialog(list);
        pm.AddNotifier(&notes);
        list->SetDataProvider(&provider);
        list->SetElementHeight(38);
    }
    // The pool is created first and then sized. The defaults give 21 elements for an 800-pixel
    // view.
    void Load(size_t rows, int pool = 21, int height = 800) {
        provider.rows = MakeRows(storage, rows);
        list->InitElements(pool);
        list->SetPos(RECT{0, 0, 600, height});
    }
    CVirListBodyUI* body() { return list->GetBody(); }
    ui::CListContainerElementUI* element(int i) {
        return static_cast<ui::CListContainerElementUI*>(body()->GetItemAt(i)->GetInterface(L"ListItem"));
    }
    // Data indexes of the shown elements that are selected, in element order rather than row
    // order.
    std::vector<int> ShownSelected() {
        std::vector<int> out;
        for (int i = 0; i < body()->GetCount(); ++i)
            if (element(i)->IsSelected()) out.push_back(element(i)->GetIndex());
        return out;
    }
    // Ctrl is written into the thread's keyboard state only for this one event, then released, so
    // a later key never sees it held.
    void Key(UINT vk, bool ctrl = false) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_CONTROL] = ctrl ? 0x80 : 0;
        SetKeyboardState(keys);
        ui::TEventUI ev;
        ev.Type = ui::UIEVENT_KEYDOWN;
        ev.chKey = wchar_t(vk);
        list->DoEvent(ev);
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
    }
};

TEST_F(ListFixture, FirstRowIsTheScrollPositionOverTheHeightRoundedUp) {
    Load(100);
    // 100 rows of 38 make 3800 pixels, less the 800 shown, which leaves 3000.
    ASSERT_EQ(body()->GetScrollRange().cy, 100 * 38 - 800);
    // The first row is the scroll position divided by 38 and rounded up. For example 39 / 38 gives
    // 2, and 3000 / 38 = 78.9 gives 79. 5000 is clamped to 3000, so element 20 then holds row 99,
    // the last.
    const struct { int pos, first; } cases[] = {{0, 0}, {10, 1}, {37, 1}, {38, 1}, {39, 2}, {3000, 79}, {5000, 79}};
    for (auto c : cases) {
        list->SetScrollPos(SIZE{0, c.pos});
        EXPECT_EQ(body()->GetFirstIndex(), c.first) << c.pos;
        EXPECT_EQ(element(0)->GetIndex(), c.first) << c.pos;
        EXPECT_EQ(element(0)->GetText(), std::to_wstring(c.first)) << c.pos;
        EXPECT_EQ(element(20)->GetIndex(), c.first + 20) << c.pos;
        // Elements stay in place: the rows move through them.
        EXPECT_EQ(element(1)->GetPos().top, 38) << c.pos;
    }
    EXPECT_EQ(body()->GetScrollPos().cy, 3000);  // clamped to the range
}

TEST_F(ListFixture, ElementsNeverExceedThePoolAndRowsAddedBeyondItRefill) {
    // Fewer rows than the pool yield only one element per row.
    Load(5);
    EXPECT_EQ(body()->GetCount(), 5);
    std::vector<FoundFile> more;
    list->AddDataList(MakeRows(more, 40));
    EXPECT_EQ(provider.GetElementCount(), 45);
    EXPECT_EQ(body()->GetCount(), 21);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(element(i)->GetIndex(), i);
    std::vector<FoundFile> one(3);
    for (auto& f : one) list->AddData(&f);
    EXPECT_EQ(body()->GetCount(), 21);
    list->SetPos(RECT{0, 0, 600, 800});
    // After 5 + 40 + 3 rows the range is 48 × 38 − 800 = 1024. Resetting the position recomputes
    // it.
    EXPECT_EQ(body()->GetScrollRange().cy, 48 * 38 - 800);
    list->SetScrollPos(SIZE{0, 48 * 38});
    // 1824 clamps to 1024, and 1024 / 38 rounded up is 27, so element 20 shows row 47.
    EXPECT_EQ(element(20)->GetIndex(), 47);
    EXPECT_EQ(element(20)->GetText(), L"47");
    // Three rounds of adding rows built no element beyond the 21 of the pool.
    EXPECT_EQ(provider.created, 21);

    // Without a provider the adds do nothing.
    CVirtualListUI bare;
    bare.AddData(&one[0]);
    EXPECT_EQ(bare.GetBody()->GetCount(), 0);
    EXPECT_EQ(bare.GetBody()->GetRowCount(), 0);
}

TEST_F(ListFixture, SelectionFollowsDataIndexesThroughScrolling) {
    // 780 is 20 × 38 + 20.
    Load(100, 21, 780);  // 20 whole rows and part of a 21st
    ASSERT_TRUE(list->SelectItem(3));
    EXPECT_EQ(ShownSelected(), std::vector<int>{3});
    ASSERT_FALSE(notes.events.empty());
    EXPECT_EQ(notes.events.back(), L"itemselect:");

    // At 1900 the rows shown run from 50 up, so row 3 has no element.
    list->SetScrollPos(SIZE{0, 50 * 38});
    EXPECT_TRUE(ShownSelected().empty());
    list->SetScrollPos(SIZE{0, 0});
    EXPECT_EQ(ShownSelected(), std::vector<int>{3});

    // Selecting a row that is off screen is refused; one shown is taken and the
    // list scrolls so that it is whole in view.
    EXPECT_FALSE(list->SelectItem(60));
    EXPECT_TRUE(list->SelectItem(20));
    EXPECT_EQ(body()->GetFirstIndex(), 1);
    EXPECT_EQ(ShownSelected(), std::vector<int>{20});

    list->SetMultiSelect(true);
    EXPECT_TRUE(list->SelectMultiItem(5));
    // 100 is past the last row, 99.
    EXPECT_FALSE(list->SelectMultiItem(100));
    // Indexes are kept in the order they were selected.
    EXPECT_EQ(body()->GetSelectedIndexes(), (std::vector<int>{20, 5}));

    // A range runs from the last single selection, either way.
    list->SelectRange(17);
    // Selecting the range 20 to 17 replaced the earlier set, so 5 is gone. The list runs from the
    // anchor towards the target.
    EXPECT_EQ(body()->GetSelectedIndexes(), (std::vector<int>{20, 19, 18, 17}));
    // A negative target leaves both the selection and the anchor as they were.
    list->SelectRange(-1);
    EXPECT_EQ(body()->GetSelectedIndexes().size(), 4u);
    EXPECT_EQ(body()->GetLastSelected(), 20);
    std::vector<int> shown = ShownSelected();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<int>{17, 18, 19, 20}));
}

TEST_F(ListFixture, KeyboardScrollsByRowsAndCtrlASelectsAllOnlyInMultiSelect) {
    Load(100);
    Key(VK_DOWN);
    EXPECT_EQ(body()->GetScrollPos().cy, 38);
    Key(VK_END);
    EXPECT_EQ(body()->GetScrollPos().cy, 3000);
    Key(VK_UP);
    EXPECT_EQ(body()->GetScrollPos().cy, 3000 - 38);
    Key(VK_HOME);
    EXPECT_EQ(body()->GetScrollPos().cy, 0);
    Key(VK_NEXT);
    // Page Down moves by the body height of 800.
    EXPECT_EQ(body()->GetScrollPos().cy, 800);

    // Ctrl+A does nothing until multiselect is on, and a bare A does nothing even then.
    Key('A', true);
    EXPECT_TRUE(body()->GetSelectedIndexes().empty());
    EXPECT_TRUE(ShownSelected().empty());
    list->SetMultiSelect(true);
    Key('A');
    EXPECT_TRUE(body()->GetSelectedIndexes().empty());
    Key('A', true);
    EXPECT_EQ(body()->GetSelectedIndexes().size(), 100u);
    // All 100 rows are selected, but only the 21 elements shown can report it.
    EXPECT_EQ(ShownSelected().size(), 21u);
}

TEST_F(ListFixture, MouseOnARowSelectsItsDataIndexAndTheWheelScrollsOneRow) {
    // A local recorder, so it is removed from pm before it goes out of scope at the end of the
    // test.
    struct Recorder : ui::INotifyUI {
        std::vector<std::pair<std::wstring, WPARAM>> seen;
        void Notify(ui::TNotifyUI& msg) override { seen.emplace_back(msg.sType, msg.wParam); }
    } recorder;
    pm.AddNotifier(&recorder);
    Load(100);
    // At 380 the first row is 10, so element 4 shows row 14.
    list->SetScrollPos(SIZE{0, 10 * 38});
    ui::TEventUI ev;
    ev.Type = ui::UIEVENT_BUTTONDOWN;
    ev.pSender = element(4);
    element(4)->DoEvent(ev);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].first, L"itemclick");
    EXPECT_EQ(recorder.seen[1], std::make_pair(std::wstring(L"itemselect"), WPARAM(14)));
    EXPECT_EQ(body()->GetSelectedIndexes(), std::vector<int>{14});

    ui::TEventUI wheel;
    wheel.Type = ui::UIEVENT_SCROLLWHEEL;
    // A negative delta scrolls down by one row of 38, and a positive one scrolls back.
    wheel.wParam = MAKEWPARAM(0, WORD(-WHEEL_DELTA));
    element(2)->DoEvent(wheel);
    EXPECT_EQ(body()->GetScrollPos().cy, 11 * 38);
    wheel.wParam = MAKEWPARAM(0, WHEEL_DELTA);
    element(2)->DoEvent(wheel);
    EXPECT_EQ(body()->GetScrollPos().cy, 10 * 38);
    // The selection stays with row 14, which is still on element 4 after the wheel turns.
    EXPECT_EQ(ShownSelected(), std::vector<int>{14});

    // Return activates the row last selected.
    recorder.seen.clear();
    Key(VK_RETURN);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].first, L"itemactivate");
    pm.RemoveNotifier(&recorder);
}

TEST_F(ListFixture, RemoveAllScrollsToTheTopAndForgetsTheSelection) {
    Load(100);
    list->SelectItem(2);
    list->SetScrollPos(SIZE{0, 500});
    list->RemoveAll();
    EXPECT_EQ(body()->GetScrollPos().cy, 0);
    EXPECT_EQ(body()->GetCount(), 0);
    EXPECT_TRUE(body()->GetSelectedIndexes().empty());
    EXPECT_EQ(body()->GetLastSelected(), -1);
}

TEST_F(ListFixture, WhenEveryRowHasAnElementTheLastRowCanBeScrolledIntoView) {
    // With 21 rows and a 770 view the range is 798 − 770 = 28.
    Load(21, 21, 770);
    ASSERT_EQ(body()->GetScrollRange().cy, 21 * 38 - 770);
    list->SetScrollPos(SIZE{0, 28});
    // Here every row has its own element, so the elements themselves move up by 28. Element 0
    // starts at −28, and element 20 ends at 20 × 38 + 38 − 28 = 770.
    EXPECT_EQ(body()->GetFirstIndex(), 0);
    EXPECT_EQ(element(20)->GetIndex(), 20);
    EXPECT_EQ(element(20)->GetPos().bottom, 770);
    EXPECT_EQ(element(0)->GetPos().top, -28);
}

struct TileFixture : ::testing::Test {
    ui::CPaintManagerUI pm;
    // Attached to pm and never deleted by the fixture.
    CVirTileLayoutUI* tiles = new CVirTileLayoutUI;
    FakeProvider provider;
    std::vector<FoundFile> storage;
    NotifyRecorder notes;

    void SetUp() override {
        provider.tiles = true;
        tiles->EnableScrollBar(true);
        tiles->SetColumns(5);
        tiles->SetChildPadding(10);
        pm.AttachDialog(tiles);
        pm.AddNotifier(&notes);
        tiles->SetDataProvider(&provider);
        tiles->SetElementHeight(240);
    }
    void Load(size_t rows, int pool) {
        provider.rows = MakeRows(storage, rows);
        tiles->InitElements(pool);
        tiles->SetPos(RECT{0, 0, 1000, 500});
    }
    // Smallest data index among the visible tiles, or INT_MAX when none is visible.
    int FirstShown() {
        int first = INT_MAX;
        for (int i = 0; i < tiles->GetCount(); ++i)
            if (tiles->GetItemAt(i)->IsVisible()) first = std::min(first, tiles->GetTileIndex(tiles->GetItemAt(i)));
        return first;
    }
};

TEST_F(TileFixture, FirstIndexWalksMeasuredAndEstimatedRowHeights) {
    // Row 0 is 300 high, row 1 at most 150, later rows keep the estimate.
    provider.tile_heights.assign(30, 0);
    for (int i = 0; i < 5; ++i) provider.tile_heights[size_t(i)] = 300;
    const int second[] = {100, 150, 120, 150, 90};
    for (int i = 0; i < 5; ++i) provider.tile_heights[size_t(5 + i)] = second[i];
    // 30 rows in 5 columns make six rows of tiles, with only 10 elements in the pool.
    Load(30, 10);
    // 310 + 160 + 4 × 250 + 10 of content in a view of 500.
    ASSERT_EQ(tiles->GetScrollRange().cy, 1480 - 500);
    // Each tile row is padded by 10, so row 0 spans 10 to 310, row 1 spans 320 to 470, and row 4
    // starts at 980. The first index is the first tile row whose bottom lies past the position:
    // 310 already skips row 0, 475 skips row 1, and 2000 clamps to 980.
    const struct { int pos, first; } cases[] = {{0, 0}, {305, 0}, {310, 5}, {469, 5}, {475, 10}, {980, 20}, {2000, 20}};
    for (auto c : cases) {
        tiles->SetScrollPos(SIZE{0, c.pos});
        EXPECT_EQ(tiles->GetFirstIndex(), c.first) << c.pos;
        EXPECT_EQ(FirstShown(), c.first) << c.pos;
    }
    // At 305 the first row is mostly above the top.
    tiles->SetScrollPos(SIZE{0, 305});
    EXPECT_EQ(tiles->GetItemAt(0)->GetPos().top, -305 + 10);
    // Row 1 starts at 320, and 320 − 305 = 15.
    EXPECT_EQ(tiles->GetItemAt(5)->GetPos().top, 5 + 10);
    // Tiles are centred in their column cells: (1000 - 8 of scroll bar) / 5.
    EXPECT_EQ(tiles->GetItemAt(0)->GetPos().left, 24);
    EXPECT_EQ(tiles->GetItemAt(1)->GetPos().left, 198 + 24);
    // Scrolling never adds elements beyond the pool of 10.
    EXPECT_EQ(tiles->GetCount(), 10);
}

TEST_F(TileFixture, TilesBeyondTheLastRowAreHiddenAndThePoolIsKept) {
    Load(4, 10);
    // Four rows get four elements. Adding 19 more grows the set only up to the pool of 10.
    EXPECT_EQ(tiles->GetCount(), 4);
    std::vector<FoundFile> more;
    tiles->AddDataList(MakeRows(more, 19));
    EXPECT_EQ(tiles->GetCount(), 10);
    tiles->SetPos(RECT{0, 0, 1000, 500});
    tiles->SetScrollPos(SIZE{0, 100000});
    // 23 rows: the last view starts at row 3 (index 15); 25..: none.
    EXPECT_EQ(tiles->GetFirstIndex(), 15);
    int hidden = 0;
    for (int i = 0; i < tiles->GetCount(); ++i)
        if (!tiles->GetItemAt(i)->IsVisible()) ++hidden;
    // The pool shows indexes 15 to 24. Only 23 rows exist, so 23 and 24 are hidden.
    EXPECT_EQ(hidden, 2);
    tiles->RemoveAll();
    // RemoveAll also resets the position to the top.
    EXPECT_EQ(tiles->GetScrollPos().cy, 0);
    EXPECT_EQ(tiles->GetCount(), 0);
}

TEST_F(TileFixture, DoubleClickInsideATileNotifiesTheTile) {
    Load(3, 10);
    auto* tile = static_cast<ui::CContainerUI*>(tiles->GetItemAt(1)->GetInterface(L"IContainer"));
    auto* inner = new ui::CLabelUI;
    // The label is owned by the tile once it is added.
    tile->Add(inner);
    ui::TEventUI ev;
    ev.Type = ui::UIEVENT_DBLCLICK;
    ev.pSender = inner;
    inner->DoEvent(ev);
    // The double click on the inner label reaches the notifier as a single dbclick.
    ASSERT_EQ(notes.events.size(), 1u);
    EXPECT_EQ(notes.events[0], L"dbclick:");
}

// ---------------------------------------------------------------------------
// The providers over g_file_rows with the delivered skins.

struct ProviderFixture : ::testing::Test {
    ui::CPaintManagerUI pm;
    // These two names sit on either side of the length ShortTileName keeps: 23 characters stay
    // whole, and 24 are cut to 20 plus an ellipsis.
    std::wstring name_23 = L"abcdefghijklmnopqrstuvw";
    std::wstring name_24 = L"abcdefghijklmnopqrstuvwx";
    // A deque, so the c_str pointers given out by Make stay valid as more names are added.
    std::deque<std::wstring> names;
    std::vector<FoundFile> files;

    void SetUp() override {
        // g_file_rows is emptied on both ends because it holds pointers into files, which belongs
        // to the fixture.
        SetUpSkins();
        g_file_rows.clear();
    }
    void TearDown() override {
        g_file_rows.clear();
    }
    // The zero-initialized record gets only the fields the providers read. The folder is the same
    // for every file, and time is fixed so nothing depends on the clock.
    FoundFile Make(const std::wstring& name, const wchar_t* ext, uint32_t state, uint32_t flag, uint32_t category,
                   uint32_t check, uint64_t size) {
        names.push_back(name);
        FoundFile f{};
        f.name = const_cast<wchar_t*>(names.back().c_str());
        f.folder_path = L"C:\\photos\\";
        f.state = state;
        f.folder_flag = flag;
        f.extension = ext;
        f.category = category;
        f.check = check;
        f.size = size;
        f.time = 132000000000000000ULL;
        return f;
    }
    // Returns "<missing>" when no sub-control has that name, so a missing control fails the
    // comparison instead of being dereferenced.
    std::wstring Attr(ui::CControlUI* element, const wchar_t* name, const wchar_t* attr) {
        ui::CControlUI* c = pm.FindSubControlByName(element, name);
        return c ? c->GetAttribute(attr) : L"<missing>";
    }
    std::wstring Tip(ui::CControlUI* element, const wchar_t* name) {
        ui::CControlUI* c = pm.FindSubControlByName(element, name);
        return c ? c->GetToolTip() : L"<missing>";
    }
    ui::CCheckBoxUI* Check(ui::CControlUI* element, const wchar_t* name) {
        return static_cast<ui::CCheckBoxUI*>(pm.FindSubControlByName(element, name)->GetInterface(L"CheckBox"));
    }
};

TEST(ListTexts, SizesAndTileNames) {
    const struct { uint64_t size; const wchar_t* text; } sizes[] = {
        {0, L"0 B"},
        {1024, L"1024 B"},
        {1025, L"1.00 KB"},
        {0x100000, L"1024.00 KB"},
        {0x100001, L"1.00 MB"},
        {0x40000000, L"1024.00 MB"},
        {37984666, L"36.22 MB"},
        {0x100000000ULL, L"4.00 GB"},
        {1929777130741ULL, L"1797.24 GB"},
    };
    // Up to 1024 a value stays in the lower unit, printed with two decimals, and one more moves it
    // up a unit. For example 0x100000 gives 1024.00 KB while 0x100001 gives 1.00 MB.
    for (auto s : sizes) EXPECT_EQ(FormatListFileSize(s.size), s.text) << s.size;
    EXPECT_EQ(ShortTileName(L"abcdefghijklmnopqrstuvw"), L"abcdefghijklmnopqrstuvw");
    EXPECT_EQ(ShortTileName(L"abcdefghijklmnopqrstuvwx"), L"abcdefghijklmnopqrst...");
}

// A folder row shows the folder picture the tiles show for folders, not a
// document; a file without an icon of its own shows the document.
TEST_F(ProviderFixture, FolderRowsShowTheFolderPicture) {
    files.reserve(1);
    files.push_back(Make(L"docs", nullptr, 0, 1, 0, 0, 0));
    g_file_rows.push_back(&files[0]);
    MVirtualDataProvider provider(&pm);
    std::unique_ptr<ui::CControlUI> row(provider.CreateElement());
    ASSERT_NE(row, nullptr);
    provider.FillElement(row.get(), 0);
    ui::CControlUI* logo = pm.FindSubControlByName(row.get(), L"BtnfileLogo");
    ASSERT_NE(logo, nullptr);
    // The logo is compared by its painted pixels rather than by an attribute.
    std::vector<DWORD> shown = PaintedPixels(logo, 24, 24);
    EXPECT_TRUE(shown == PicturePixels(L"skin/floder.png", 24, 24));
    EXPECT_FALSE(shown == PicturePixels(L"skin/unknownFile.png", 24, 24));
}

TEST_F(ProviderFixture, ListRowsShowNamesColoursChecksAndIcons) {
    files.reserve(4);
    // Arguments are name, extension, state, folder flag, category, check and size. Check 2 shows
    // as half-checked and check 1 as checked, and state 1 marks a deleted file.
    files.push_back(Make(L"docs", nullptr, 0, 1, 0, 2, 0));
    files.push_back(Make(L"report.docx", L"docx", 0, 0, 2, 1, 1025));
    files.push_back(Make(L"lost.jpg", L"jpg", 1, 0, 1, 0, 0x100001));
    files.push_back(Make(L"odd.x:y", L"x:y", 10, 0, 6, 0, 7));
    for (auto& f : files) g_file_rows.push_back(&f);

    MVirtualDataProvider provider(&pm);
    EXPECT_EQ(provider.GetElementCount(), 4);
    std::vector<std::unique_ptr<ui::CControlUI>> elements;
    for (int i = 0; i < 4; ++i) {
        elements.emplace_back(provider.CreateElement());
        ASSERT_NE(elements.back(), nullptr);
        provider.FillElement(elements.back().get(), i);
        EXPECT_EQ(elements.back()->GetTag(), reinterpret_cast<UINT_PTR>(&files[size_t(i)]));
    }
    ui::CControlUI* folder = elements[0].get();
    ui::CControlUI* existing = elements[1].get();
    ui::CControlUI* deleted = elements[2].get();

    EXPECT_EQ(Tip(folder, L"lblfilename"), L"docs");
    // A folder's name carries the folder name as its tip. A file's name carries the preview hint
    // instead.
    EXPECT_EQ(Tip(existing, L"lblfilename"), L"双击可以预览文件");
    EXPECT_EQ(Attr(folder, L"BtnfileLogo", L"bkimage"), L"skin/file-ico.png");
    // A folder has no size text.
    EXPECT_EQ(Attr(folder, L"lblfilesize", L"text"), L"");
    EXPECT_EQ(Attr(existing, L"lblfilesize", L"text"), L"1.00 KB");
    EXPECT_EQ(Attr(existing, L"lblfiletype", L"text"), L"docx");
    EXPECT_EQ(Attr(existing, L"lblfilepath", L"text"), L"C:\\photos\\");
    EXPECT_EQ(Tip(existing, L"lblfilepath"), L"C:\\photos\\");
    EXPECT_EQ(Attr(deleted, L"lblfilesize", L"text"), L"1.00 MB");
    for (const wchar_t* label : {L"lblfilename", L"lblfiletype", L"lblfilesize", L"lblfiletime", L"lblfilepath"}) {
        // All five labels of a deleted row are drawn red, and those of an existing row are black.
        EXPECT_EQ(Attr(deleted, label, L"textcolor"), L"0xFFFF1515") << label;
        EXPECT_EQ(Attr(existing, label, L"textcolor"), L"0xFF000000") << label;
    }
    // Row 1 is odd and has a one-pixel frame. Row 2 below has none.
    EXPECT_EQ(existing->GetBorderSize(), 1);
    EXPECT_FALSE(Check(folder, L"fileslect")->GetCheck());
    EXPECT_TRUE(Check(folder, L"fileslect")->GetHalfCheck());
    EXPECT_TRUE(Check(existing, L"fileslect")->GetCheck());
    EXPECT_FALSE(Check(deleted, L"fileslect")->GetCheck());
    EXPECT_FALSE(Check(deleted, L"fileslect")->GetHalfCheck());

    // Icons are kept in memory by name; a colon in the extension is dropped.
    EXPECT_EQ(Attr(existing, L"BtnfileLogo", L"bkimage"), L"*icon\\docx");
    EXPECT_EQ(Attr(elements[3].get(), L"BtnfileLogo", L"bkimage"), L"*icon\\xy");
    // The icon is stored under its key, which has no colon.
    EXPECT_TRUE(ui::HasMemoryImage(L"*icon\\xy"));

    // An index outside the rows changes nothing; an even row drops the frame.
    provider.FillElement(existing, 4);
    EXPECT_EQ(existing->GetTag(), reinterpret_cast<UINT_PTR>(&files[1]));
    provider.FillElement(existing, 2);
    EXPECT_EQ(existing->GetBorderSize(), 0);
}

// Where a colour is drawn along a line of a picture: first and one past the
// last pixel, or an empty run.
struct Span {
    int begin = 0, end = 0;
};
// Walks steps pixels from the starting point along (dx, dy). begin is the first matching step and
// end is one past the last, even if other colours lie between them. With no match both stay 0, so
// the length is 0.
Span ColourRun(HBITMAP shot, DWORD colour, POINT from, int dx, int dy, int steps) {
    Span run;
    bool found = false;
    for (int i = 0; i < steps; ++i) {
        const int x = from.x + dx * i, y = from.y + dy * i;
        if (ui::GetBitmapPixel(shot, x, y) != colour) continue;
        if (!found) run.begin = i;
        found = true;
        run.end = i + 1;
    }
    return run;
}

// Rows and tiles as they are drawn: the shell icon with its transparency, the
// red name of a deleted file, pictures shown in place keeping their aspect.
// The pictures are left in build/screenshots.
TEST_F(ProviderFixture, ListRowsAndTilesAreDrawn) {
    // Ends with a backslash, because the file name is appended to the folder to give the full
    // path.
    std::wstring pictures = windows_path(fixture_dir() + "/views/existing pictures") + L"\\";
    files.reserve(12);
    files.push_back(Make(L"docs", nullptr, 0, 1, 0, 0, 0));
    files.push_back(Make(L"report.docx", L"docx", 0, 0, 2, 1, 48000));
    files.push_back(Make(L"lost.txt", L"txt", 1, 0, 2, 0, 1200));
    files.push_back(Make(L"photo.png", L"png", 0, 0, 1, 0, 900));
    files.push_back(Make(L"upright.png", L"png", 0, 0, 1, 0, 900));
    files.push_back(Make(L"wide.png", L"png", 0, 0, 1, 0, 900));
    for (auto& f : files) {
        // Every row points into pictures, which outlives the providers used below.
        f.folder_path = pictures.c_str();
        g_file_rows.push_back(&f);
    }
    std::wstring shots = windows_path(fixture_dir() + "/../screenshots");
    // The result is ignored, so a folder that already exists does no harm.
    CreateDirectoryW(shots.c_str(), nullptr);

    auto* list = new CVirtualListUI;
    list->SetAttribute(L"header", L"hidden");
    list->EnableScrollBar(true);
    pm.AttachDialog(list);
    MVirtualDataProvider rows(&pm);
    list->SetDataProvider(&rows);
    list->SetElementHeight(38);
    list->InitElements(21);
    // At 160 high the shot holds rows 0 to 3 at 38 each. Row 1 is report.docx.
    HBITMAP shot = ui::RenderControlToBitmap(list, 1096, 160);
    ASSERT_NE(shot, nullptr);
    ui::SaveBitmapAsBmp(shot, shots + L"\\views_list.bmp");
    // The row's icon (24 × 24 after the check box) is drawn, on white where it is transparent.
    int drawn = 0, red = 0;
    // The icon's box is x 34 to 58 and y 7 to 31 within row 1. More than 40 non-white pixels show
    // it is drawn, and the white corner shows its transparency.
    for (int y = 38 + 7; y < 38 + 31; ++y)
        for (int x = 34; x < 58; ++x) drawn += ui::GetBitmapPixel(shot, x, y) != 0xFFFFFF;
    EXPECT_GT(drawn, 40);
    EXPECT_EQ(ui::GetBitmapPixel(shot, 34, 38 + 7), 0xFFFFFFu);
    // Row 2, y 76 to 114, is the deleted lost.txt. A pixel counts as red when red is above 0xC0
    // and green and blue are both below 0x60.
    for (int y = 76; y < 114; ++y)
        for (int x = 60; x < 200; ++x) {
            DWORD p = ui::GetBitmapPixel(shot, x, y);
            red += (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
        }
    EXPECT_GT(red, 10);
    DeleteObject(shot);

    auto* tiles = new CVirTileLayoutUI;
    tiles->SetColumns(4);
    tiles->SetChildPadding(10);
    tiles->EnableScrollBar(true);
    pm.AttachDialog(tiles);
    MVirtualDataProvider_Title tileRows(&pm);
    tiles->SetDataProvider(&tileRows);
    tiles->SetElementHeight(240);
    // 20 elements cover all six rows, so every tile is filled.
    tiles->InitElements(20);
    // Each picture is centred in its box: a small one at its own size, the
    // others as large as fits without changing their aspect. The second
    // painting draws the larger ones from their copies kept at that size.
    const struct {
        int tile;
        DWORD colour;
        int width, height;
    } shown[] = {{3, 0xC03060, 16, 12}, {4, 0x2050A0, 300, 400}, {5, 0xA05020, 400, 300}};
    for (int painting = 0; painting < 2; ++painting) {
        shot = ui::RenderControlToBitmap(tiles, 880, 520);
        ASSERT_NE(shot, nullptr);
        if (painting == 0) ui::SaveBitmapAsBmp(shot, shots + L"\\views_tiles.bmp");
        for (const auto& picture : shown) {
            SCOPED_TRACE(testing::Message() << "painting " << painting << ", tile " << picture.tile);
            const RECT box = pm.FindSubControlByName(tiles->GetItemAt(picture.tile), L"lbl_pic")->GetPos();
            const int bw = box.right - box.left, bh = box.bottom - box.top;
            ASSERT_GT(bw, 100);
            ASSERT_GT(bh, 100);
            // The scale is capped at 1, so a picture is never enlarged. For example, a 200 × 180
            // box gives a 300 × 400 picture min(1, 0.667, 0.45) = 0.45, which draws it 135 × 180.
            const double scale = std::min({1.0, double(bw) / picture.width, double(bh) / picture.height});
            const POINT middle{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
            const Span across = ColourRun(shot, picture.colour, POINT{box.left, middle.y}, 1, 0, bw);
            const Span down = ColourRun(shot, picture.colour, POINT{middle.x, box.top}, 0, 1, bh);
            // One pixel of tolerance allows for rounding of the scaled size.
            EXPECT_NEAR(across.end - across.begin, picture.width * scale, 1.0);
            EXPECT_NEAR(down.end - down.begin, picture.height * scale, 1.0);
            // Equal space before and after the run on both axes means the picture is centred.
            EXPECT_NEAR(across.begin, bw - across.end, 1);
            EXPECT_NEAR(down.begin, bh - down.end, 1);
            // Outside the picture the box keeps its own colour.
            if (across.begin > 0) EXPECT_EQ(ui::GetBitmapPixel(shot, box.left, middle.y), 0xF5F6F8u);
            if (down.begin > 0) EXPECT_EQ(ui::GetBitmapPixel(shot, middle.x, box.bottom - 1), 0xF5F6F8u);
        }
        DeleteObject(shot);
    }
    // Empties the thumbnail queue the tiles filled, so no work stays queued after the test ends.
    DrainThumbnailQueue();
}

// A picture in place whose header asks for more pixels than the programs
// allow (a small PNG of 16384x16384) is not decoded: its tile shows the
// picture icon.
TEST_F(ProviderFixture, APictureBeyondThePixelLimitShowsItsIcon) {
    const std::wstring views = windows_path(fixture_dir() + "/views") + L"\\";
    // The size given here is only what the row records; the decision rests on the file's header.
    files.push_back(Make(L"huge.png", L"png", 0, 0, 1, 0, 32697));
    files.back().folder_path = views.c_str();
    g_file_rows.push_back(&files.back());
    MVirtualDataProvider_Title provider(&pm);
    std::unique_ptr<ui::CControlUI> tile(provider.CreateElement());
    ASSERT_NE(tile, nullptr);
    provider.FillElement(tile.get(), 0);
    // No in-place picture is set, so the tile falls back to the picture icon, and nothing is
    // queued for the worker.
    EXPECT_EQ(Attr(tile.get(), L"lbl_pic", L"bkimage"), L"");
    EXPECT_EQ(Attr(tile.get(), L"lbl_icon", L"bkimage"), L"skin/bmp.bmp");
    EXPECT_EQ(PendingThumbnailCount(), 0u);
    SIZE size{};
    EXPECT_FALSE(ui::GetImageSize(views + L"huge.png", size));
    EXPECT_FALSE(ui::GetImageSize(views + L"huge.gif", size));
    // GetImageSize refuses the over-large headers but reads an ordinary picture.
    EXPECT_TRUE(ui::GetImageSize(views + L"sample.jpg", size));
}

TEST_F(ProviderFixture, TilesShowShortNamesChecksAndPictures) {
    std::wstring pictures = windows_path(fixture_dir() + "/views/existing pictures") + L"\\";
    files.reserve(7);
    files.push_back(Make(name_23, L"png", 0, 0, 1, 1, 10));
    // A 24-character tif with check 2, followed by a deleted jpg, a folder, a text file and a name
    // containing a quote.
    files.push_back(Make(name_24, L"tif", 0, 0, 1, 2, 10));
    files.push_back(Make(L"gone.jpg", L"jpg", 1, 0, 1, 0, 10));
    files.push_back(Make(L"docs", nullptr, 0, 1, 0, 0, 0));
    files.push_back(Make(L"notes.txt", L"txt", 0, 0, 2, 0, 10));
    files.push_back(Make(L"x\" source=\"0,0,1,1.png", L"png", 0, 0, 1, 0, 10));
    for (auto& f : files) {
        f.folder_path = pictures.c_str();
        g_file_rows.push_back(&f);
    }
    // The first name becomes photo.png, a file that exists in the pictures folder. Its pointer is
    // taken again because assigning may move the string's buffer.
    names[0] = L"photo.png";
    files[0].name = const_cast<wchar_t*>(names[0].c_str());

    MVirtualDataProvider_Title provider(&pm);
    std::vector<std::unique_ptr<ui::CControlUI>> tiles;
    for (int i = 0; i < 6; ++i) {
        tiles.emplace_back(provider.CreateElement());
        ASSERT_NE(tiles.back(), nullptr);
        provider.FillElement(tiles.back().get(), i);
    }
    ui::CControlUI* png = tiles[0].get();
    ui::CControlUI* tif = tiles[1].get();
    ui::CControlUI* gone = tiles[2].get();

    EXPECT_EQ(Attr(tif, L"lbl_file_name", L"text"), L"abcdefghijklmnopqrst...");
    EXPECT_EQ(Tip(tif, L"lbl_file_name"), name_24);
    // A checked tile's name is white on its own background. An unchecked tile's name is black on
    // white.
    EXPECT_EQ(Attr(png, L"lbl_file_name", L"textcolor"), L"0xFFFFFFFF");
    EXPECT_EQ(pm.FindSubControlByName(png, L"lbl_file_name")->GetBkColor(), 0xFF487CE4u);
    EXPECT_EQ(Attr(tif, L"lbl_file_name", L"textcolor"), L"0xFF000000");
    EXPECT_EQ(pm.FindSubControlByName(tif, L"lbl_file_name")->GetBkColor(), 0xFFFFFFFFu);
    EXPECT_TRUE(Check(png, L"chk_file_select_intitle")->GetCheck());
    EXPECT_TRUE(Check(tif, L"chk_file_select_intitle")->GetHalfCheck());
    // The tile's check box carries a pointer to the name label of the same tile.
    EXPECT_EQ(Check(png, L"chk_file_select_intitle")->GetTag(),
              reinterpret_cast<UINT_PTR>(pm.FindSubControlByName(png, L"lbl_file_name")));
    EXPECT_EQ(png->GetTag(), reinterpret_cast<UINT_PTR>(&files[0]));

    // An existing png is shown in place; a tif and a deleted picture wait for the worker.
    const ui::ImageDescriptor inPlace = ui::ParseImageDescriptor(Attr(png, L"lbl_pic", L"bkimage"));
    EXPECT_EQ(inPlace.file, pictures + L"photo.png");
    EXPECT_TRUE(inPlace.fit);
    EXPECT_EQ(Attr(png, L"lbl_icon", L"bkimage"), L"");
    EXPECT_EQ(Attr(tif, L"lbl_icon", L"bkimage"), L"skin/bmp.bmp");
    EXPECT_EQ(Attr(gone, L"lbl_icon", L"bkimage"), L"skin/bmp.bmp");
    // The tif and the deleted jpg are the two queued for the worker.
    EXPECT_EQ(PendingThumbnailCount(), 2u);
    EXPECT_EQ(Tip(gone, L"lbl_pic"), L"双击可以预览文件");
    EXPECT_EQ(Attr(tiles[3].get(), L"lbl_icon", L"bkimage"), L"skin/floder.png");
    // A folder's icon has no tip.
    EXPECT_EQ(Tip(tiles[3].get(), L"lbl_icon"), L"");
    EXPECT_EQ(Attr(tiles[4].get(), L"lbl_icon", L"bkimage"), L"*icon\\txt");
    // A name from a disk with a quote names no file Windows could open, and
    // may not add to how the picture is drawn.
    EXPECT_EQ(Attr(tiles[5].get(), L"lbl_pic", L"bkimage"), L"");
    DrainThumbnailQueue();
}

}  // namespace
