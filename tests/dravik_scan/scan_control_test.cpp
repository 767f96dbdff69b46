// Scan control: the scan page driven by what the engine's progress says, the
// ways out of a scan, and where thumbnails and preview copies go.
#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <memory>

#include "app/browser/thumbnails.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "scan_test_support.h"
#include "support/test_paths.h"
#include "ui_test_support.h"
#include "ui/ui_driver.h"
#include "support/engine_stand_in.h"

using ui::UiDriver;
using ui::UiScript;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// A scan of the partition tile 3 (partition index 0, C:) as the scan page
// shows it after StartScan, with a found file the timer can name.
struct ScanPage {
    PageFrame page;
    ScriptedEngine engine;
    FoundFile last{};
    wchar_t name[16] = L"a.txt";

    explicit ScanPage(std::vector<partion_info> partitions = {MakePartition(0, L"C:", 100 * GiB, 50 * GiB),
                                                              MakePartition(1, L"D:", 100 * GiB, 50 * GiB)}) {
        engine.script().partitions = std::move(partitions);
        g_partitions = engine.script().partitions.data();
        g_partition_count = int(engine.script().partitions.size());
        g_tile_partition = {{3, 0}};
        g_scan_target = 3;
        g_disk_page_shown = 1;
        last.name = name;
        last.folder_path = L"C:\\Docs\\";
    }
    ~ScanPage() {
        g_last_found_file = nullptr;
        g_partitions = nullptr;
        g_partition_count = 0;
        g_tile_partition.clear();
        g_scan_target = -1;
        g_scanning = false;
    }
    CMainFrame& frame() { return page.frame(); }
    void Start() {
        frame().StartScan();
        g_last_found_file = &last;
        g_found_count = 5;
    }
    std::wstring Status() { return page.Text(L"lbl_scan_dscb"); }
    std::wstring StatusColor() { return page.Attr(L"lbl_scan_dscb", L"textcolor"); }
};

// Answers the next message box of this kind with its left or right button.
void AnswerBox(UiScript& script, const wchar_t* window_title, const wchar_t* button,
               std::function<void()> before = {}) {
    script.Then([=] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", window_title) != nullptr; },
                [=] {
                    if (before) before();
                    UiDriver::Click(UiDriver::FindThreadWindow(L"MsgboxTipDlg", window_title), button);
                });
}

}  // namespace

TEST(ScanControl, StartShowsTheScanningPageAndStartsThePartition) {
    ScanPage scan;
    scan.Start();
    EXPECT_EQ(scan.engine.script().calls, (std::vector<std::string>{"start_scan_partion 0"}));
    EXPECT_TRUE(scan.page.Visible(L"page_scan_ui"));
    EXPECT_FALSE(scan.page.Visible(L"page_main_ui"));
    EXPECT_TRUE(scan.page.Visible(L"layout_tool_scan"));
    EXPECT_EQ(g_disk_page_shown, 0);
    EXPECT_EQ(scan.Status(), L"快速扫描中...");
    EXPECT_EQ(scan.page.Text(L"lbl_scan_detail"), L"找到:0 个文件");
    EXPECT_TRUE(scan.page.Visible(L"Btn_play"));
    EXPECT_FALSE(scan.page.Visible(L"Btn_suspend"));
    EXPECT_FALSE(scan.page.Enabled(L"Btn_filter"));
    EXPECT_FALSE(scan.page.Enabled(L"Btn_search"));
    EXPECT_TRUE(g_scanning);
    EXPECT_EQ(g_list_mode, 1);
    EXPECT_EQ(scan.frame().ScanTimerPeriod(), 200u);
    EXPECT_STREQ(g_scanned_drive, L"C:");
}

TEST(ScanControl, ProgressScriptThroughTheTimer) {
    struct Case {
        const char* what;
        std::vector<uint32_t> ticks;
        const wchar_t* status;
        const wchar_t* color;  // null: not checked
        bool scanning, scanning_row_shown, complete_shown, filter_enabled;
        UINT timer;
    };
    const Case cases[] = {
        {"below 30 is the quick pass", {0, 29}, L"快速扫描中...", nullptr, true, true, false, false, 200},
        {"exactly 30 is the deep pass", {29, 30}, L"深度扫描中...", nullptr, true, true, false, false, 200},
        {"100 is the end", {30, 99, 100}, L"深度扫描中...", nullptr, false, false, true, true, 0},
        {"another value above 100 is an error", {40, 201}, L"扫描出错", L"0xFFFF0000", false, true, false, true, 0},
        {"10000, a locked volume, too", {10000}, L"扫描出错", L"0xFFFF0000", false, true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanPage scan;
        scan.Start();
        scan.engine.script().progress.assign(c.ticks.begin(), c.ticks.end());
        for (size_t i = 0; i < c.ticks.size(); ++i) EXPECT_EQ(scan.frame().OnScanTimer(), 0);
        std::wstring last = std::to_wstring(c.ticks.back());
        EXPECT_EQ(scan.page.Text(L"lbl_progress_num"), last);
        // The ring itself stops at its maximum.
        EXPECT_EQ(scan.page.Attr(L"circle_progress", L"value"), std::to_wstring(std::min(c.ticks.back(), 100u)));
        EXPECT_EQ(scan.Status(), c.status);
        if (c.color) {
            EXPECT_EQ(scan.StatusColor(), c.color);
        }
        EXPECT_EQ(g_scanning.load(), c.scanning);
        EXPECT_EQ(scan.page.Visible(L"hor_scaning"), c.scanning_row_shown);
        EXPECT_EQ(scan.page.Visible(L"hor_scan_complete"), c.complete_shown);
        EXPECT_EQ(scan.page.Enabled(L"Btn_filter"), c.filter_enabled);
        EXPECT_EQ(scan.page.Enabled(L"Btn_search"), c.filter_enabled);
        EXPECT_EQ(scan.frame().ScanTimerPeriod(), c.timer);
        EXPECT_EQ(scan.page.Text(L"lbl_scan_detail"), L"找到文件5个");
        EXPECT_EQ(scan.page.Text(L"lbl_scan_filename"), L"C:\\Docs\\a.txt");
        if (!c.scanning) {
            EXPECT_EQ(scan.page.Text(L"lbl_scancomplete_detail"), L"找到文件5个");
        }
    }
}

TEST(ScanControl, BeforeAnyFindTheTimerShowsTheQuickPass) {
    ScanPage scan;
    scan.frame().StartScan();
    scan.engine.script().progress = {45};
    scan.frame().OnScanTimer();
    EXPECT_EQ(scan.Status(), L"快速扫描中...");
    EXPECT_EQ(scan.page.Text(L"lbl_progress_num"), L"45");
    EXPECT_EQ(scan.page.Text(L"lbl_scan_filename"), L"");
}

TEST(ScanControl, PauseAndResume) {
    ScanPage scan;
    scan.Start();
    scan.frame().PauseScan();
    EXPECT_FALSE(g_scanning);
    EXPECT_FALSE(scan.page.Visible(L"Btn_play"));
    EXPECT_TRUE(scan.page.Visible(L"Btn_suspend"));
    EXPECT_EQ(scan.Status(), L"暂停扫描");
    EXPECT_TRUE(scan.page.Enabled(L"Btn_filter"));
    EXPECT_EQ(scan.frame().ScanTimerPeriod(), 0u);

    // A resume at exactly 30 says quick until the next tick says deep.
    scan.engine.script().progress = {30};
    scan.frame().ResumeScan();
    EXPECT_TRUE(g_scanning);
    EXPECT_TRUE(scan.page.Visible(L"Btn_play"));
    EXPECT_FALSE(scan.page.Visible(L"Btn_suspend"));
    EXPECT_EQ(scan.Status(), L"快速扫描中...");
    EXPECT_FALSE(scan.page.Enabled(L"Btn_search"));
    EXPECT_EQ(scan.frame().ScanTimerPeriod(), 200u);
    scan.frame().OnScanTimer();
    EXPECT_EQ(scan.Status(), L"深度扫描中...");
    scan.engine.script().progress = {31};
    scan.frame().PauseScan();
    scan.frame().ResumeScan();
    EXPECT_EQ(scan.Status(), L"深度扫描中...");
    EXPECT_EQ(scan.engine.Count("pause_scan"), 2);
    EXPECT_EQ(scan.engine.Count("resume_scan"), 2);
}

// The engine reports until it reaches its next pause check: what it found
// in between is filed like everything before, so the user sees and can
// recover it in this scan. Only the discard of the results ends the filing.
TEST(ScanControl, FilesFoundBeforeTheEngineReachesItsPauseAreKept) {
    ScanPage scan;
    scan.frame().StartScan();
    auto report = [](uint64_t id, const wchar_t* name) {
        auto info = std::make_unique<scan_file_info>();
        *info = scan_file_info{};
        info->id = id;
        wcsncpy(info->name, name, 299);
        wcsncpy(info->path, L"C:\\Docs\\", 33791);
        info->size = 10;
        CMainFrame::OnScanFileFound(info.get());  // as the engine's scan thread does
    };
    auto filed = [] {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        FolderEntry* docs = g_director_map_tag.Find(L"C:\\Docs\\");
        return docs ? docs->files.size() : 0u;
    };
    report(1, L"before.txt");
    scan.frame().PauseScan();
    report(2, L"on the way to the pause.txt");
    EXPECT_EQ(filed(), 2u);
    EXPECT_EQ(g_found_count.load(), 2);
    scan.frame().ResumeScan();
    scan.frame().PauseScan();
    report(3, L"paused again.txt");
    EXPECT_EQ(filed(), 3u);

    scan.frame().DiscardFoundFiles();
    report(4, L"after the discard.txt");
    EXPECT_EQ(filed(), 0u);
    EXPECT_EQ(g_last_found_file.load(), nullptr);
}

TEST(ScanControl, RemovedDeviceAsksToReconnect) {
    for (bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "重连" : "取消");
        ScanPage scan;
        scan.Start();
        scan.engine.script().progress = {60, 213};
        scan.frame().OnScanTimer();
        std::wstring asked_status, asked_color;
        UINT asked_timer = 99;
        UiScript script;
        AnswerBox(script, L"退出", reconnect ? L"Btn_ok" : L"Btn_cancle", [&] {
            asked_status = scan.Status();
            asked_color = scan.StatusColor();
            asked_timer = scan.frame().ScanTimerPeriod();
        });
        script.Start();
        scan.frame().OnScanTimer();
        ASSERT_FALSE(script.GaveUp());
        EXPECT_EQ(asked_status, L"磁盘已经拔出");
        EXPECT_EQ(asked_color, L"0xFFFF0000");
        EXPECT_EQ(asked_timer, 0u);
        if (reconnect) {
            EXPECT_EQ(scan.engine.Count("resume_scan"), 1);
            EXPECT_EQ(scan.engine.Count("stop_scan"), 0);
            EXPECT_EQ(scan.frame().ScanTimerPeriod(), 1000u);
            EXPECT_EQ(scan.Status(), L"继续扫描");
            EXPECT_EQ(scan.StatusColor(), L"0xFF222222");
            EXPECT_TRUE(g_scanning);
        } else {
            // The results found so far stay; filter and search become usable.
            EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
            EXPECT_EQ(scan.engine.Count("resume_scan"), 0);
            EXPECT_EQ(scan.frame().ScanTimerPeriod(), 0u);
            EXPECT_FALSE(g_scanning);
            EXPECT_TRUE(scan.page.Enabled(L"Btn_filter"));
            EXPECT_TRUE(scan.page.Visible(L"page_scan_ui"));
            EXPECT_EQ(scan.page.Text(L"lbl_scancomplete_detail"), L"找到文件5个");
            EXPECT_EQ(scan.Status(), L"磁盘已经拔出");
        }
    }
}

TEST(ScanControl, RefusedStartShowsTheErrorAtOnce) {
    ScanPage scan;
    // The engine's progress still holds the 100 of an earlier scan.
    scan.engine.script().progress = {100};
    scan.engine.script().start_result = -1;
    scan.frame().StartScan();
    EXPECT_EQ(scan.Status(), L"扫描出错");
    EXPECT_EQ(scan.StatusColor(), L"0xFFFF0000");
    EXPECT_FALSE(g_scanning);
    EXPECT_EQ(scan.frame().ScanTimerPeriod(), 0u);
    EXPECT_FALSE(scan.page.Visible(L"hor_scan_complete"));
    EXPECT_FALSE(scan.page.Visible(L"Btn_play"));
    EXPECT_FALSE(scan.page.Visible(L"Btn_suspend"));
    EXPECT_TRUE(scan.page.Enabled(L"Btn_filter"));
    EXPECT_EQ(scan.page.Text(L"lbl_scancomplete_detail"), L"找到文件0个");
}

TEST(ScanControl, StopKeepsTheWindowAnsweringWhileTheEngineStops) {
    ScanPage scan;
    scan.Start();
    scan.engine.script().stop_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring while_stopping;
    bool timer_ran_while_stopping = false;
    UiScript script;
    AnswerBox(script, L"停止", L"Btn_cancle");
    script.Then([&] { return scan.Status() == L"正在停止扫描..."; },
                [&] {
                    // This step itself runs from a timer message of the waiting thread.
                    timer_ran_while_stopping = scan.engine.Count("stop_scan") == 0;
                    while_stopping = scan.Status();
                    SetEvent(scan.engine.script().stop_gate);
                });
    script.Start();
    scan.frame().ConfirmStopScan();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_TRUE(timer_ran_while_stopping);
    EXPECT_EQ(while_stopping, L"正在停止扫描...");
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
    EXPECT_FALSE(g_scanning);
    EXPECT_FALSE(scan.page.Visible(L"hor_scaning"));
    EXPECT_TRUE(scan.page.Visible(L"hor_scan_complete"));
    EXPECT_EQ(scan.page.Text(L"lbl_scancomplete_detail"), L"找到文件5个");
    EXPECT_TRUE(scan.page.Enabled(L"Btn_filter"));
    CloseHandle(scan.engine.script().stop_gate);

    // "取消" changes nothing.
    ScanPage again;
    again.Start();
    UiScript cancel;
    AnswerBox(cancel, L"停止", L"Btn_ok");
    cancel.Start();
    again.frame().ConfirmStopScan();
    ASSERT_FALSE(cancel.GaveUp());
    EXPECT_EQ(again.engine.Count("stop_scan"), 0);
    EXPECT_TRUE(g_scanning);
    EXPECT_EQ(again.frame().ScanTimerPeriod(), 200u);
}

TEST(ScanControl, ReadErrorIsPostedOnceAtEachEndPauseOrStop) {
    EventSink sink("scan_read_error");
    ScanPage scan;
    scan.engine.script().read_error = 0x17;
    scan.Start();
    scan.engine.script().progress = {10, 20};
    scan.frame().OnScanTimer();
    scan.frame().OnScanTimer();
    scan.frame().PauseScan();
    scan.frame().ResumeScan();
    scan.engine.script().progress = {50, 100};
    scan.frame().OnScanTimer();
    scan.frame().OnScanTimer();
    std::vector<SentEvent> events = sink.Events();
    std::vector<std::string> errors;
    for (const SentEvent& e : events)
        if (e.event_class == "Scan_Error_Code") {
            EXPECT_EQ(e.action, "get_unknow_disk_partion_type");
            errors.push_back(e.data);
        }
    EXPECT_EQ(errors, (std::vector<std::string>(2, "{\n\t\"scan_error_code\":\t\"23\"\n}")));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event_class, "ScanDskInfo");
    EXPECT_EQ(events[0].action, "scan_partion");
    EXPECT_NE(events[0].data.find("\"disk_name\":\t\"C:\""), std::string::npos) << events[0].data;
    EXPECT_NE(events[0].data.find("\"size\":\t\"100.0GB\""), std::string::npos) << events[0].data;

    // Without a read error nothing is posted.
    ScanPage clean;
    clean.Start();
    clean.frame().PauseScan();
    for (const SentEvent& e : sink.Events()) EXPECT_NE(e.event_class, "Scan_Error_Code");
}

TEST(ScanControl, LockedPartitionWhoseUnlockIsCancelledStartsNothing) {
    ScanPage scan({MakePartition(0, L"C:", 100 * GiB, 50 * GiB, 0, FS_BITLOCKER)});
    scan.engine.script().decrypted = {0};
    UiScript script;
    script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"解锁磁盘") != nullptr; },
                [] { UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"解锁磁盘"), L"btncancel"); });
    script.Start();
    scan.frame().StartScan();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(scan.engine.script().calls, (std::vector<std::string>{"is_bitlocker_partion_decrypted 0"}));
    EXPECT_TRUE(scan.page.Visible(L"page_main_ui"));
    EXPECT_FALSE(scan.page.Visible(L"page_scan_ui"));
    EXPECT_EQ(g_disk_page_shown, 1);
    EXPECT_FALSE(g_scanning);

    // An unlocked volume, or an engine that cannot tell (-1), goes on.
    for (int answer : {1, -1}) {
        ScanPage open({MakePartition(0, L"C:", 100 * GiB, 50 * GiB, 0, FS_BITLOCKER)});
        open.engine.script().decrypted = {answer};
        open.frame().StartScan();
        EXPECT_EQ(open.engine.Count("start_scan_partion 0"), 1) << answer;
    }
}

TEST(ScanControl, RecycleBinsScanTheChosenDrives) {
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "one drive chosen" : "none chosen");
        ScanPage scan({MakePartition(0, L"C:", 100 * GiB, 50 * GiB, 0, FS_NTFS, 1),
                       MakePartition(4, L"D:", 100 * GiB, 2 * GiB, 0, FS_NTFS, 1)});
        g_scan_target = 1;
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"选择磁盘", L"选择") != nullptr; },
                    [=] {
                        HWND dlg = UiDriver::FindThreadWindow(L"选择磁盘", L"选择");
                        if (choose) UiDriver::Click(dlg, L"btn_disk", 1);
                        UiDriver::Click(dlg, L"Btn_ok");
                    });
        script.Start();
        scan.frame().StartScan();
        ASSERT_FALSE(script.GaveUp());
        if (choose) {
            EXPECT_EQ(scan.engine.script().calls, (std::vector<std::string>{"start_scan_recycle 4"}));
            EXPECT_STREQ(g_scanned_drive, L"");
            // The thumbnails avoid the scanned D: and C: has room enough.
            EXPECT_EQ(g_thumbnail_folder.substr(0, 3), L"C:\\");
        } else {
            EXPECT_TRUE(scan.engine.script().calls.empty());
            EXPECT_TRUE(scan.page.Visible(L"page_main_ui"));
        }
    }
    g_recycle_drives.clear();
}

// The folder tile asks for the folder with the common file dialog: a
// cancelled choice starts nothing, a chosen folder is the one scanned.
TEST(ScanControl, FolderTileScansTheChosenFolder) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring folder = scratch_dir("scan_folder_choice") + L"\\photos 2020";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "folder chosen" : "cancelled");
        ScanPage scan({MakePartition(0, L"C:", 100 * GiB, 50 * GiB, 0, FS_NTFS, 1)});
        g_scan_target = 2;
        UiScript script;
        script.Then([] { return FindFileDialog() != nullptr; },
                    [&] {
                        HWND dialog = FindFileDialog();
                        if (!choose) {
                            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                            return;
                        }
                        SetDlgItemTextW(dialog, 1148, folder.c_str());
                        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                    });
        script.Start();
        scan.frame().StartScan();
        ASSERT_FALSE(script.GaveUp());
        if (choose) {
            EXPECT_EQ(scan.engine.script().calls, (std::vector<std::string>{"start_scan_directory"}));
            EXPECT_EQ(scan.engine.script().scanned_folder, folder);
        } else {
            EXPECT_TRUE(scan.engine.script().calls.empty());
            EXPECT_TRUE(scan.page.Visible(L"page_main_ui"));
        }
    }
    CoUninitialize();
}

TEST(ScanControl, GoingBackStopsTheScanAndShowsTheDiskPage) {
    ScanPage scan;
    StandInMainWindow main(&scan.frame());
    scan.Start();
    g_thumbnail_folder = L"D:\\dravick\\";
    UiScript script;
    AnswerBox(script, L"返回", L"Btn_cancle");
    script.Start();
    scan.frame().GoBackToDisks();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
    // Once by the refresh itself and once by the disk page's layout after it.
    EXPECT_EQ(scan.engine.Count("fetch_all_partion_info"), 2);
    EXPECT_FALSE(g_scanning);
    EXPECT_EQ(scan.frame().ScanTimerPeriod(), 0u);
    EXPECT_TRUE(g_thumbnail_folder.empty());
    EXPECT_EQ(g_scan_target, -1);
    EXPECT_EQ(g_disk_page_shown, 1);
    EXPECT_TRUE(scan.page.Visible(L"page_main_ui"));
    EXPECT_FALSE(scan.page.Visible(L"page_scan_ui"));
    EXPECT_TRUE(scan.page.Visible(L"layout_tool_main"));
    EXPECT_FALSE(scan.page.Enabled(L"btn_main_tool_next"));
    EXPECT_EQ(scan.page.Attr(L"btn_main_tool_next", L"bkcolor"), L"0xFFC7CDD3");
    EXPECT_EQ(g_last_found_file.load(), nullptr);
    // The disk list was built again from the fetch.
    EXPECT_EQ(g_tile_partition.size(), 2u);

    // Any answer but "确定" stays on the scan page.
    ScanPage stay;
    stay.Start();
    UiScript no;
    AnswerBox(no, L"返回", L"Btnclose");
    no.Start();
    stay.frame().GoBackToDisks();
    EXPECT_EQ(stay.engine.Count("stop_scan"), 0);
    EXPECT_TRUE(stay.page.Visible(L"page_scan_ui"));
    EXPECT_TRUE(g_scanning);
}

namespace {

// The copy is a real one-pixel GIF: a copy that is no picture is not shown.
int WriteThumbnailCopy(uint64_t, const wchar_t* target) {
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                        0xFF, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
    HANDLE h = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(h, gif, sizeof gif, &wrote, nullptr);
    NoteEngineTarget(h, target);
    CloseHandle(h);
    return 0;
}

int CopyDone(uint32_t* progress) {
    *progress = 100;
    return 0;
}

std::string ReadText(const std::wstring& path) {
    std::string text(64, '\0');
    DWORD got = 0;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    ReadFile(h, text.data(), DWORD(text.size()), &got, nullptr);
    CloseHandle(h);
    text.resize(got);
    return text;
}

// TMP and TEMP name a folder of the test's while it lives: the thumbnail
// folder is made there when no other drive can take it.
class TempAt {
public:
    explicit TempAt(const std::wstring& folder) {
        GetEnvironmentVariableW(L"TMP", m_tmp, MAX_PATH);
        GetEnvironmentVariableW(L"TEMP", m_temp, MAX_PATH);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
    }
    ~TempAt() {
        SetEnvironmentVariableW(L"TMP", m_tmp[0] ? m_tmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", m_temp[0] ? m_temp : nullptr);
    }

private:
    wchar_t m_tmp[MAX_PATH] = {}, m_temp[MAX_PATH] = {};
};

// A deleted picture queued for its thumbnail, which the worker copies and shows.
struct QueuedPicture {
    FoundFile gif{};
    std::wstring shown;
    explicit QueuedPicture(const wchar_t* folder_path) {
        gif.id = 3;
        gif.name = const_cast<wchar_t*>(L"a.gif");
        gif.folder_path = folder_path;
        gif.extension = L"gif";
        gif.state = 1;
        QueueThumbnail(&gif);
        for (int waited = 0; waited < 15000 && !FindThumbnail(&gif, shown); waited += 20) Sleep(20);
    }
};

}  // namespace

// The chosen "dravick" folder may be the user's own, or another account's:
// the scan's thumbnails go to a new folder of their own inside it, and the
// worker's start and stop, and going back, leave everything else alone.
TEST(ScanControl, ThumbnailsGoToAFolderOfTheirOwnAndWhatWasThereStays) {
    const std::wstring temp = scratch_dir("scan_thumbnail_folder") + L"\\";
    TempAt temp_at(temp);
    const std::wstring chosen = temp + L"dravick\\";
    ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr));
    HANDLE keep = CreateFileW((chosen + L"keep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(keep, "mine", 4, &wrote, nullptr);
    CloseHandle(keep);
    SetThumbnailRecovery({&WriteThumbnailCopy, &CopyDone});

    {
        // Only the scanned partition has a letter: the thumbnails go to the
        // temporary folder.
        ScanPage scan({MakePartition(0, L"E:", 100 * GiB, 50 * GiB)});
        StandInMainWindow main(&scan.frame());
        scan.Start();
        const std::wstring folder = g_thumbnail_folder;
        EXPECT_GT(folder.size(), chosen.size());
        EXPECT_EQ(folder.compare(0, chosen.size(), chosen), 0);
        QueuedPicture picture(L"E:\\");
        EXPECT_EQ(picture.shown, folder + L"3_src.gif");
        EXPECT_EQ(ReadText(chosen + L"keep.txt"), "mine");

        UiScript script;
        AnswerBox(script, L"返回", L"Btn_cancle");
        script.Start();
        scan.frame().GoBackToDisks();
        ASSERT_FALSE(script.GaveUp());
        EXPECT_TRUE(g_thumbnail_folder.empty());
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(ReadText(chosen + L"keep.txt"), "mine");
    SetThumbnailRecovery({});
}

// A scan started after the last one ended in the tile view shows the list
// alone, and of the two view buttons only the list's looks chosen.
TEST(ScanControl, StartFromTheTileViewShowsTheListAlone) {
    ScriptedEngine engine;
    engine.script().partitions = {MakePartition(0, L"C:", 100 * GiB, 50 * GiB)};
    g_partitions = engine.script().partitions.data();
    g_partition_count = 1;
    SetUpSkins();
    CMainFrame::RegisterSkinControls();
    g_window_restored = 1;
    g_disk_page_shown = 0;
    CMainFrame frame(L"mainframe.xml");
    ASSERT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
    HWND hwnd = frame.GetHWND();
    // Chosen in this window: a new one starts with nothing chosen.
    g_tile_partition = {{3, 0}};
    g_scan_target = 3;
    UiDriver::Find(hwnd, L"page_main_ui")->SetVisible(false);
    UiDriver::Find(hwnd, L"page_scan_ui")->SetVisible(true);
    UpdateWindow(hwnd);
    ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_preview"));
    EXPECT_EQ(g_list_mode, 0);
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"ver_title_view"));
    EXPECT_FALSE(UiDriver::Visible(hwnd, L"list_view"));

    frame.StartScan();
    UpdateWindow(hwnd);
    EXPECT_EQ(g_list_mode, 1);
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"list_view"));
    EXPECT_FALSE(UiDriver::Visible(hwnd, L"ver_title_view"));
    EXPECT_TRUE(PaintedPixels(UiDriver::Find(hwnd, L"Btn_listview"), 24, 24) ==
                PicturePixels(L"skin/listMode-sel.png", 24, 24));
    EXPECT_TRUE(PaintedPixels(UiDriver::Find(hwnd, L"Btn_preview"), 24, 24) ==
                PicturePixels(L"skin/previewMode.png", 24, 24));

    StopThumbnailWorker();
    DestroyWindow(hwnd);
    g_scanning = false;
    g_partitions = nullptr;
    g_partition_count = 0;
    g_tile_partition.clear();
    g_scan_target = -1;
    g_disk_page_shown = 1;
}

TEST(ScanControl, DisplayPathCutsLongPaths) {
    struct Case {
        std::wstring folder, name, shown;
    };
    std::wstring folder35 = L"C:\\" + std::wstring(31, L'f') + L"\\";
    const Case cases[] = {
        {L"C:\\Docs\\", L"a.txt", L"C:\\Docs\\a.txt"},
        {folder35, L"b.jpg", folder35 + L"b.jpg"},                                      // 40: whole
        {folder35, L"bc.jpg", folder35.substr(0, 30) + L"...." + L"bc.jpg"},          // 41: cut
        {L"D:\\", std::wstring(60, L'n'), L"D:\\" + std::wstring(27, L'n') + L"...." + std::wstring(60, L'n')},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanDisplayPath(c.folder, c.name), c.shown) << c.shown.size();
}

TEST(ScanControl, PreviewFolderAvoidsTheScannedDrives) {
    const std::wstring temp = L"C:\\users\\me\\Temp\\";
    auto p = [](unsigned index, const wchar_t* name, uint64_t total, uint64_t free) {
        return MakePartition(index, name, total, free);
    };
    struct Case {
        const char* what;
        std::vector<partion_info> partitions;
        int target;
        std::wstring scan_path;
        int index;
        std::vector<unsigned> recycle;
        std::wstring temp, folder;
        std::wstring refused;  // drives that keep no access lists
    };
    const Case cases[] = {
        {"the first lettered drive with 1 GiB free",
         {p(0, L"C:", 0, 0), p(1, L"D:", 0, GiB - 1), p(2, L"E:", 0, GiB), p(3, L"F:", 0, 9 * GiB)},
         3, L"", 0, {}, temp, L"E:\\dravick\\"},
        {"none with 1 GiB: strictly the most free",
         {p(0, L"C:", 0, 0), p(1, L"D:", 0, 100), p(2, L"E:", 0, 300), p(3, L"F:", 0, 300)},
         3, L"", 0, {}, temp, L"E:\\dravick\\"},
        {"the chosen drive is the temporary folder's",
         {p(0, L"C:", 0, 5 * GiB), p(1, L"D:", 0, 5 * GiB)}, 3, L"", 1, {}, temp, temp + L"dravick\\"},
        {"drives without a letter are never chosen",
         {p(0, L"C:", 0, 0), p(1, L"无盘符分区1:", 0, 9 * GiB), p(2, L"d:", 0, 9 * GiB)}, 3, L"", 1, {}, temp,
         temp + L"dravick\\"},
        {"all without free space, the temporary folder on another drive",
         {p(0, L"C:", 0, 0), p(1, L"D:", 0, 0)}, 3, L"", 1, {}, temp, temp + L"dravick\\"},
        {"only the scanned drive has a letter, the temporary folder elsewhere",
         {p(0, L"C:", 0, 5 * GiB), p(1, L"无盘符分区1:", 0, 0)}, 3, L"", 0, {}, L"Z:\\tmp\\", L"Z:\\tmp\\dravick\\"},
        {"only the scanned drive has a letter and holds the temporary folder",
         {p(0, L"C:", 0, 5 * GiB), p(1, L"无盘符分区1:", 0, 0)}, 3, L"", 0, {}, temp, L""},
        {"all without free space, the scanned drive holds the temporary folder",
         {p(0, L"C:", 0, 0), p(1, L"D:", 0, 0)}, 3, L"", 0, {}, temp, L""},
        {"desktop: the drive of the path in any case is skipped",
         {p(0, L"C:", 0, 9 * GiB), p(1, L"D:", 0, 2 * GiB)}, 0, L"c:\\users\\me\\Desktop", -1, {}, temp,
         L"D:\\dravick\\"},
        {"folder on the temporary folder's drive, nothing else",
         {p(0, L"C:", 0, 9 * GiB)}, 2, L"c:\\work", -1, {}, temp, L""},
        {"recycle bins: every chosen drive is skipped",
         {p(0, L"C:", 0, 9 * GiB), p(1, L"D:", 0, 9 * GiB), p(2, L"E:", 0, 10)}, 1, L"", -1, {0, 1}, temp,
         L"E:\\dravick\\"},
        {"recycle bins of the temporary folder's drive only",
         {p(0, L"C:", 0, 9 * GiB)}, 1, L"", -1, {0}, temp, L""},
        {"no partition list", {}, 3, L"", 0, {}, temp, temp + L"dravick\\"},
        {"a refused drive is passed over like a scanned one",
         {p(0, L"C:", 0, 0), p(1, L"D:", 0, 9 * GiB), p(2, L"E:", 0, 2 * GiB)}, 3, L"", 0, {}, temp, L"E:\\dravick\\",
         L"D"},
        {"every other drive refused: the temporary folder",
         {p(0, L"C:", 0, 9 * GiB), p(1, L"D:", 0, 9 * GiB)}, 3, L"", 1, {}, L"Z:\\tmp\\", L"Z:\\tmp\\dravick\\", L"C"},
        {"the temporary folder's drive refused too: none",
         {p(0, L"C:", 0, 9 * GiB), p(1, L"D:", 0, 9 * GiB)}, 3, L"", 1, {}, temp, L"", L"C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChoosePreviewTempFolder(c.partitions.data(), int(c.partitions.size()), c.target, c.scan_path, c.index,
                                          c.recycle, c.temp, c.refused),
                  c.folder)
            << c.what;
    }
}

// Drive L: of the test prefix is a FAT32 volume (its device a FAT32 image):
// it keeps no access lists, so copies of deleted files made there would be
// every account's to read. It is passed over for the next place, before
// anything is made on it; and a folder on it is never held.
TEST(ScanControl, ThumbnailsGoOnlyToAVolumeThatKeepsAccessLists) {
    const std::wstring temp = scratch_dir("scan_thumbnail_acl") + L"\\";
    const std::wstring fat_place = L"L:\\dravick\\";
    struct Case {
        const char* what;
        std::vector<partion_info> partitions;
        std::wstring under;  // where the folder is made; empty: none
    };
    const Case cases[] = {
        {"the FAT drive first, then the temporary folder",
         {MakePartition(0, L"E:", 100 * GiB, 50 * GiB), MakePartition(1, L"L:", GiB, GiB)}, temp + L"dravick\\"},
        {"the FAT drive first, then C:",
         {MakePartition(0, L"E:", 100 * GiB, 50 * GiB), MakePartition(1, L"L:", GiB, GiB),
          MakePartition(2, L"C:", 100 * GiB, 50 * GiB)},
         L"C:\\dravick\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder =
            MakePreviewTempFolder(c.partitions.data(), int(c.partitions.size()), 3, L"", 0, {}, temp);
        ASSERT_GT(folder.size(), c.under.size());
        EXPECT_EQ(folder.compare(0, c.under.size(), c.under), 0) << std::string(folder.begin(), folder.end());
        EXPECT_EQ(GetFileAttributesW(fat_place.c_str()), INVALID_FILE_ATTRIBUTES);
        CloseThumbnailFolder();
    }
    // The FAT drive alone, the temporary folder on it: none at all.
    const std::vector<partion_info> fat_only = {MakePartition(0, L"E:", 100 * GiB, 50 * GiB),
                                                MakePartition(1, L"L:", GiB, GiB)};
    EXPECT_EQ(MakePreviewTempFolder(fat_only.data(), 2, 3, L"", 0, {}, L"L:\\temp\\"), L"");
    // Asked to hold a folder there, the thumbnail folder refuses it.
    EXPECT_EQ(MakeThumbnailFolder(fat_place), L"");
    RemoveDirectoryW(fat_place.c_str());
}

TEST(ScanControl, ScannedDriveOfAFolderOnAnUnlistedDrive) {
    // The usage event falls back to the first partition, but the drive kept
    // for the destination check is the folder's own.
    ScanPage scan;
    g_scan_target = 0;
    scan.frame().ReportScanStart(L"q:\\folder");
    EXPECT_STREQ(g_scanned_drive, L"Q:");
    scan.frame().ReportScanStart(L"d:\\x");
    EXPECT_STREQ(g_scanned_drive, L"D:");
}

// A removed device found by the timer while a dialog holds the window is
// asked about once the window is free: a box opened inside that dialog's
// loop would run under it, and the window be usable when the box closes.
TEST(ScanControl, RemovedDeviceIsAskedAboutOnceNoDialogHoldsTheWindow) {
    ScriptedEngine engine;
    engine.script().partitions = {MakePartition(0, L"C:", 100 * GiB, 50 * GiB)};
    SetUpSkins();
    CMainFrame::RegisterSkinControls();
    g_window_restored = 1;
    g_disk_page_shown = 1;
    CMainFrame frame(L"mainframe.xml");
    ASSERT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
    HWND hwnd = frame.GetHWND();
    engine.script().progress = {213};
    auto stop_box = [] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"停止"); };
    auto reconnect_box = [] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"); };
    int asked = 0, asked_under_the_dialog = 0;
    UiScript reconnect;
    for (int i = 0; i < 2; ++i)
        reconnect.Then([&] { return reconnect_box() != nullptr; },
                       [&] {
                           ++asked;
                           if (stop_box()) ++asked_under_the_dialog;
                           UiDriver::Click(reconnect_box(), L"Btn_cancle");  // "取消": stop
                       });
    reconnect.Start();
    UiScript dialog;
    dialog.Then([&] { return stop_box() != nullptr; },
                [&] {
                    frame.OnScanTimer();  // a tick of timer 1 while the box holds the window
                    UiDriver::Click(stop_box(), L"Btn_ok");  // "取消"
                });
    dialog.Start();
    AskStopScan(hwnd);
    ASSERT_TRUE(dialog.Finished());
    EXPECT_EQ(asked, 0);
    frame.OnScanTimer();  // the next tick, the window free
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_under_the_dialog, 0);
    EXPECT_EQ(engine.Count("stop_scan"), 1);

    DestroyWindow(hwnd);
    g_scanning = false;
    g_partitions = nullptr;
    g_partition_count = 0;
    g_tiles.clear();
    g_tile_partition.clear();
}

// Quitting stops a paused scan too, and the thumbnail worker: nothing writes
// into the folder or the model after it. The copy the engine still writes
// is not waited for (the engine cannot stop it); it and its folder go once
// it ends, at the latest while the program ends.
TEST(ScanControl, QuitStopsAPausedScanAndTheThumbnailWorker) {
    ScanPage scan;
    scan.Start();
    scan.frame().PauseScan();
    StopThumbnailWorker();  // the one the scan started, on a folder of its own choice
    CloseThumbnailFolder();

    OneSlotEngine slot;
    const std::wstring folder = MakeThumbnailFolder(scratch_dir("quit_thumbnails") + L"\\dravick\\");
    ASSERT_FALSE(folder.empty());
    g_thumbnail_folder = folder;
    StartThumbnailWorker();
    FoundFile picture{};
    picture.id = 7;
    picture.name = const_cast<wchar_t*>(L"lost.gif");
    picture.folder_path = L"C:\\lost\\";
    picture.extension = L"gif";
    picture.state = 1;
    QueueThumbnail(&picture);
    ASSERT_EQ(WaitForSingleObject(slot.Started(), 10000), WAIT_OBJECT_0);

    UiScript script;
    AnswerBox(script, L"退出", L"Btn_cancle", [&] { slot.LetCopiesEnd(); });  // "确定"
    script.Start();
    scan.frame().QuitByUser();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
    std::wstring shown;
    EXPECT_FALSE(FindThumbnail(&picture, shown));
    EXPECT_TRUE(g_thumbnail_folder.empty());

    FinishThumbnailFolders(15000);
    EXPECT_FALSE(slot.Copying());
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the thumbnail folder is left";
}

namespace {

// The main window itself, scanning partition C: of a scripted engine whose
// stop waits for the test.
struct WindowScan {
    ScriptedEngine engine;
    CMainFrame frame{L"mainframe.xml"};
    HWND hwnd = nullptr;
    HANDLE stop_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    explicit WindowScan(std::vector<partion_info> partitions = {MakePartition(0, L"C:", 100 * GiB, 50 * GiB),
                                                                MakePartition(1, L"D:", 100 * GiB, 50 * GiB)}) {
        engine.script().partitions = std::move(partitions);
        SetUpSkins();
        CMainFrame::RegisterSkinControls();
        g_window_restored = 1;
        g_disk_page_shown = 1;
        EXPECT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
        hwnd = frame.GetHWND();
        g_partitions = engine.script().partitions.data();
        g_partition_count = int(engine.script().partitions.size());
        frame.BuildDiskList();
        frame.SelectDiskTile(3);
        frame.StartScan();
        engine.script().stop_gate = stop_gate;
    }
    ~WindowScan() {
        SetEvent(stop_gate);
        StopThumbnailWorker();
        CloseThumbnailFolder();
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        CloseHandle(stop_gate);
        g_scanning = false;
        g_disk_page_shown = 1;
        g_partitions = nullptr;
        g_partition_count = 0;
        g_tiles.clear();
        g_tile_partition.clear();
        g_scan_target = -1;
    }
    bool Stopping() { return UiDriver::Text(hwnd, L"lbl_scan_dscb") == L"正在停止扫描..."; }
    // Posts the system close, as the taskbar does, a plain close, as a task
    // manager's end task and taskkill do, Alt+F4 as typed into the window
    // that kept the focus, and a click on the tile view's button.
    void PostCloses() {
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, LPARAM(1 | (1 << 29)));
        RECT rc = UiDriver::Find(hwnd, L"Btn_preview")->GetPos();
        LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
    }
};

HWND QuitBox() { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"); }

// Answers the next quit boxes with the button, counting them.
void AnswerQuitBoxes(UiScript& script, int times, const wchar_t* button, int& asked) {
    for (int i = 0; i < times; ++i)
        script.Then([] { return QuitBox() != nullptr; },
                    [button, &asked] {
                        ++asked;
                        UiDriver::Click(QuitBox(), button);
                    });
}

void PumpAll() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Handles this thread's messages until done holds, for at most 30 seconds;
// false when it did not. A running scan's timer keeps the queue from ever
// running dry.
bool PumpUntil(const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + 30000;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }
    return true;
}

}  // namespace

// Closes met while the window waits for the engine's stop run no quit inside
// the wait (whose stop it would repeat and whose window it would end): the
// typed one is dropped with the rest of the input the disabled window gets,
// the system's is asked once the wait has ended, and once only.
TEST(ScanControl, ACloseDuringAStopIsAskedOnceTheStopHasEnded) {
    WindowScan scan;
    int asked_while_stopping = 0, asked_after = 0;
    UiScript answers;
    for (int i = 0; i < 3; ++i)
        answers.Then([] { return QuitBox() != nullptr; },
                     [&] {
                         ++(scan.Stopping() ? asked_while_stopping : asked_after);
                         UiDriver::Click(QuitBox(), L"Btn_ok");  // "取消"
                     });
    answers.Start();
    UiScript stop;
    AnswerBox(stop, L"停止", L"Btn_cancle");  // "确定"
    stop.Then([&] { return scan.Stopping(); }, [&] { scan.PostCloses(); })
        .Then([] { return true; }, [&] { SetEvent(scan.stop_gate); });  // the closes were taken before this tick
    stop.Start();
    scan.frame.ConfirmStopScan();
    ASSERT_FALSE(stop.GaveUp());
    EXPECT_EQ(asked_while_stopping, 0);
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
    EXPECT_EQ(g_list_mode, 1);  // the click went nowhere
    ASSERT_TRUE(IsWindow(scan.hwnd));
    EXPECT_TRUE(IsWindowEnabled(scan.hwnd));
    EXPECT_TRUE(UiDriver::Visible(scan.hwnd, L"hor_scan_complete"));

    PumpAll();
    EXPECT_EQ(asked_after, 1);
    PumpAll();
    EXPECT_EQ(asked_after, 1);
    EXPECT_TRUE(IsWindow(scan.hwnd));
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
}

// Closes met while the quit itself waits for the engine are that quit: no
// second box, one stop, and the window ends once the first quit has run.
TEST(ScanControl, ACloseDuringTheQuitIsTheSameQuit) {
    WindowScan scan;
    int asked = 0;
    UiScript answers;
    AnswerQuitBoxes(answers, 1, L"Btn_cancle", asked);  // "确定"
    AnswerQuitBoxes(answers, 2, L"Btn_ok", asked);      // "取消"
    answers.Start();
    UiScript stop;
    stop.Then([&] { return scan.Stopping(); }, [&] { scan.PostCloses(); })
        .Then([] { return true; }, [&] { SetEvent(scan.stop_gate); });
    stop.Start();
    PostMessageW(scan.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(scan.frame.RunModalLoop(), 2u);
    EXPECT_FALSE(stop.GaveUp());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
    EXPECT_FALSE(IsWindow(scan.hwnd));
}

// A logoff or shutdown while a scan runs: the session hears why it should
// wait, unless it cannot; a session that goes on changes nothing. Ended all
// the same, the scan stops, the thumbnails of deleted pictures go with their
// folder and the window ends, with no question asked.
TEST(ScanControl, TheSessionWaitsForAScanAndItsEndLeavesNoCopy) {
    const std::wstring temp = scratch_dir("session_end_thumbnails") + L"\\";
    TempAt temp_at(temp);
    SetThumbnailRecovery({&WriteThumbnailCopy, &CopyDone});
    RecordedSessionBlock block;
    {
        WindowScan scan({MakePartition(0, L"E:", 100 * GiB, 50 * GiB)});
        const std::wstring folder = g_thumbnail_folder;
        ASSERT_EQ(folder.compare(0, temp.size() + 8, temp + L"dravick\\"), 0);
        QueuedPicture picture(L"E:\\");
        ASSERT_EQ(picture.shown, folder + L"3_src.gif");

        struct Query {
            const char* what;
            LPARAM flags;
            LRESULT answer;
            bool reason;
        };
        for (const Query& q : {Query{"a logoff", ENDSESSION_LOGOFF, FALSE, true},
                               Query{"a shutdown", 0, FALSE, true},
                               Query{"an end that cannot wait", ENDSESSION_CRITICAL, TRUE, false},
                               Query{"an installer closing the program", ENDSESSION_CLOSEAPP, FALSE, true}}) {
            SCOPED_TRACE(q.what);
            EXPECT_EQ(SendMessageW(scan.hwnd, WM_QUERYENDSESSION, 0, q.flags), q.answer);
            EXPECT_EQ(!RecordedSessionBlock::Reason().empty(), q.reason);
            if (q.reason) EXPECT_EQ(RecordedSessionBlock::Window(), scan.hwnd);
        }
        EXPECT_NE(RecordedSessionBlock::Reason().find(L"扫描"), std::wstring::npos);
        // The user lets the session wait: nothing ends.
        EXPECT_EQ(SendMessageW(scan.hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
        EXPECT_TRUE(RecordedSessionBlock::Reason().empty());
        EXPECT_TRUE(IsWindow(scan.hwnd));
        EXPECT_TRUE(g_scanning);
        EXPECT_EQ(scan.engine.Count("stop_scan"), 0);
        EXPECT_EQ(GetFileAttributesW(picture.shown.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

        // The session ends all the same.
        EXPECT_EQ(SendMessageW(scan.hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
        int asked = 0;
        UiScript answers;
        AnswerQuitBoxes(answers, 1, L"Btn_ok", asked);  // "取消"
        answers.Start();
        UiScript stop;
        stop.Then([&] { return scan.Stopping(); }, [&] { SetEvent(scan.stop_gate); });
        stop.Start();
        EXPECT_EQ(SendMessageW(scan.hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
        EXPECT_TRUE(stop.Finished());
        EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
        EXPECT_FALSE(g_scanning);
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(RecordedSessionBlock::Reason().empty());
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(scan.hwnd); }));
        EXPECT_EQ(asked, 0);
    }
    SetThumbnailRecovery({});
}

// A paused scan is not over: its results are lost at a logoff as a running
// scan's are, so the session is asked to wait for it too, through every
// pause and resume of the scan page's buttons, until the scan is stopped.
TEST(ScanControl, APausedScanHoldsTheSessionToo) {
    RecordedSessionBlock block;
    WindowScan scan;
    SetEvent(scan.stop_gate);
    struct Step {
        const char* what;
        std::function<void()> act;
        LRESULT answer;
    };
    UiScript stop_box;
    const Step steps[] = {
        {"running", [] {}, FALSE},
        {"paused", [&] { EXPECT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_play")); }, FALSE},
        {"resumed", [&] { EXPECT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_suspend")); }, FALSE},
        {"paused again", [&] { EXPECT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_play")); }, FALSE},
        {"stopped while paused",
         [&] {
             AnswerBox(stop_box, L"停止", L"Btn_cancle");  // "确定"
             stop_box.Start();
             EXPECT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_stop"));
         },
         TRUE},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(SendMessageW(scan.hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), step.answer);
        if (step.answer == FALSE) {
            EXPECT_NE(RecordedSessionBlock::Reason().find(L"扫描"), std::wstring::npos);
        } else {
            EXPECT_TRUE(RecordedSessionBlock::Reason().empty());
        }
        SendMessageW(scan.hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    }
    EXPECT_TRUE(stop_box.Finished());
    EXPECT_EQ(scan.engine.Count("stop_scan"), 1);
}

namespace {

// A copy for a tile that writes on until it is stopped: each progress read
// writes through the copy's own handle, and fails as the engine's write does
// (108) once another handle has locked the target (Wine enforces locks only
// against locks, so the write is tried as one).
struct LockableCopy {
    static inline std::atomic<int> starts{0};
    static inline std::atomic<uint64_t> started_id{0};
    static inline std::wstring path;  // written before starts counts the start
    static inline HANDLE handle = INVALID_HANDLE_VALUE;
    static inline std::atomic<bool> cut{false};
    static int Start(uint64_t id, const wchar_t* target) {
        path = target;
        handle = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) NoteEngineTarget(handle, target);
        started_id = id;
        ++starts;
        return handle == INVALID_HANDLE_VALUE ? -1 : 0;
    }
    static int Progress(uint32_t* progress) {
        OVERLAPPED at{};
        if (handle != INVALID_HANDLE_VALUE && !LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
            cut = true;
        } else if (handle != INVALID_HANDLE_VALUE) {
            UnlockFileEx(handle, 0, 1, 0, &at);
        }
        *progress = cut ? 108 : 50;
        return cut ? -1 : 0;
    }
};

}  // namespace

// The tile view has deleted pictures copied for their tiles: none larger than
// a preview copies (the engine is never asked for it), and a copy still made
// when the user leaves the tile view is stopped as a cancel stops a
// recovery's copy and deleted, instead of running on behind the list.
TEST(ScanControl, LeavingTheTileViewStopsTheCopyMadeForATile) {
    const std::wstring temp = scratch_dir("tile_copy_thumbnails") + L"\\";
    TempAt temp_at(temp);
    SetThumbnailRecovery({&LockableCopy::Start, &LockableCopy::Progress});
    {
        WindowScan scan({MakePartition(0, L"E:", 100 * GiB, 50 * GiB)});
        ASSERT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_preview"));
        FoundFile pictures[2]{};
        const wchar_t* names[] = {L"huge.jpg", L"vacation.jpg"};
        const uint64_t sizes[] = {kSideCopySizeLimit + 1, kSideCopySizeLimit};
        for (int i = 0; i < 2; ++i) {
            pictures[i].id = 4 + i;
            pictures[i].name = const_cast<wchar_t*>(names[i]);
            pictures[i].folder_path = L"E:\\";
            pictures[i].extension = L"jpg";
            pictures[i].state = 1;
            pictures[i].size = sizes[i];
            QueueThumbnail(&pictures[i]);
        }
        EXPECT_TRUE(PumpUntil([] { return LockableCopy::starts > 0 && PendingThumbnailCount() == 0; }));
        EXPECT_EQ(LockableCopy::starts, 1);
        EXPECT_EQ(LockableCopy::started_id, 5u);
        ASSERT_NE(GetFileAttributesW(LockableCopy::path.c_str()), INVALID_FILE_ATTRIBUTES);

        ASSERT_TRUE(UiDriver::Click(scan.hwnd, L"Btn_listview"));
        EXPECT_TRUE(PumpUntil([] {
            return LockableCopy::cut && GetFileAttributesW(LockableCopy::path.c_str()) == INVALID_FILE_ATTRIBUTES;
        })) << "the copy ran on, or its part stayed";
    }
    SetThumbnailRecovery({});
}
