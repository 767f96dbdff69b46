// Rows of the views: what a folder shows and in which order, the saved rows
// per view, the sorts, the check marks and the totals beside the recover button.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "app/browser/file_rows.h"
#include "app/browser/row_helpers.h"
#include "app/browser/virtual_list.h"
#include "dravik_model/model_fixture.h"
#include "ui_test_support.h"

namespace {

// Names of the rows now shown, in order, for comparing with an expected list.
std::vector<std::wstring> RowNames() {
    std::vector<std::wstring> names;
    for (FoundFile* row : g_file_rows)
        names.push_back(row->name);
    return names;
}

using Names = std::vector<std::wstring>;

TEST_F(ModelTest, AFolderShowsDeletedFilesFirstThenFoldersThenFiles) {
    Report(*MakeReport(1, L"one.txt", L"C:\\top\\", 5));
    Report(*MakeReport(2, L"x.txt", L"C:\\top\\zeta\\", 5));
    Report(*MakeReport(3, L"two.txt", L"C:\\top\\", 5, NTFS_DELETED));
    Report(*MakeReport(4, L"y.txt", L"C:\\top\\alpha\\", 5));
    Report(*MakeReport(5, L"three.txt", L"C:\\top\\", 5));

    g_result_view = kViewFolders;
    frame_.OpenFolder(L"C:\\top\\");
    // The deleted two.txt leads, then the subfolders in the order they were made (zeta before
    // alpha), then the live files in report order.
    EXPECT_EQ(RowNames(), (Names{L"two.txt", L"zeta", L"alpha", L"one.txt", L"three.txt"}));
    // Opening a folder also stores its rows as the folder view's saved rows.
    EXPECT_EQ(g_saved_rows[kViewFolders], g_file_rows);
    // A subfolder's row carries the opened folder as its path.
    EXPECT_STREQ(g_file_rows[1]->folder_path, L"C:\\top\\");

    // the deleted-files view keeps the rows as they come
    g_result_view = kViewDeleted;
    frame_.OpenFolder(L"C:\\top\\");
    // Here the deleted file keeps its place among the live ones instead of leading.
    EXPECT_EQ(RowNames(), (Names{L"zeta", L"alpha", L"one.txt", L"two.txt", L"three.txt"}));

    // a folder that is not in the map shows nothing
    frame_.OpenFolder(L"C:\\nowhere\\");
    EXPECT_TRUE(g_file_rows.empty());
}

TEST_F(ModelTest, GroupAndRecordRowsAndTheRowsKeptPerView) {
    Report(*MakeReport(1, L"b.png", L"C:\\", 5));
    Report(*MakeReport(2, L"a.jpg", L"C:\\", 5, NTFS_DELETED));
    Report(*MakeReport(3, L"c.gif", L"C:\\", 5));
    Report(*MakeReport(4, L"d.jpg", L"C:\\", 5));

    g_result_view = kViewTypes;
    frame_.ShowGroupRows(g_type_groups[kCategoryPicture - 1], L"图片");
    // Group rows follow the key order of the map, not the order of the reports.
    EXPECT_EQ(RowNames(), (Names{L"gif", L"jpg", L"png"}));  // key order
    frame_.ShowRecordRows(g_type_groups[kCategoryPicture - 1][L"jpg"].records, L"jpg");
    // The records come in report order: a.jpg was reported before d.jpg.
    EXPECT_EQ(RowNames(), (Names{L"a.jpg", L"d.jpg"}));
    std::vector<FoundFile*> types_rows = g_file_rows;

    g_result_view = kViewFolders;
    frame_.OpenFolder(L"C:\\");
    g_result_view = kViewTypes;
    // Opening a folder replaced the shown rows; returning to the types view brings back the rows
    // that view saved.
    frame_.RestoreViewRows();
    EXPECT_EQ(g_file_rows, types_rows);

    frame_.ShowCategoryRows(L"文件类型");
    // One row per category, taken straight from g_category_rows rather than copied.
    ASSERT_EQ(g_file_rows.size(), 6u);
    EXPECT_EQ(g_file_rows[0], &g_category_rows[0]);
    EXPECT_EQ(g_file_rows[5], &g_category_rows[5]);
    g_result_view = kViewDeleted;
    frame_.ShowDeletedCategoryRows(L"文件类型");
    EXPECT_EQ(g_file_rows[0], &g_deleted_category_rows[0]);
    EXPECT_EQ(g_saved_rows[kViewDeleted], g_file_rows);
}

TEST_F(ModelTest, ReloadingTheViewDropsRowsQueuedForItsOldContents) {
    g_shown_folder = L"C:\\";
    Report(*MakeReport(1, L"a.txt", L"C:\\", 5));
    frame_.OpenFolder(L"D:\\");
    EXPECT_TRUE(frame_.FlushPendingRows().empty());
}

struct SortCase {
    const char* what;
    // Called with true for largest first and with false for smallest first.
    void (CMainFrame::*sort)(bool);
    Names largest_first;
};

TEST_F(ModelTest, SortsByEachColumnBothWays) {
    // sizes 5, 1, 3; names by UTF-16 code unit: B (0x42) < _ (0x5F) < b (0x62) < 中 < 文
    Report(*MakeReport(1, L"_m.zip", L"C:\\b\\", 5, 0, 0, 300));
    Report(*MakeReport(2, L"中.doc", L"C:\\a\\", 1, 0, 0, 100));
    Report(*MakeReport(3, L"文.avi", L"C:\\c\\", 3, 0, 0, 200));
    std::vector<FoundFile*> files;
    // The first file of each folder, in the order b, a, c, which is also their report order; each
    // sort below starts from this order.
    for (auto* path : {L"C:\\b\\", L"C:\\a\\", L"C:\\c\\"})
        files.push_back(g_director_map_tag.Find(path)->files[0]);
    // lower-casing happens on the way in; names the sorts compare as they are
    static wchar_t upper_b[] = L"Bz.txt", lower_b[] = L"bz.txt";

    // Largest first: by size 5, 3, 1; by time 300, 200, 100; by extension zip, doc, avi; by folder
    // c, b, a; by name as the code units in the comment above order them.
    SortCase cases[] = {
        {"size", &CMainFrame::SortRowsBySize, {L"_m.zip", L"文.avi", L"中.doc"}},
        {"time", &CMainFrame::SortRowsByTime, {L"_m.zip", L"文.avi", L"中.doc"}},
        {"type", &CMainFrame::SortRowsByType, {L"_m.zip", L"中.doc", L"文.avi"}},
        {"path", &CMainFrame::SortRowsByPath, {L"文.avi", L"_m.zip", L"中.doc"}},
        {"name", &CMainFrame::SortRowsByName, {L"文.avi", L"中.doc", L"_m.zip"}},
    };
    g_result_view = kViewTypes;
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_file_rows = files;
        (frame_.*c.sort)(true);
        EXPECT_EQ(RowNames(), c.largest_first);
        // A sort stores its result as the shown view's saved rows.
        EXPECT_EQ(g_saved_rows[kViewTypes], g_file_rows);
        (frame_.*c.sort)(false);
        Names smallest_first(c.largest_first.rbegin(), c.largest_first.rend());
        EXPECT_EQ(RowNames(), smallest_first);
    }

    // Copies of the first file that differ only in name, so the name sort alone decides their
    // places.
    FoundFile b_upper = *files[0], b_lower = *files[0];
    b_upper.name = upper_b;
    b_lower.name = lower_b;
    g_file_rows = {&b_lower, files[1], &b_upper, files[0]};
    frame_.SortRowsByName(false);
    // Ascending by raw code unit, Bz.txt comes before _m.zip and bz.txt after it.
    EXPECT_EQ(RowNames(), (Names{L"Bz.txt", L"_m.zip", L"bz.txt", L"中.doc"}));

    // one row is left alone, and nothing is saved
    g_saved_rows[kViewTypes].clear();
    g_file_rows = {files[0]};
    frame_.SortRowsBySize(true);
    EXPECT_TRUE(g_saved_rows[kViewTypes].empty());
}

TEST_F(ModelTest, SelectionSizeTexts) {
    struct Case {
        uint64_t total;
        const char* text;
    } cases[] = {
        {0, "(0 B)"},
        {1024, "(1024 B)"},
        {1025, "(1.00 KB)"},
        {0x100000, "(1024.00 KB)"},
        {0x100001, "(1.00 MB)"},
        {37984666, "(36.22 MB)"},  // 36.2250004 in double; single precision gives 36.2249985
        {0x40000000, "(1024.00 MB)"},
        {0x40000001, "(1.00 GB)"},
        {1929777130741ull, "(1797.24 GB)"},
        {0x100000000ull, "(4.00 GB)"},
    };
    // Totals up to 1024 bytes are shown in bytes. Above that, the total is divided by 1024 per
    // unit and shown with two decimals, so 1025 gives 1.00 KB, and 0x100000 stays 1024.00 KB until
    // one more byte moves it to MB.
    for (const Case& c : cases)
        EXPECT_EQ(FormatSelectionSize(c.total), c.text) << c.total;
}

TEST_F(ModelTest, CheckStatesOfAGroup) {
    struct Case {
        std::vector<uint32_t> members;
        uint32_t combined;
    } cases[] = {
        {{0, 0}, 0}, {{1, 1}, 1}, {{0, 1}, 2}, {{2}, 2}, {{}, 2}, {{1, 7}, 1}, {{0, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        uint32_t seen = 0;
        for (uint32_t check : c.members)
            AccumulateCheckState(seen, check);
        // All 0 combine to 0 and all 1 to 1; a mix, a 2 or no member at all gives 2, and 7 beside
        // 1 still gives 1.
        EXPECT_EQ(CombinedCheckState(seen), c.combined) << testing::PrintToString(c.members);
    }
}

// Builds the three controls that ShowSelectionTotals writes into and attaches them to the frame's
// paint manager, so FindControl finds them by name.
class SelectionTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.Create(
            L"<Window><HorizontalLayout><Button name=\"Btn_recover_0\" /><Label name=\"lbl_recover_detail_0\" />"
            L"<Label name=\"lbl_recover_detail_num\" /></HorizontalLayout></Window>",
            nullptr, nullptr, &frame_.GetPaintManager());
        ASSERT_NE(root, nullptr);
        frame_.GetPaintManager().AttachDialog(root);
    }
    ui::CControlUI* Get(const wchar_t* name) { return frame_.GetPaintManager().FindControl(name); }
};

TEST_F(SelectionTest, CheckingRowsSelectsFilesAndShowsTheirTotal) {
    frame_.ShowSelectionTotals();
    // With nothing selected, the button is disabled and shown in the grey colour.
    EXPECT_FALSE(Get(L"Btn_recover_0")->IsEnabled());
    EXPECT_EQ(Get(L"Btn_recover_0")->GetBkColor(), 0xFFc7cdd3u);

    // The id does not fit in 32 bits; only its low part, 7, is kept in the selection.
    Report(*MakeReport(0x100000007ull, L"a.txt", L"C:\\d\\", 1000));
    Report(*MakeReport(8, L"b.txt", L"C:\\d\\", 25));
    Report(*MakeReport(9, L"c.txt", L"C:\\", 40));
    frame_.OpenFolder(L"C:\\");  // the folder row of d, and c.txt
    ASSERT_EQ(g_file_rows.size(), 2u);
    frame_.CheckAllRows(true);
    // the folder row is marked, its files are not selected
    EXPECT_EQ(g_file_rows[0]->check, 1u);
    ASSERT_EQ(g_selected_files.size(), 1u);
    // The value kept for each selected file is its id, here 9.
    EXPECT_EQ(g_selected_files.begin()->second, 9u);
    EXPECT_EQ(Get(L"lbl_recover_detail_0")->GetText(), L"(40 B)");
    EXPECT_EQ(Get(L"lbl_recover_detail_num")->GetText(), L"1");
    EXPECT_EQ(Get(L"lbl_recover_detail_num")->GetFixedWidth(), 14);  // no window to measure in: 10 per character
    EXPECT_TRUE(Get(L"Btn_recover_0")->IsEnabled());
    EXPECT_EQ(Get(L"Btn_recover_0")->GetBkColor(), 0xFF487ce4u);

    FolderEntry* d = g_director_map_tag.Find(L"C:\\d\\");
    for (FoundFile* file : d->files)
        CMainFrame::SetFileChecked(file, true);
    CMainFrame::SetFileChecked(d->files[0], true);  // twice is once
    frame_.ShowSelectionTotals();
    EXPECT_EQ(g_selected_files.size(), 3u);
    EXPECT_EQ(g_selected_files[d->files[0]], 7u);  // the low 32 bits of the id
    // 1000 + 25 + 40 = 1065 bytes, and 1065 / 1024 ≈ 1.04 KB.
    EXPECT_EQ(Get(L"lbl_recover_detail_0")->GetText(), L"(1.04 KB)");
    EXPECT_EQ(Get(L"lbl_recover_detail_num")->GetText(), L"3");

    frame_.CheckAllRows(false);
    // Only the shown rows are unchecked: c.txt leaves the selection, while d's two files stay.
    // Together they hold 1000 + 25 = 1025 bytes, which shows as 1.00 KB.
    EXPECT_EQ(g_selected_files.size(), 2u);
    EXPECT_EQ(g_file_rows[0]->check, 0u);
    EXPECT_EQ(Get(L"lbl_recover_detail_0")->GetText(), L"(1.00 KB)");

    // nothing shown: nothing changes
    g_file_rows.clear();
    frame_.CheckAllRows(true);
    EXPECT_EQ(g_selected_files.size(), 2u);
}

}  // namespace

namespace {

// The list's provider, which can run one action while the list fills its
// rows: there, a report that the scan thread files while a view is reloaded.
class FillingProvider : public MVirtualDataProvider {
public:
    using MVirtualDataProvider::MVirtualDataProvider;
    // Taken out with std::exchange before it runs, so it acts at most once, even when the report
    // it files makes the list fill again.
    std::function<void()> during_fill;
    void FillElement(ui::CControlUI* element, int index) override {
        if (auto act = std::exchange(during_fill, nullptr))
            act();
        MVirtualDataProvider::FillElement(element, index);
    }
};

// A main window with the list and the tile view and their providers, which
// the window makes at start-up; rows reach the view shown by g_list_mode.
class ViewFrame : public CMainFrame {
public:
    ViewFrame() : CMainFrame(L"") {
        // A provider is made here only when the base frame has none; the frame then uses the one
        // this class owns.
        if (!m_list_provider) {
            own_list_ = std::make_unique<FillingProvider>(&m_pm);
            m_list_provider = own_list_.get();
        }
        if (!m_tile_provider) {
            own_tiles_ = std::make_unique<MVirtualDataProvider_Title>(&m_pm);
            m_tile_provider = own_tiles_.get();
        }
        // Both views are added to a page attached to the paint manager, so a lookup by name finds
        // them.
        auto* page = new ui::CVerticalLayoutUI;
        list_ = new CVirtualListUI;
        list_->SetName(L"list_file_list");
        tiles_ = new CVirTileLayoutUI;
        tiles_->SetName(L"VirTileDemo");
        page->Add(list_);
        page->Add(tiles_);
        m_pm.AttachDialog(page);
    }
    // The frame's pointers to the owned providers are cleared here because the owning members are
    // destroyed before the base destructor runs.
    ~ViewFrame() override {
        if (own_list_)
            m_list_provider = nullptr;
        if (own_tiles_)
            m_tile_provider = nullptr;
    }
    int ListElements() const { return list_->GetBody()->GetCount(); }
    int Tiles() const { return tiles_->GetCount(); }
    void DuringNextListFill(std::function<void()> act) { own_list_->during_fill = std::move(act); }

private:
    std::unique_ptr<FillingProvider> own_list_;
    std::unique_ptr<MVirtualDataProvider_Title> own_tiles_;
    CVirtualListUI* list_;
    CVirTileLayoutUI* tiles_;
};

TEST_F(ModelTest, RowsReachTheShownListOrTileView) {
    SetUpSkins();
    ViewFrame view;
    g_result_view = kViewFolders;
    g_list_pool_size = 21;
    g_tile_pool_size = 20;
    for (uint64_t id = 1; id <= 3; ++id)
        Report(*MakeReport(id, L"a.jpg", L"C:\\v\\", 5));
    g_shown_folder = L"C:\\v\\";
    view.OpenFolder(L"C:\\v\\");
    EXPECT_EQ(view.ListElements(), 3);

    // rows found while the folder is shown join it at the next timer tick
    Report(*MakeReport(4, L"b.jpg", L"C:\\v\\", 5));
    Report(*MakeReport(5, L"c.jpg", L"C:\\v\\w\\", 5));
    // The queued rows are b.jpg and the new subfolder w, so the shown rows grow from three to
    // five.
    EXPECT_EQ(view.FlushPendingRows().size(), 2u);
    EXPECT_EQ(g_file_rows.size(), 5u);
    EXPECT_EQ(view.ListElements(), 5);

    g_list_mode = 0;
    // With g_list_mode at 0, the rows go to the tile view instead of the list.
    view.ReloadFileView();
    EXPECT_EQ(view.Tiles(), 5);
    Report(*MakeReport(6, L"d.jpg", L"C:\\v\\", 5));
    view.FlushPendingRows();
    EXPECT_EQ(view.Tiles(), 6);
    EXPECT_EQ(g_file_rows.size(), 6u);

    // a folder that is gone empties the view
    view.OpenFolder(L"C:\\gone\\");
    EXPECT_EQ(view.Tiles(), 0);
}

// A report filed while a folder or a group opens (here while its rows fill
// the list) is either among the rows or queued for them: the rows, the key
// of what they show and the queue change under one hold of the folder lock.
TEST_F(ModelTest, AReportFiledWhileANodeOpensReachesItsRows) {
    SetUpSkins();
    ViewFrame view;
    g_list_pool_size = 21;
    g_tile_pool_size = 20;
    Report(*MakeReport(1, L"a.jpg", L"C:\\v\\", 5));
    Report(*MakeReport(2, L"b.jpg", L"C:\\v\\w\\", 5));
    g_category_rows[0].name = const_cast<wchar_t*>(L"图片");
    g_category_rows[0].folder_flag = 1;
    // Passes the frame a notification as the interface would, from a control carrying the given
    // name and tag.
    auto notify = [&](const wchar_t* type, const std::wstring& name, FoundFile* tag) {
        ui::CControlUI sender;
        sender.SetName(name);
        sender.SetTag(UINT_PTR(tag));
        ui::TNotifyUI msg;
        msg.sType = type;
        msg.pSender = &sender;
        view.Notify(msg);
    };
    // Finds a shown folder row by name, so the second case opens w from the rows the first case
    // left.
    auto folder_row = [](const wchar_t* name) -> FoundFile* {
        for (FoundFile* row : g_file_rows)
            if (row->folder_flag == 1 && wcscmp(row->name, name) == 0)
                return row;
        return nullptr;
    };
    struct Case {
        const char* what;
        ResultView result_view;
        std::function<void()> open;
        uint64_t id;
        const wchar_t *name, *path, *row;
    };
    // Each report goes to what is being opened: c.jpg into C:\v\, d.jpg into C:\v\w\, and e.png
    // into the picture category, where it appears as a new png group row.
    const Case cases[] = {
        {"a folder node clicked in the tree", kViewFolders, [&] { notify(L"itemclick", L"C:\\v\\", nullptr); }, 3,
         L"c.jpg", L"C:\\v\\", L"c.jpg"},
        {"a folder row opened in the list", kViewFolders, [&] { notify(L"itemactivate", L"", folder_row(L"w")); }, 4,
         L"d.jpg", L"C:\\v\\w\\", L"d.jpg"},
        {"a category row opened in the list", kViewTypes, [&] { notify(L"itemactivate", L"", &g_category_rows[0]); }, 5,
         L"e.png", L"C:\\v\\", L"png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_result_view = c.result_view;
        // Set before the open, so the report is filed while the opened rows fill the list.
        view.DuringNextListFill([&] { Report(*MakeReport(c.id, c.name, c.path, 5)); });
        c.open();
        view.FlushPendingRows();
        // Exactly once: the report is neither lost between the rows and the queue nor both among
        // the rows and queued again.
        EXPECT_EQ(std::count_if(g_file_rows.begin(), g_file_rows.end(),
                                [&](FoundFile* row) { return wcscmp(row->name, c.row) == 0; }),
                  1)
            << "rows: " << g_file_rows.size();
    }
    // Resets the first category row to an empty record, undoing the name and flag set above, so
    // later tests see it empty.
    g_category_rows[0] = FoundFile{};
}

}  // namespace
