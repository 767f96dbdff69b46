// The found-file model fed with synthetic engine reports: folder filing,
// names and extensions, counting, the messages and rows for the shown view,
// the discard, and the locking against a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "found/found_file.h"
#include "app/browser/filter.h"
#include "app/browser/found_model.h"
#include "app/browser/row_helpers.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"
#include "dravik_model/model_fixture.h"

namespace {

TEST_F(ModelTest, FolderPathsAreNormalisedAndNamesLowerCased) {
    auto no_separator = MakeReport(1, L"Photo.JPG", L"C:\\Docs", 10);
    Report(*no_separator);
    // the engine's own record is changed too, as the rest of the program sees it
    EXPECT_STREQ(no_separator->path, L"C:\\Docs\\");
    EXPECT_STREQ(no_separator->name, L"photo.jpg");
    Report(*MakeReport(2, L"b.TXT", L"C:\\\\Docs\\", 10));
    Report(*MakeReport(3, L"c.txt", L"C:\\Docs\\\\\\\\Sub\\", 10));

    FolderEntry* docs = g_director_map_tag.Find(L"C:\\Docs\\");
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(docs->files.size(), 2u);
    EXPECT_STREQ(docs->files[0]->name, L"photo.jpg");
    EXPECT_STREQ(docs->files[1]->name, L"b.txt");
    EXPECT_EQ(docs->files[0]->folder_path, docs->path);  // one interned copy per folder
    EXPECT_EQ(docs->files[1]->folder_path, docs->path);
    EXPECT_EQ(docs->file_count, 3u);
    EXPECT_NE(g_director_map_tag.Find(L"C:\\Docs\\Sub\\"), nullptr);
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\\\Docs\\"), nullptr);
    // folder names keep their case
    ASSERT_NE(docs->folder_row, nullptr);
    EXPECT_STREQ(docs->folder_row->name, L"Docs");
    EXPECT_STREQ(docs->folder_row->folder_path, L"C:\\");
    EXPECT_EQ(docs->folder_row->folder_flag, 1u);
}

TEST_F(ModelTest, ExtensionAndCategoryOfEachName) {
    struct Case {
        const wchar_t* name;
        const wchar_t* extension;
        uint32_t category;
    } cases[] = {
        {L"photo.JPG", L"jpg", kCategoryPicture},
        {L"a.123", L"未知", kCategoryOther},
        {L"x.abcdefgh", L"未知", kCategoryOther},
        {L"x.abcdefg", L"abcdefg", kCategoryOther},
        {L"readme", L"未知", kCategoryOther},
        {L"a.", L"", kCategoryOther},
        {L"song.MP3", L"mp3", kCategoryAudio},
        {L"pack.zip", L"zip", kCategoryArchive},
        {L"clip.mp4", L"mp4", kCategoryVideo},
        {L"report.docx", L"docx", kCategoryDocument},
    };
    uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WideCharsToUtf8(c.name));
        Report(*MakeReport(id++, c.name, L"D:\\", 5));
        FoundFile* record = g_last_found_file.load();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->extension, c.extension);
        EXPECT_EQ(record->category, c.category);
        auto& groups = g_type_groups[c.category - 1];
        auto group = groups.find(std::wstring_view(c.extension));
        ASSERT_NE(group, groups.end());
        EXPECT_EQ(group->second.records.back(), record);
        EXPECT_STREQ(group->second.row.name, c.extension);
        EXPECT_STREQ(group->second.row.folder_path, CategoryPathText(c.category));
        EXPECT_EQ(group->second.row.folder_flag, 1u);
    }
}

TEST_F(ModelTest, WhatIsCountedAndWhatIsKept) {
    Report(*MakeReport(1, L"empty.txt", L"C:\\", 0));        // size 0: neither
    EXPECT_EQ(g_found_count.load(), 0);
    Report(*MakeReport(2, L"nowhere.txt", L"", 10));         // no folder: neither
    EXPECT_EQ(g_found_count.load(), 0);
    Report(*MakeReport(3, L"kept.txt", L"C:\\", 10));
    FoundFile* kept = g_last_found_file.load();
    ASSERT_NE(kept, nullptr);
    Report(*MakeReport(4, L"Folder", L"C:\\", 4096, 0, /*folder=*/1));  // counted, not kept
    Report(*MakeReport(5, L"", L"C:\\", 10));                             // counted, not kept
    EXPECT_EQ(g_found_count.load(), 3);
    EXPECT_EQ(g_last_found_file.load(), kept);
    ASSERT_NE(g_director_map_tag.Find(L"C:\\"), nullptr);
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\")->files.size(), 1u);
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\")->file_count, 1u);

    g_scanning = false;  // stopped or ended: nothing changes
    Report(*MakeReport(6, L"late.txt", L"C:\\", 10));
    EXPECT_EQ(g_found_count.load(), 3);
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\")->files.size(), 1u);
}

TEST_F(ModelTest, UnterminatedEngineTextsAreReadToTheirBuffersEnd) {
    auto report = MakeReport(1, L"", L"", 10);
    std::fill(std::begin(report->name), std::end(report->name), L'N');
    std::fill(std::begin(report->path), std::end(report->path), L'P');
    report->path[0] = L'E';
    report->path[1] = L':';
    report->path[2] = L'\\';
    Report(*report);
    FoundFile* record = g_last_found_file.load();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(wcslen(record->name), 300u);
    EXPECT_EQ(wcslen(record->folder_path), 33792u + 1);  // the separator the buffer had no room for
    EXPECT_EQ(record->folder_path[33792], L'\\');
}

TEST_F(ModelTest, OneTreeMessagePerDriveAndCountsPerLevel) {
    Report(*MakeReport(1, L"a.txt", L"C:\\a\\", 10));
    Report(*MakeReport(2, L"b.txt", L"C:\\a\\b\\", 10));
    Report(*MakeReport(3, L"c.txt", L"C:\\c\\", 10));
    Report(*MakeReport(4, L"d.txt", L"C:\\a\\", 10));
    Report(*MakeReport(5, L"e.txt", L"D:\\x\\", 10));
    Report(*MakeReport(6, L"f.txt", L"C:\\", 10));

    ASSERT_EQ(roots_.size(), 2u);
    EXPECT_EQ(roots_[0].name, L"C:");
    EXPECT_EQ(roots_[0].path, L"C:\\");
    EXPECT_EQ(roots_[0].parent, L"");
    EXPECT_EQ(roots_[1].path, L"D:\\");

    FolderEntry* c = g_director_map_tag.Find(L"C:\\");
    FolderEntry* a = g_director_map_tag.Find(L"C:\\a\\");
    ASSERT_TRUE(c && a);
    EXPECT_EQ(c->file_count, 5u);
    EXPECT_EQ(a->file_count, 3u);
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\a\\b\\")->file_count, 1u);
    ASSERT_EQ(c->subfolders.size(), 2u);
    EXPECT_STREQ(c->subfolders[0], L"C:\\a\\");
    EXPECT_STREQ(c->subfolders[1], L"C:\\c\\");
    EXPECT_EQ(c->subfolders[0], a->path);
    ASSERT_EQ(a->subfolders.size(), 1u);
    EXPECT_EQ(a->parent, c);
    EXPECT_TRUE(c->announced && a->announced);
    // rows are made when a view needs them; the drive's stands for the drive itself
    EXPECT_EQ(c->folder_row, nullptr);
    FoundFile* drive_row = MakeFolderRow(*c);
    ASSERT_NE(drive_row, nullptr);
    EXPECT_EQ(c->folder_row, drive_row);
    EXPECT_STREQ(drive_row->name, L"C:");
    EXPECT_EQ(drive_row->folder_path, c->path);
}

TEST_F(ModelTest, DeletedFilesAreFiledInBothCategorySets) {
    struct Case {
        uint32_t state;
        bool deleted;
    } cases[] = {{NTFS_LIVE, false}, {FAT_LIVE, false},    {EXFAT_LIVE, false}, {NTFS_DELETED, true},
                 {FAT_DELETED, true}, {EXFAT_DEEP, true}, {CARVED, true},      {NTFS_LOG_REBUILT, true}};
    uint64_t id = 1;
    size_t deleted = 0;
    for (const Case& c : cases) {
        Report(*MakeReport(id++, L"p.png", L"C:\\", 5, c.state));
        deleted += c.deleted;
        EXPECT_EQ(g_type_groups[kCategoryPicture - 1][L"png"].records.size(), id - 1) << c.state;
        auto it = g_deleted_type_groups[kCategoryPicture - 1].find(std::wstring_view(L"png"));
        EXPECT_EQ(it == g_deleted_type_groups[kCategoryPicture - 1].end() ? 0 : it->second.records.size(), deleted)
            << c.state;
    }
}

TEST_F(ModelTest, RowsForTheShownView) {
    // folder view showing C:\a\: its new files and new subfolders
    g_result_view = kViewFolders;
    g_shown_folder = L"C:\\a\\";
    Report(*MakeReport(1, L"x.jpg", L"C:\\a\\", 5));
    Report(*MakeReport(2, L"y.jpg", L"C:\\a\\sub\\", 5));
    Report(*MakeReport(3, L"z.jpg", L"C:\\a\\sub\\", 5));
    Report(*MakeReport(4, L"w.jpg", L"C:\\other\\", 5));
    std::vector<FoundFile*> rows = frame_.FlushPendingRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0]->name, L"x.jpg");
    EXPECT_STREQ(rows[1]->name, L"sub");
    EXPECT_EQ(rows[1]->folder_flag, 1u);
    EXPECT_TRUE(frame_.FlushPendingRows().empty());

    // file-type view showing the extension jpg: each new jpg goes through the
    // queue, none is posted
    g_result_view = kViewTypes;
    g_shown_type_key = L"jpg";
    for (uint64_t id = 10; id < 15; ++id)
        Report(*MakeReport(id, L"n.jpg", L"C:\\b\\", 5));
    Report(*MakeReport(15, L"n.png", L"C:\\b\\", 5));
    EXPECT_EQ(frame_.FlushPendingRows().size(), 5u);
    EXPECT_EQ(posted_rows_, 0);

    // showing the category 图片: a new extension's group row, once
    g_shown_type_key = L"图片";
    Report(*MakeReport(20, L"n.gif", L"C:\\b\\", 5));
    Report(*MakeReport(21, L"m.gif", L"C:\\b\\", 5));
    Report(*MakeReport(22, L"m.jpg", L"C:\\b\\", 5));
    rows = frame_.FlushPendingRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0]->name, L"gif");
    EXPECT_STREQ(rows[0]->folder_path, L"文件类型\\图片");

    // deleted view showing gif: only deleted gifs
    g_result_view = kViewDeleted;
    g_shown_deleted_key = L"gif";
    Report(*MakeReport(30, L"live.gif", L"C:\\b\\", 5, NTFS_LIVE));
    Report(*MakeReport(31, L"gone.gif", L"C:\\b\\", 5, NTFS_DELETED));
    rows = frame_.FlushPendingRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0]->name, L"gone.gif");
}

TEST_F(ModelTest, DiscardEmptiesEverything) {
    g_result_view = kViewFolders;
    g_shown_folder = L"C:\\";
    Report(*MakeReport(1, L"a.jpg", L"C:\\", 5, NTFS_DELETED));
    Report(*MakeReport(2, L"b.doc", L"C:\\d\\", 5));
    frame_.SetFileChecked(g_last_found_file.load(), true);
    g_file_rows.push_back(g_last_found_file.load());
    g_saved_rows[1] = g_file_rows;
    ASSERT_FALSE(g_pending_rows.empty());

    uint32_t generation = g_scan_generation.load();
    g_tree_nodes.insert(reinterpret_cast<ui::CTreeNodeUIEx*>(&generation));  // never looked at
    frame_.DiscardFoundFiles();
    EXPECT_TRUE(g_tree_nodes.empty());
    EXPECT_TRUE(g_director_map_tag.empty());
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(g_type_groups[i].empty());
        EXPECT_TRUE(g_deleted_type_groups[i].empty());
    }
    EXPECT_TRUE(g_selected_files.empty());
    EXPECT_TRUE(g_file_rows.empty());
    for (const auto& saved : g_saved_rows)
        EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(g_pending_rows.empty());
    EXPECT_TRUE(g_shown_folder.empty());
    EXPECT_TRUE(g_shown_type_key.empty());
    EXPECT_TRUE(g_shown_deleted_key.empty());
    EXPECT_EQ(g_last_found_file.load(), nullptr);
    EXPECT_NE(g_scan_generation.load(), generation);

    // the next scan starts from nothing
    g_shown_folder = L"C:\\";
    Report(*MakeReport(3, L"c.jpg", L"C:\\", 5));
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\")->file_count, 1u);
    EXPECT_EQ(roots_.size(), 2u);  // C:\ is announced again
}

TEST_F(ModelTest, AfterAPauseReportsAreFiledUntilTheResultsAreDiscarded) {
    Report(*MakeReport(1, L"a.txt", L"C:\\", 5));
    KeepFilingWhilePaused();
    g_scanning = false;
    // The engine has not reached its pause check yet.
    Report(*MakeReport(2, L"b.txt", L"C:\\", 5));
    EXPECT_EQ(g_director_map_tag.Find(L"C:\\")->files.size(), 2u);
    EXPECT_EQ(g_found_count.load(), 2);

    // Once the results are discarded, a late report of that scan changes nothing.
    frame_.DiscardFoundFiles();
    Report(*MakeReport(3, L"c.txt", L"C:\\", 5));
    EXPECT_TRUE(g_director_map_tag.empty());
    EXPECT_EQ(g_last_found_file.load(), nullptr);
    EXPECT_EQ(roots_.size(), 1u);  // the drive of the first report only
}

// The search and the filter walk the folder map and the file vectors that a
// report grows (a rehash, a reallocation): they do it under the lock that
// every report holds, so a report waiting for it is filed before or after
// the whole walk, never during it.
TEST_F(ModelTest, SearchAndFilterWalkUnderTheFolderMapLock) {
    Report(*MakeReport(1, L"first.txt", L"C:\\", 5));
    struct Case {
        const char* name;
        LPTHREAD_START_ROUTINE worker;
    } cases[] = {{"search", SearchFoundFiles}, {"filter", FilterThread}};
    g_search_text = L".txt";
    g_filter_settings = FilterSettings{};
    g_filter_settings.type_self = L".txt";
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_filter_results.clear();
        g_filter_done = false;
        HANDLE worker = nullptr;
        {
            std::lock_guard<CriticalLock> hold(g_folder_map_lock);
            worker = CreateThread(nullptr, 0, c.worker, nullptr, 0, nullptr);
            ASSERT_NE(worker, nullptr);
            // It cannot walk while this thread holds the lock, whatever the wait.
            EXPECT_EQ(WaitForSingleObject(worker, 500), DWORD(WAIT_TIMEOUT));
            Report(*MakeReport(++id, L"later.txt", L"D:\\new\\", 5));  // the lock is re-entrant
        }
        ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
        CloseHandle(worker);
        EXPECT_TRUE(g_filter_done.load());
        std::vector<std::wstring> names;
        for (FoundFile* f : g_filter_results) names.push_back(f->name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names.front(), L"first.txt");
        EXPECT_EQ(names.size(), size_t(id - 99));  // first.txt and every later.txt so far
    }
    g_filter_settings = FilterSettings{};
    g_search_text.clear();
    g_filter_results.clear();
}

TEST_F(ModelTest, ShownKeysMayChangeWhileTheScanThreadComparesThem) {
    g_result_view = kViewTypes;
    std::atomic<bool> done{false};
    std::thread ui_thread([&] {
        for (int i = 0; !done; ++i)
            g_shown_type_key = (i & 1) ? std::wstring(200, L'k') : std::wstring(L"jpg");
    });
    for (uint64_t id = 1; id <= 3000; ++id)
        Report(*MakeReport(id, L"a.jpg", L"C:\\", 5));
    done = true;
    ui_thread.join();
    EXPECT_EQ(g_type_groups[0][L"jpg"].records.size(), 3000u);
}

// The tile view reads a row's category without the folder-map lock, once
// the row is taken from the queue: it is written before the row is queued.
TEST_F(ModelTest, AQueuedRecordAlreadyHasItsCategory) {
    g_result_view = kViewFolders;
    g_shown_folder = L"C:\\";
    constexpr uint64_t kReports = 20000;
    std::atomic<bool> done{false};
    std::thread scan_thread([&] {
        for (uint64_t id = 1; id <= kReports; ++id)
            Report(*MakeReport(id, L"a.jpg", L"C:\\", 5));
        done = true;
    });
    uint64_t taken = 0, without_category = 0;
    for (bool last = false; !last;) {
        last = done.load();
        std::vector<FoundFile*> rows = frame_.FlushPendingRows();
        for (const FoundFile* row : rows)
            without_category += row->category != kCategoryPicture;
        taken += rows.size();
    }
    scan_thread.join();
    EXPECT_EQ(taken, kReports);
    EXPECT_EQ(without_category, 0u);
}

TEST_F(ModelTest, DirectCallsFileLevelsAndRecords) {
    CMainFrame::AddFolderLevel(L"E:", L"E:\\", L"", 0);
    CMainFrame::AddFolderLevel(L"dir", L"E:\\dir\\", L"E:\\", 0);
    CMainFrame::AddFolderLevel(L"dir", L"E:\\dir\\", L"E:\\", 0);
    ASSERT_EQ(roots_.size(), 1u);
    FolderEntry* e = g_director_map_tag.Find(L"E:\\");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->subfolders.size(), 1u);
    EXPECT_EQ(g_director_map_tag.Find(L"E:\\dir\\")->file_count, 2u);

    // a record whose folder path is not interned yet gets its entry and levels
    static wchar_t name[] = L"r.txt";
    FoundFile record{};
    record.id = 9;
    record.name = name;
    record.folder_path = L"F:\\g\\";
    record.size = 3;
    record.extension = L"txt";
    CMainFrame::AddFoundFile(&record);
    FolderEntry* g = g_director_map_tag.Find(L"F:\\g\\");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(record.folder_path, g->path);
    EXPECT_EQ(g->files.size(), 1u);
    EXPECT_EQ(roots_.size(), 2u);

    // a report after the direct call still finds its own folder
    Report(*MakeReport(10, L"s.txt", L"F:\\h\\", 3));
    CMainFrame::AddFoundFile(&record);
    Report(*MakeReport(11, L"t.txt", L"F:\\h\\", 3));
    EXPECT_EQ(g_director_map_tag.Find(L"F:\\h\\")->files.size(), 2u);
    EXPECT_EQ(g->files.size(), 2u);

    FoundFile row = record;
    row.folder_flag = 1;  // rows are never filed
    CMainFrame::AddFoundFile(&row);
    EXPECT_EQ(g->files.size(), 2u);
}

}  // namespace
