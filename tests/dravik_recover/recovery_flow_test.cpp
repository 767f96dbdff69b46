// The ways into a recovery and the usage events they post, as the report
// endpoint receives them: the recover button over the checked files, the
// preview program's Recover (WM_RECOVER_PREVIEWED to the main window) and the
// preview dialog's own recover button. Each goes through the destination
// dialog; OK runs the recovery against the scripted engine, 关闭 ends it.
#include <cjson/cJSON.h>

#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/preview_dlg.h"
#include "common/text_util.h"
#include "dravik_recover/recovery_fixture.h"
#include "dravik_scan/scan_test_support.h"

namespace {

using Counts = std::vector<std::pair<std::string, std::string>>;

// [{key: name, "frequency": n}, ...] read back as pairs, in their order.
Counts ReadCounts(const std::string& data, const char* key) {
    Counts out;
    cJSON* array = cJSON_Parse(data.c_str());
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        cJSON* name = cJSON_GetObjectItemCaseSensitive(item, key);
        cJSON* frequency = cJSON_GetObjectItemCaseSensitive(item, "frequency");
        out.emplace_back(cJSON_IsString(name) ? name->valuestring : "<missing>",
                         cJSON_IsString(frequency) ? frequency->valuestring : "<missing>");
    }
    cJSON_Delete(array);
    return out;
}

// The "disk_name" of a disk detail array's one object.
std::string DiskName(const std::string& data) {
    cJSON* array = cJSON_Parse(data.c_str());
    cJSON* name = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(array, 0), "disk_name");
    std::string out = cJSON_IsString(name) ? name->valuestring : "<missing>";
    cJSON_Delete(array);
    return out;
}

HWND PathDialog() { return UiDriver::FindThreadWindow(L"选择路径"); }

void Type(HWND dialog, const std::wstring& text) {
    static_cast<ui::CEditUI*>(UiDriver::Find(dialog, L"edit_set_path"))->SetText(text);
}

// Answers the destination dialog: OK on the folder (then the recovery runs
// to its end and is closed with "完成"), or 关闭.
void AnswerDestination(UiScript& script, const std::wstring& folder, bool ok) {
    script.Then([] { return PathDialog() != nullptr; },
                [folder, ok] {
                    Type(PathDialog(), folder);
                    UiDriver::Click(PathDialog(), ok ? L"Btn_ok" : L"Btnclose");
                });
    if (ok)
        script.Then([] { return Finished(); }, [] { UiDriver::Click(RecoveringDialog(), L"Btn_error_continue"); });
}

uint64_t FreeBytes(const std::wstring& folder) {
    ULARGE_INTEGER available{};
    GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr);
    return available.QuadPart;
}

struct ScanStateGuard {
    ~ScanStateGuard() {
        g_selected_files.clear();
        g_partitions = nullptr;
        g_partition_count = 0;
        g_tile_partition.clear();
        g_scan_target = -1;
        g_destination[0] = 0;
    }
};

}  // namespace

// The recover button: the disk detail of the scan (by its kind), the
// extensions and the engine states of the checked files in their maps'
// orders, then the destination for the files' total size.
TEST(RecoveryFlow, RecoverButtonPostsThreeEventsThenAsksForRoomForTheTotal) {
    Scripted scripted;
    EventSink sink("recover_flow_button");
    ScanStateGuard guard;
    partion_info partitions[] = {MakePartition(0, L"C:", 100ull << 30, 50ull << 30),
                                 MakePartition(5, L"D:", 200ull << 30, 20ull << 30)};
    g_partitions = partitions;
    g_partition_count = 2;
    g_tile_partition = {{3, 5}};
    const std::wstring out = FreshFolder("recover_flow_button_out");
    Records r;
    r.Add(1, L"C:\\pics\\", L"b.jpg", 3, 200);
    r.Add(2, L"C:\\pics\\", L"a.jpg", 1, 100);
    r.Add(3, L"C:\\pics\\", L"notes.txt", 1, 300);
    r.Add(4, L"C:\\pics\\", L"noext", 20, 400);
    g_selected_files = r.selection;
    CMainFrame frame{L""};

    const Counts extensions = {{"", "1"}, {"jpg", "2"}, {"txt", "1"}};
    const Counts states = {{"1", "2"}, {"3", "1"}, {"20", "1"}};
    struct Case {
        const char* name;
        int target;
        std::string action;  // of RecoverDiskInfo; empty: none posted
        std::string disk;    // its disk_name; empty: no data
        bool ok;
    } cases[] = {
        {"partition tile, OK", 3, "recover_partion", "D:", true},
        {"desktop, 关闭", 0, "recover_desktop", "C:", false},
        {"recycle bins, 关闭", 1, "recover_recycle", "", false},
        {"folder, 关闭", 2, "recover_director", "C:", false},
        {"partition tile not in the list, 关闭", 4, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_scan_target = c.target;
        scripted.engine.starts.clear();
        UiScript script;
        AnswerDestination(script, out, c.ok);
        script.Start();
        frame.RecoverSelection();
        EXPECT_FALSE(script.GaveUp());
        EXPECT_EQ(scripted.engine.starts.size(), c.ok ? 4u : 0u);

        std::vector<SentEvent> events = sink.Events();
        size_t at = 0;
        if (!c.action.empty()) {
            ASSERT_GE(events.size(), 1u);
            EXPECT_EQ(events[0].event_class, "RecoverDiskInfo");
            EXPECT_EQ(events[0].action, c.action);
            if (c.disk.empty()) EXPECT_EQ(events[0].data, "");
            else EXPECT_EQ(DiskName(events[0].data), c.disk);
            at = 1;
        }
        ASSERT_EQ(events.size(), at + 2);
        EXPECT_EQ(events[at].event_class, "RecoverType");
        EXPECT_EQ(events[at].action, "recover_ext_name");
        EXPECT_EQ(ReadCounts(events[at].data, "ext_name"), extensions);
        EXPECT_EQ(events[at + 1].event_class, "ScanType");
        EXPECT_EQ(events[at + 1].action, "recover_scan_type");
        EXPECT_EQ(ReadCounts(events[at + 1].data, "recover_scan_type"), states);
    }
    EXPECT_EQ(FilesBelow(out).size(), 4u);

    // The destination must hold the sum of the sizes, though it holds each file.
    Records large;
    const uint64_t free_bytes = FreeBytes(out);
    large.Add(1, L"C:\\pics\\", L"one.bin", 1, free_bytes / 10 * 6);
    large.Add(2, L"C:\\pics\\", L"two.bin", 1, free_bytes / 10 * 6);
    g_selected_files = large.selection;
    std::wstring error;
    UiScript script;
    script.Then([] { return PathDialog() != nullptr; },
                [&] {
                    Type(PathDialog(), out);
                    UiDriver::Click(PathDialog(), L"Btn_ok");
                    error = UiDriver::Text(PathDialog(), L"lbl_error_info");
                    UiDriver::Click(PathDialog(), L"Btnclose");
                });
    script.Start();
    frame.RecoverSelection();
    EXPECT_FALSE(script.GaveUp());
    EXPECT_EQ(error, L"选择的磁盘剩余空间不足");
    EXPECT_EQ(RecoveringDialog(), nullptr);
    EXPECT_EQ(sink.Events().size(), 2u);  // RecoverType and ScanType: the tile is still unknown

    // Nothing checked: nothing is asked or posted.
    g_selected_files.clear();
    frame.RecoverSelection();
    EXPECT_TRUE(sink.Events().empty());
}

namespace {

// The main window on the delivered skins and a selection of two files whose
// copies stand at 50 % until the engine lets them end; the session's block
// is recorded.
struct StuckRun {
    std::wstring out;
    Scripted scripted;
    RecordedSessionBlock block;
    CMainFrame frame{L"mainframe.xml"};
    HWND hwnd = nullptr;
    Records r;
    explicit StuckRun(const char* destination) : out(FreshFolder(destination)) {
        CMainFrame::RegisterSkinControls();
        g_window_restored = 1;
        g_disk_page_shown = 1;
        hwnd = frame.Create(nullptr, L"Dravik", 0x10CF0000, 0);
        SetDestination(out);
        r.Add(1, L"C:\\x\\", L"one.txt");
        r.Add(2, L"C:\\x\\", L"two.txt");
        scripted.engine.stuck = {1, 2};
    }
};

}  // namespace

// A logoff or shutdown during a recovery: the session hears why it should
// wait. Ended all the same, the run stops, and the end waits for the
// engine's copy under way, which it cannot cancel, so that no file is left
// cut short under its name, the dialog saying so meanwhile; no later file
// starts, and the window ends.
TEST(RecoveryFlow, TheSessionWaitsForARecoveryAndItsEndLeavesNoFileCutShort) {
    StuckRun run("recover_session_end");
    ASSERT_NE(run.hwnd, nullptr);
    ScriptedRecovery& engine = run.scripted.engine;
    const HWND hwnd = run.hwnd;
    const std::wstring& out = run.out;
    Records& r = run.r;

    LRESULT asked = -1;
    std::wstring reason;
    bool ended_after_the_copy = false;
    std::wstring tip_while_ending;
    UiScript script;
    script
        .Then([] { return RecoveringDialog() && UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num") == L"50%"; },
              [&] {
                  asked = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
                  reason = RecordedSessionBlock::Reason();
                  SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                  ended_after_the_copy = engine.let_stuck_end;
              })
        // Runs while the end waits, which the dialog shows: the copy under way ends.
        .Then([] { return true; },
              [&] {
                  tip_while_ending = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                  engine.let_stuck_end = true;
              })
        // Only reached by a run that went on: it ends the test.
        .Then([] { return Finished(); }, [] { UiDriver::Click(RecoveringDialog(), L"Btn_error_continue"); });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(hwnd, r.selection), 2);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(asked, FALSE);
    EXPECT_NE(reason.find(L"恢复"), std::wstring::npos);
    EXPECT_TRUE(ended_after_the_copy);
    EXPECT_EQ(tip_while_ending, L"正在停止恢复，请稍候…");
    EXPECT_EQ(engine.starts.size(), 1u);
    EXPECT_TRUE(RecordedSessionBlock::Reason().empty());
    // The run takes the files in its selection's order.
    const FoundFile* first = r.InOrder().front();
    const std::wstring copied = L"TorvRecover 5 14-3-9\\C盘\\x\\" + std::wstring(first->name);
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{copied}));
    const std::vector<uint8_t> body = ReadAll(out + L"\\" + copied);
    EXPECT_EQ(std::string(body.begin(), body.end()), "file " + std::to_string(first->id));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_FALSE(IsWindow(hwnd));
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
}

// taskkill without /f and a task manager's end task post WM_CLOSE to every
// top-level window. The recovery dialog takes it as its close button: the
// question first (取消 keeps the run going, the window under it disabled
// and the session still held), then the stop, during which it says so, and
// it goes only once the engine's copy has ended. The main window's close
// is asked once the dialog is gone.
TEST(RecoveryFlow, ACloseFromOutsideIsTheDialogsCloseAndWaitsForItsRun) {
    StuckRun run("recover_outside_close");
    ASSERT_NE(run.hwnd, nullptr);
    ScriptedRecovery& engine = run.scripted.engine;
    const HWND hwnd = run.hwnd;
    Records& r = run.r;
    auto close_all = [hwnd] {
        PostMessageW(RecoveringDialog(), WM_CLOSE, 0, 0);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    };

    bool kept_after_no = false, owner_disabled = false;
    LRESULT session = -1;
    std::wstring tip_while_stopping;
    int quit_boxes = 0;
    {
    UiScript script;
    script.Then([] { return RecoveringDialog() && UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num") == L"50%"; },
                close_all)
        .Then([] { return AbortBox() != nullptr; }, [] { UiDriver::Click(AbortBox(), L"Btn_ok"); })  // "取消"
        .Then([] { return AbortBox() == nullptr; },
              [&] {
                  kept_after_no = RecoveringDialog() != nullptr;
                  owner_disabled = !IsWindowEnabled(hwnd);
                  session = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
                  close_all();
              })
        .Then([] { return AbortBox() != nullptr; }, [] { UiDriver::Click(AbortBox(), L"Btn_cancle"); })  // "确定"
        .Then([] { return RecoveringDialog() && UiDriver::Text(RecoveringDialog(), L"lbl_tip_info") != L""; },
              [&] {
                  tip_while_stopping = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                  close_all();  // taken by the stop under way
              })
        .Then([] { return true; }, [&] { engine.let_stuck_end = true; })
        // Only reached by a run that went on: it ends the test.
        .Then([] { return Finished(); }, [] { UiDriver::Click(RecoveringDialog(), L"Btn_error_continue"); });
    script.Start();
    // A dialog that went at the close would leave its copy running with no
    // one to end it: the copy is let go after a while, so that the test ends.
    int ticks = 0;
    UiScript fallback;
    fallback.Then([&] { return ++ticks > 1000; }, [&] { engine.let_stuck_end = true; });
    fallback.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(hwnd, r.selection), 2);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_FALSE(fallback.Finished()) << "the dialog went while its run copied";
    }
    EXPECT_TRUE(kept_after_no);
    EXPECT_TRUE(owner_disabled);
    EXPECT_EQ(session, FALSE);
    EXPECT_NE(RecordedSessionBlock::Reason().find(L"恢复"), std::wstring::npos);
    EXPECT_EQ(tip_while_stopping, L"正在停止恢复，请稍候…");
    EXPECT_EQ(engine.starts.size(), 1u);
    EXPECT_FALSE(RecoveryRunning());
    EXPECT_TRUE(IsWindowEnabled(hwnd));

    // The main window's closes come to one question, now that it is free.
    UiScript quit;
    quit.Then([] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出") != nullptr; },
              [&] {
                  ++quit_boxes;
                  UiDriver::Click(UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"), L"Btn_ok");  // "取消"
              });
    quit.Start();
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    };
    for (DWORD start = GetTickCount(); !quit.Finished() && GetTickCount() - start < 20000;) pump();
    for (int i = 0; i < 20; ++i) pump();  // a second question would have come by now
    EXPECT_EQ(quit_boxes, 1);
    EXPECT_TRUE(IsWindow(hwnd));
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
}

namespace {

// The main window on the delivered skins, with a file of the results that
// the user previewed.
class PreviewedFile : public testing::Test {
protected:
    void SetUp() override {
        SetUpSkins();
        CMainFrame::RegisterSkinControls();
        g_window_restored = 1;
        g_disk_page_shown = 1;
        ASSERT_NE(frame.Create(nullptr, L"Dravik", 0x10CF0000, 0), nullptr);
        hwnd = frame.GetHWND();
        InitFileCategoryMap();
        folder = FreshFolder("recover_flow_previewed") + L"\\";
        name = L"notes.txt";
        HANDLE h = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(h, "notes", 5, &wrote, nullptr);
        CloseHandle(h);
        record.id = 42;
        record.name = name.data();
        record.folder_path = folder.c_str();
        record.extension = L"txt";
        record.state = 10;
        record.size = 5;
        record.category = kCategoryDocument;
    }
    void TearDown() override {
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    // Previews the record as a double click on its row does, and closes the preview.
    void Preview() {
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"预览") != nullptr; },
                    [] { UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"预览"), L"Btnclose"); });
        script.Start();
        frame.PreviewFoundFile(&record);
        EXPECT_TRUE(script.Finished());
        ASSERT_EQ(frame.LastPreviewedFile(), &record);
    }

    CMainFrame frame{L"mainframe.xml"};
    HWND hwnd = nullptr;
    std::wstring folder, name;
    FoundFile record{};
};

}  // namespace

// The preview program's Recover: the file last previewed goes through the
// destination and the recovery; RecoverType and ScanType follow on OK, and
// 关闭 at the destination posts nothing.
TEST_F(PreviewedFile, RecoverFromThePreviewProgramRecoversTheFileLastPreviewed) {
    Scripted scripted;
    EventSink sink("recover_flow_previewed");
    const std::wstring out = FreshFolder("recover_flow_previewed_out");
    Preview();
    std::vector<SentEvent> opened = sink.Events();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].event_class, "PreviewType");

    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "关闭");
        scripted.engine.starts.clear();
        wcscpy(g_destination, L"C:\\earlier\\");
        UiScript script;
        AnswerDestination(script, out, ok);
        script.Start();
        EXPECT_EQ(SendMessageW(hwnd, WM_RECOVER_PREVIEWED, 0, 0), 0);
        EXPECT_FALSE(script.GaveUp());
        std::vector<SentEvent> events = sink.Events();
        if (!ok) {
            EXPECT_TRUE(scripted.engine.starts.empty());
            EXPECT_STREQ(g_destination, L"");  // emptied before the question
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(scripted.engine.starts.size(), 1u);
        EXPECT_EQ(scripted.engine.starts[0].first, 42u);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].event_class, "RecoverType");
        EXPECT_EQ(ReadCounts(events[0].data, "ext_name"), (Counts{{"txt", "1"}}));
        EXPECT_EQ(events[1].event_class, "ScanType");
        EXPECT_EQ(ReadCounts(events[1].data, "recover_scan_type"), (Counts{{"10", "1"}}));
    }
    std::wstring mirrored = L"TorvRecover 5 14-3-9\\";
    for (const std::wstring& piece : MirrorFolderPieces(folder)) mirrored += piece + L"\\";
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{mirrored + name}));
}

// The preview program's Recover pressed while a recovery runs: no dialog
// opens inside the recovery's, which keeps the window disabled and its files
// going to its own destination. The previewed file's turn comes once the
// window is free again.
TEST_F(PreviewedFile, RecoverFromThePreviewProgramDuringARecoveryWaitsForIt) {
    Scripted scripted;
    const std::wstring first = FreshFolder("recover_flow_during_first");
    const std::wstring later = FreshFolder("recover_flow_during_later");
    Preview();
    Records running;
    running.Add(1, L"C:\\x\\", L"one.txt");
    SetDestination(first);
    bool asked_inside = false, window_disabled = false;
    UiScript script;
    script.Then([] { return Finished(); }, [&] { PostMessageW(hwnd, WM_RECOVER_PREVIEWED, 0, 0); })
        .Then([] { return true; },
              [&] {
                  // The posted message came before this tick.
                  asked_inside = PathDialog() != nullptr;
                  if (asked_inside) UiDriver::Click(PathDialog(), L"Btnclose");
              })
        .Then([] { return PathDialog() == nullptr; },
              [&] {
                  window_disabled = !IsWindowEnabled(hwnd);
                  UiDriver::Click(RecoveringDialog(), L"Btn_error_continue");
              });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(hwnd, running.selection), 1);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_FALSE(asked_inside);
    EXPECT_TRUE(window_disabled);
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    EXPECT_EQ(FilesBelow(first), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\one.txt"}));

    // Now the previewed file goes through the destination and its recovery.
    UiScript turn;
    AnswerDestination(turn, later, true);
    turn.Start();
    MSG msg;
    while (!turn.Finished() && !turn.GaveUp() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_TRUE(turn.Finished());
    std::wstring mirrored = L"TorvRecover 5 14-3-9\\";
    for (const std::wstring& piece : MirrorFolderPieces(folder)) mirrored += piece + L"\\";
    EXPECT_EQ(FilesBelow(later), (std::set<std::wstring>{mirrored + name}));
    EXPECT_EQ(FilesBelow(first).size(), 1u);
}

// The preview dialog posts PreviewType when it opens; its own recover button
// goes through the destination, and on OK RecoverType and ScanType follow.
TEST_F(PreviewedFile, PreviewDialogPostsItsEvents) {
    Scripted scripted;
    EventSink sink("recover_flow_preview_dialog");
    const std::wstring out = FreshFolder("recover_flow_preview_dialog_out");
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "关闭");
        scripted.engine.starts.clear();
        CDataPreviewDlg dialog(L"data_preview_dlg.xml", folder + name, &record);
        ASSERT_NE(dialog.Create(hwnd, L"预览", 0, 0), nullptr);
        UiScript script;
        script.Then([&] { return UiDriver::Enabled(dialog.GetHWND(), L"Btn_recover"); },
                    [&] { UiDriver::Click(dialog.GetHWND(), L"Btn_recover"); });  // the destination runs inside
        AnswerDestination(script, out, ok);
        script.Then([] { return PathDialog() == nullptr && RecoveringDialog() == nullptr; },
                    [&] { UiDriver::Click(dialog.GetHWND(), L"Btnclose"); });
        script.Start();
        EXPECT_EQ(dialog.ShowModal(), 2u);
        EXPECT_FALSE(script.GaveUp());
        EXPECT_EQ(scripted.engine.starts.size(), ok ? 1u : 0u);
        std::vector<SentEvent> events = sink.Events();
        ASSERT_EQ(events.size(), ok ? 3u : 1u);
        EXPECT_EQ(events[0].event_class, "PreviewType");
        EXPECT_EQ(events[0].action, "preview_ext_name");
        EXPECT_EQ(ReadCounts(events[0].data, "ext_name"), (Counts{{"txt", "1"}}));
        if (!ok) continue;
        EXPECT_EQ(events[1].event_class, "RecoverType");
        EXPECT_EQ(ReadCounts(events[1].data, "ext_name"), (Counts{{"txt", "1"}}));
        EXPECT_EQ(events[2].event_class, "ScanType");
        EXPECT_EQ(ReadCounts(events[2].data, "recover_scan_type"), (Counts{{"10", "1"}}));
    }
}
