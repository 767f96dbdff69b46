// The disk page: tiles from the partition list (scripted, and from delver.dll
// reading disk images), their selection, and the wait dialog.
#include <gtest/gtest.h>

#include <atomic>

#include "app/browser/thumbnails.h"
#include "app/mainwindow/disk_page.h"
#include "scan_test_support.h"
#include "ui/ui_driver.h"

using ui::UiDriver;
using ui::UiScript;

namespace {

constexpr uint64_t GiB = 1ull << 30;

struct DiskPage {
    PageFrame page;
    ScriptedEngine engine;
    explicit DiskPage(std::vector<partion_info> partitions) {
        engine.script().partitions = std::move(partitions);
        g_partitions = engine.script().partitions.data();
        g_partition_count = int(engine.script().partitions.size());
    }
    ~DiskPage() {
        g_partitions = nullptr;
        g_partition_count = 0;
        g_tiles.clear();
        g_tile_partition.clear();
        g_scan_target = -1;
    }
    CMainFrame& frame() { return page.frame(); }
    ui::CContainerUI* List(const wchar_t* name) {
        return static_cast<ui::CContainerUI*>(page.Find(name)->GetInterface(L"Container"));
    }
    ui::CControlUI* TilePart(int key, const wchar_t* name) {
        ui::CControlUI* background = g_tiles.at(key).background;
        return page.pm().FindSubControlByName(background->GetParent(), name);
    }
};

}  // namespace

TEST(DiskPage, FourInternalPartitionsInRowsOfThree) {
    DiskPage disks({MakePartition(0, L"C:", 100 * GiB, 40 * GiB), MakePartition(1, L"D:", 50 * GiB, 50 * GiB),
                    MakePartition(2, L"E:", 10 * GiB, 0), MakePartition(3, L"F:", 0, 0)});
    disks.page.Find(L"lbl_u_disk_totao_num")->SetText(L"外接盘分区（7）");
    disks.frame().BuildDiskList();
    ui::CContainerUI* list = disks.List(L"hor_layout_disk_list");
    EXPECT_EQ(list->GetFixedHeight(), 260);
    ASSERT_EQ(list->GetCount(), 4);
    const SIZE positions[] = {{80, 0}, {380, 0}, {680, 0}, {80, 100}};
    for (int k = 0; k < 4; ++k) {
        SIZE xy = list->GetItemAt(k)->GetFixedXY();
        EXPECT_EQ(xy.cx, positions[k].cx) << k;
        EXPECT_EQ(xy.cy, positions[k].cy) << k;
    }
    EXPECT_EQ(disks.page.Text(L"lbl_disk_totao_num"), L"硬盘分区（4）");
    // No external drive: the list is hidden and its count keeps its last text.
    EXPECT_FALSE(disks.page.Visible(L"hor_udisk"));
    EXPECT_EQ(disks.page.Text(L"lbl_u_disk_totao_num"), L"外接盘分区（7）");
    EXPECT_EQ(disks.List(L"hor_layout_u_disk_list")->GetCount(), 0);

    // Keys: the three fixed tiles, then the partitions in name order.
    EXPECT_EQ(g_tiles.size(), 7u);
    EXPECT_EQ(g_tile_partition, (std::map<int, unsigned>{{3, 0}, {4, 1}, {5, 2}, {6, 3}}));
    EXPECT_EQ(disks.TilePart(3, L"diskname")->GetText(), L"本地磁盘(C:)");
    EXPECT_EQ(disks.TilePart(3, L"lbl_disk_dsc")->GetText(), L"40.0GB可用,共100.0GB");
    EXPECT_EQ(disks.TilePart(3, L"btn_chk_disk_dym")->GetTag(), 3u);
    EXPECT_EQ(disks.TilePart(3, L"chk_disk")->GetTag(), 3u);
    for (int key = 0; key < 3; ++key) EXPECT_EQ(g_tiles.at(key).background->GetTag(), UINT_PTR(key));

    // Used bars: 60 %, empty, full, and a partition without a size.
    struct Bar {
        int key, width;
        bool shown;
    };
    for (Bar bar : {Bar{3, 108, true}, Bar{4, 0, false}, Bar{5, 180, true}, Bar{6, 0, false}}) {
        ui::CControlUI* progress = disks.TilePart(bar.key, L"disk_progress");
        EXPECT_EQ(progress->GetFixedWidth(), bar.width) << bar.key;
        EXPECT_EQ(progress->IsVisible(), bar.shown) << bar.key;
    }
}

TEST(DiskPage, UsedFractionOfOddSizes) {
    EXPECT_FLOAT_EQ(UsedFraction(100, 25), 0.75f);
    EXPECT_FLOAT_EQ(UsedFraction(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(UsedFraction(0, 5), 0.0f);
    EXPECT_FLOAT_EQ(UsedFraction(100, 200), 0.0f);
    EXPECT_FLOAT_EQ(UsedFraction(100, 0), 1.0f);
}

TEST(DiskPage, TilesInNameOrderExternalInArrayOrder) {
    DiskPage disks({MakePartition(0, L"E:", GiB, 0), MakePartition(1, L"无盘符分区2:", GiB, 0),
                    MakePartition(2, L"C:", GiB, 0), MakePartition(3, L"", GiB, 0),
                    MakePartition(4, L"H:", GiB, 0, 1), MakePartition(5, L"G:", GiB, 0, 1),
                    MakePartition(6, L"C:", GiB, 0), MakePartition(7, L"", GiB, 0, 1)});
    disks.frame().BuildDiskList();
    // A later entry of the same name replaces the earlier one; nameless entries get no tile.
    EXPECT_EQ(g_tile_partition, (std::map<int, unsigned>{{3, 6}, {4, 0}, {5, 1}, {6, 4}, {7, 5}}));
    EXPECT_TRUE(disks.page.Visible(L"hor_udisk"));
    EXPECT_EQ(disks.page.Text(L"lbl_u_disk_totao_num"), L"外接盘分区（2）");
    ui::CContainerUI* external = disks.List(L"hor_layout_u_disk_list");
    ASSERT_EQ(external->GetCount(), 2);
    EXPECT_EQ(external->GetFixedHeight(), 130);
    EXPECT_EQ(external->GetItemAt(1)->GetFixedXY().cx, 380);
    EXPECT_EQ(disks.TilePart(6, L"diskname")->GetText(), L"本地磁盘(H:)");
}

// Partitions without a letter are named by their number: they follow the
// lettered ones in number order, 10 after 9 and not before 2.
TEST(DiskPage, UnletteredPartitionsInNumberOrder) {
    DiskPage disks({MakePartition(0, L"无盘符分区10:", GiB, 0), MakePartition(1, L"无盘符分区2:", GiB, 0),
                    MakePartition(2, L"无盘符分区11:", GiB, 0), MakePartition(3, L"D:", GiB, 0),
                    MakePartition(4, L"无盘符分区1:", GiB, 0), MakePartition(5, L"C:", GiB, 0),
                    MakePartition(6, L"无盘符分区9:", GiB, 0)});
    disks.frame().BuildDiskList();
    std::vector<std::wstring> names;
    for (int key = 3; key < 3 + 7; ++key) names.push_back(disks.TilePart(key, L"diskname")->GetText());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"本地磁盘(C:)", L"本地磁盘(D:)", L"本地磁盘(无盘符分区1:)",
                                                L"本地磁盘(无盘符分区2:)", L"本地磁盘(无盘符分区9:)",
                                                L"本地磁盘(无盘符分区10:)", L"本地磁盘(无盘符分区11:)"}));
}

TEST(DiskPage, SelectingATileUnselectsTheOthers) {
    DiskPage disks({MakePartition(0, L"C:", GiB, 0), MakePartition(1, L"D:", GiB, 0)});
    disks.frame().BuildDiskList();
    disks.frame().SelectDiskTile(4);
    EXPECT_EQ(g_scan_target, 4);
    EXPECT_TRUE(g_tiles.at(4).check_box->GetCheck());
    EXPECT_EQ(g_tiles.at(4).background->GetAttribute(L"bkcolor"), L"0x081111AA");
    EXPECT_EQ(g_tiles.at(4).picture->GetAttribute(L"normalimage"), L"skin/hardDiskPartitionsel.png");
    EXPECT_TRUE(disks.page.Enabled(L"btn_main_tool_next"));
    EXPECT_EQ(disks.page.Attr(L"btn_main_tool_next", L"bkcolor"), L"0xFF487CE4");

    disks.frame().SelectDiskTile(1);
    EXPECT_EQ(g_scan_target, 1);
    EXPECT_TRUE(g_tiles.at(1).check_box->GetCheck());
    EXPECT_EQ(g_tiles.at(1).background->GetAttribute(L"bkcolor"), L"0x081111AA");
    EXPECT_FALSE(g_tiles.at(4).check_box->GetCheck());
    EXPECT_EQ(g_tiles.at(4).background->GetAttribute(L"bkcolor"), L"0x001111AA");
    EXPECT_EQ(g_tiles.at(4).picture->GetAttribute(L"normalimage"), L"skin/hardDiskPartition.png");

    // A key no tile has keeps the target.
    disks.frame().SelectDiskTile(99);
    EXPECT_EQ(g_scan_target, 1);
}

TEST(DiskPage, ClickOnAFixedTileCheckBoxLeavesItChecked) {
    // The click reaches the handler before the box changes its state; the
    // box must end up as the selection says.
    DiskPage disks({MakePartition(0, L"C:", GiB, 0)});
    disks.frame().BuildDiskList();
    struct Forward : ui::INotifyUI {
        CMainFrame* frame;
        void Notify(ui::TNotifyUI& msg) override {
            if (msg.sType == L"click") frame->SelectDiskTile(int(msg.pSender->GetTag()));
        }
    } forward;
    forward.frame = &disks.frame();
    disks.page.pm().AddNotifier(&forward);
    for (int key : {0, 3, 2}) {
        g_tiles.at(key).check_box->Activate();
        for (const auto& [k, tile] : g_tiles) EXPECT_EQ(tile.check_box->GetCheck(), k == key) << key << " " << k;
    }
    disks.page.pm().RemoveNotifier(&forward);
}

TEST(DiskPage, RefreshThroughTheWaitDialog) {
    struct Case {
        const char* what;
        int fetch_result;
        int unknown_status;
        std::vector<unsigned char> unknown_data;
        size_t partition_tiles;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a list", -2, 0, {}, 2, {"AllDiskInfo"}},
        {"a failed fetch keeps the fixed tiles only", -1, 0, {}, 0, {}},
        {"discovery problems are posted after the list", -2, 9, {0x0A, 0xFF}, 2,
         {"AllDiskInfo", "UnkonwDiskPartionType", "UnkonwDiskPartionData"}},
    };
    EventSink sink("disk_refresh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskPage disks({MakePartition(0, L"C:", GiB, 0), MakePartition(1, L"G:", GiB, 0, 1)});
        disks.engine.script().fetch_result = c.fetch_result;
        disks.engine.script().unknown_status = c.unknown_status;
        disks.engine.script().unknown_data = c.unknown_data;
        StandInMainWindow main(&disks.frame());
        disks.frame().BuildDiskList();
        ASSERT_EQ(g_tiles.size(), 5u);
        disks.frame().RefreshDisks();  // returns when the fetch has ended
        EXPECT_EQ(disks.engine.Count("fetch_all_partion_info"), 1);
        EXPECT_EQ(UiDriver::FindThreadWindow(L"关于", L"刷新"), nullptr);
        EXPECT_EQ(g_tiles.size(), 3 + c.partition_tiles);
        EXPECT_EQ(g_tile_partition.size(), c.partition_tiles);
        EXPECT_TRUE(disks.page.Enabled(L"btn_flush_disk"));
        EXPECT_TRUE(disks.page.Enabled(L"btn_flush_disk2"));
        std::vector<SentEvent> events = sink.Events();
        std::vector<std::string> classes;
        for (const SentEvent& e : events) classes.push_back(e.event_class);
        EXPECT_EQ(classes, c.events);
        for (const SentEvent& e : events) {
            if (e.event_class == "AllDiskInfo") {
                EXPECT_EQ(e.action, "check_all_disk");
                EXPECT_NE(e.data.find("\"disk\":\t\"u_disk\""), std::string::npos) << e.data;
            } else if (e.event_class == "UnkonwDiskPartionType") {
                EXPECT_EQ(e.data, "{\n\t\"file_sys\":\t\"9\"\n}");
            } else if (e.event_class == "UnkonwDiskPartionData") {
                EXPECT_EQ(e.action, "get_unknow_disk_partion_data");
                EXPECT_EQ(e.data, "{\n\t\"unknow_filesys_data\":\t\"0AFF\"\n}");
            }
        }
    }
}

// The wait dialog can be closed while the fetch still runs. The fetch fills
// the partition list that a scan reads: a scan started meanwhile, from a
// fixed tile, waits until the list is complete, and a second refresh starts
// no fetch beside the running one.
TEST(DiskPage, AScanWaitsForARefreshWhoseWaitDialogWasClosed) {
    DiskPage disks({MakePartition(0, L"C:", GiB, 0), MakePartition(1, L"G:", GiB, 0, 1)});
    StandInMainWindow main(&disks.frame());
    disks.frame().BuildDiskList();
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    disks.engine.script().fetch_gate = gate;
    UiScript cancel;
    cancel.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; },
                [] { UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"刷新"), L"btncancel"); });
    cancel.Start();
    disks.frame().RefreshDisks();
    ASSERT_TRUE(cancel.Finished());
    bool second_wait = false;
    {
        UiScript guard;
        guard.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; },
                   [&] {
                       second_wait = true;
                       UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"刷新"), L"btncancel");
                   });
        guard.Start();
        disks.frame().RefreshDisks();  // the running fetch brings the list
    }
    EXPECT_FALSE(second_wait);

    // The scan start waits in the wait dialog, which says what for, and
    // the user may give the start up there.
    disks.frame().SelectDiskTile(0);  // the desktop
    std::wstring tip;
    UiScript give_up;
    give_up.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; },
                 [&] {
                     tip = UiDriver::Text(UiDriver::FindThreadWindow(L"关于", L"刷新"), L"lbl_flush_tip");
                     UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"刷新"), L"btncancel");
                 });
    give_up.Start();
    int ticks = 0;
    UiScript fallback;  // a start that shows no wait would wait for ever
    fallback.Then([&] { return give_up.Finished() || ++ticks > 100; }, [gate, &give_up] {
        if (!give_up.Finished()) SetEvent(gate);
    });
    fallback.Start();
    disks.frame().StartScan();
    EXPECT_TRUE(give_up.Finished());
    EXPECT_EQ(tip, L"正在获取磁盘信息，请稍候...");
    EXPECT_TRUE(disks.engine.script().calls.empty()) << "a scan started";  // the fetch is held still

    UiScript fetch_ends;
    fetch_ends.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; }, [gate] { SetEvent(gate); });
    fetch_ends.Start();
    disks.frame().StartScan();
    EXPECT_TRUE(fetch_ends.Finished());
    EXPECT_EQ(disks.engine.script().calls, (std::vector<std::string>{"fetch_all_partion_info", "start_scan_directory"}));
    EXPECT_EQ(g_partition_count, 2);
    EXPECT_EQ(g_tile_partition.size(), 2u);

    SetEvent(gate);
    disks.frame().WaitForDiskRefresh();
    StopThumbnailWorker();
    CloseHandle(gate);
    g_scanning = false;
    g_disk_page_shown = 1;
}

// The tiles are numbered afresh at every refresh, and the partition list a
// scan reads is the new one: a choice survives a refresh only for the same
// partition, under its new key; else it goes and Next with it.
TEST(DiskPage, ARefreshKeepsTheChoiceOnlyForTheSamePartition) {
    const partion_info C = MakePartition(0, L"C:", 100 * GiB, 50 * GiB), D = MakePartition(1, L"D:", 60 * GiB, 50 * GiB),
                       E = MakePartition(2, L"E:", 70 * GiB, 50 * GiB);
    auto at = [](partion_info p, unsigned index) {
        p.index = index;
        return p;
    };
    partion_info other_d = at(D, 1);
    other_d.total_bytes = 61 * GiB;
    // Two disks, each with a partition without a letter, of one size and file
    // system; the engine numbers such names by their place across the disks.
    auto unlettered = [](unsigned index, const wchar_t* name) {
        return MakePartition(index, name, 2 * GiB, 0, 0, FS_FAT16);
    };
    const partion_info a_first = unlettered(1, L"无盘符分区1:"), b_second = unlettered(2, L"无盘符分区2:"),
                       b_alone = unlettered(1, L"无盘符分区1:");
    struct Case {
        const char* what;
        std::wstring picked;  // the name of the partition picked, or "" for the desktop tile
        std::vector<partion_info> after;
        int target;  // the key chosen after the refresh
        std::vector<std::string> calls;  // of the scan that Next starts
        std::vector<partion_info> before = {};  // C:, D:, E: when empty
    };
    const Case cases[] = {
        {"disk A pulled: disk B's partition takes the picked one's name", L"无盘符分区1:", {at(C, 0), b_alone}, -1,
         {"fetch_all_partion_info"}, {at(C, 0), a_first, b_second}},
        {"a disk added in front takes the picked one's name", L"无盘符分区1:", {at(C, 0), a_first, b_second}, -1,
         {"fetch_all_partion_info"}, {at(C, 0), b_alone}},
        {"the partition before the picked one is gone", L"D:", {at(D, 0), at(E, 1)}, 3,
         {"fetch_all_partion_info", "start_scan_partion 0"}},
        {"the picked one is gone", L"D:", {at(C, 0), at(E, 1)}, -1, {"fetch_all_partion_info"}},
        {"another partition under the picked one's letter", L"D:", {at(C, 0), other_d, at(E, 2)}, -1,
         {"fetch_all_partion_info"}},
        {"one more before it", L"E:", {at(C, 0), MakePartition(1, L"D0:", GiB, 0), at(D, 2), at(E, 3)}, 6,
         {"fetch_all_partion_info", "start_scan_partion 3"}},
        {"a fixed tile keeps its key", L"", {at(D, 0)}, 0, {"fetch_all_partion_info", "start_scan_directory"}},
    };
    enum Way { kRefresh, kNextDuringTheFetch, kNextWithTheListUnbuilt };
    const char* const way_names[] = {"", ", Next during the fetch", ", Next before the list is built"};
    for (const Case& c : cases) {
        for (Way way : {kRefresh, kNextDuringTheFetch, kNextWithTheListUnbuilt}) {
            SCOPED_TRACE(std::string(c.what) + way_names[way]);
            DiskPage disks(c.before.empty() ? std::vector<partion_info>{C, D, E} : c.before);
            StandInMainWindow main(&disks.frame());
            disks.frame().BuildDiskList();
            int picked = 0;
            for (const auto& [key, index] : g_tile_partition)
                if (disks.TilePart(key, L"diskname")->GetText() == L"本地磁盘(" + c.picked + L")") picked = key;
            disks.frame().SelectDiskTile(picked);
            ASSERT_TRUE(disks.page.Enabled(L"btn_main_tool_next"));

            // The list the engine had stays readable until the fetch replaces it.
            std::vector<partion_info> before = disks.engine.script().partitions;
            g_partitions = before.data();
            disks.engine.script().partitions = c.after;
            HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (way == kNextDuringTheFetch) {
                // The wait dialog is closed at once; Next is pressed while the fetch runs.
                disks.engine.script().fetch_gate = gate;
                UiScript cancel;
                cancel.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; },
                            [] { UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"刷新"), L"btncancel"); });
                cancel.Start();
                disks.frame().RefreshDisks();
                ASSERT_TRUE(cancel.Finished());
            } else if (way == kNextWithTheListUnbuilt) {
                // The fetch has ended; its WM_DISKS_READY waits in the queue.
                CMainFrame::RefreshDisksThread(nullptr);
            } else {
                disks.frame().RefreshDisks();
                EXPECT_EQ(g_scan_target, c.target);
                EXPECT_EQ(disks.page.Enabled(L"btn_main_tool_next"), c.target != -1);
                for (const auto& [key, tile] : g_tiles)
                    EXPECT_EQ(tile.check_box->GetCheck(), key == c.target) << key;
            }
            UiScript fetch_ends;
            fetch_ends.Then([] { return true; }, [gate] { SetEvent(gate); });
            fetch_ends.Start();
            if (g_scan_target != -1 || way != kRefresh) disks.frame().StartScan();
            EXPECT_EQ(g_scan_target, c.target);
            EXPECT_EQ(disks.engine.script().calls, c.calls);

            SetEvent(gate);
            disks.frame().WaitForDiskRefresh();
            StopThumbnailWorker();
            CloseThumbnailFolder();
            CloseHandle(gate);
            g_scanning = false;
            g_disk_page_shown = 1;
        }
    }
}

TEST(DiskPage, BrowserWaitFetchesNothing) {
    DiskPage disks({MakePartition(0, L"C:", GiB, 0)});
    std::atomic<bool> done{false};
    bool shown = false;
    UiScript script;
    script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"刷新") != nullptr; },
                [&] {
                    shown = true;
                    done.store(true, std::memory_order_release);
                });
    script.Start();
    CFlushDlg wait(L"flush_dlg.xml", kFlushWaitBrowser, &done);
    ASSERT_NE(wait.Create(nullptr, L"刷新", 0, 0), nullptr);
    wait.CenterWindow();
    EXPECT_EQ(wait.ShowModal(), 1u);
    EXPECT_TRUE(shown);
    EXPECT_EQ(disks.engine.Count("fetch_all_partion_info"), 0);
}

TEST(DiskPage, PartitionsOfRealDiskImages) {
    // delver.dll reads disk.img (four FAT16 partitions, the first one lettered
    // C:) and the removable card.img (E:), as the test's environment names them.
    PageFrame page;
    StandInMainWindow main(&page.frame());
    page.frame().RefreshDisks();
    ASSERT_GT(g_partition_count, 0);
    // The engine also lists the unpartitioned stretches, with generated names.
    std::map<std::wstring, unsigned> named_internal;
    std::vector<unsigned> named_external;
    int fat16 = 0;
    for (int i = 0; i < g_partition_count; ++i) {
        const partion_info& p = g_partitions[i];
        if (!p.name[0]) continue;
        if (p.is_removable) named_external.push_back(p.index);
        else named_internal[p.name] = p.index;
        fat16 += p.file_sys_type == FS_FAT16;
    }
    EXPECT_EQ(fat16, 4);
    ASSERT_TRUE(named_internal.count(L"C:"));
    std::vector<unsigned> tiles;
    for (const auto& [key, index] : g_tile_partition) tiles.push_back(index);
    std::vector<unsigned> expected;
    for (const auto& [name, index] : named_internal) expected.push_back(index);
    expected.insert(expected.end(), named_external.begin(), named_external.end());
    EXPECT_EQ(tiles, expected);
    EXPECT_EQ(std::wstring(g_partitions[named_external.at(0)].name), L"E:");
    EXPECT_EQ(page.Text(L"lbl_disk_totao_num"), L"硬盘分区（" + std::to_wstring(named_internal.size()) + L"）");
    EXPECT_TRUE(page.Visible(L"hor_udisk"));
    EXPECT_EQ(page.Text(L"lbl_u_disk_totao_num"), L"外接盘分区（" + std::to_wstring(named_external.size()) + L"）");
    // C: is half used, as the manifest says.
    ui::CControlUI* c_tile = g_tiles.at(3).background->GetParent();
    EXPECT_EQ(page.pm().FindSubControlByName(c_tile, L"diskname")->GetText(), L"本地磁盘(C:)");
    EXPECT_EQ(page.pm().FindSubControlByName(c_tile, L"disk_progress")->GetFixedWidth(), 90);
    g_tiles.clear();
    g_tile_partition.clear();
}
