// A run that cannot write everything: folders whose names files took,
// numbered names, files the destination cannot hold, a full destination,
// a stop in the middle of a copy, the account shown at the end, and the
// destination and the run's folders checked and held where they are made.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/mainwindow/destination.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/recovery.h"
#include "dravik_recover/recovery_fixture.h"
#include "dravik_scan/scan_test_support.h"
#include "support/test_paths.h"

namespace {

bool Ended() {
    const std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
    return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos || tip.find(L"已停止") != std::wstring::npos;
}

// The volume the run writes onto, as a test wants it.
std::wstring g_file_system = L"NTFS";
bool g_free_known = true;
uint64_t g_free_bytes = 1ull << 40;
void TestVolume(HANDLE, TargetVolume& volume) {
    volume.file_system = g_file_system;
    volume.free_known = g_free_known;
    volume.free_bytes = g_free_bytes;
}
struct VolumeAs {
    VolumeAs(const wchar_t* file_system, uint64_t free_bytes) {
        g_file_system = file_system;
        g_free_bytes = free_bytes;
        SetRecoverTargetVolume(&TestVolume);
    }
    ~VolumeAs() { SetRecoverTargetVolume(nullptr); }
};

std::wstring FailedList() { return UiDriver::Text(RecoveringDialog(), L"edit_failed_files"); }

// A scan of drive C:'s partition, forgotten at the end.
struct ScanOfC {
    ScanOfC() {
        lstrcpynW(g_scanned_drive, L"C:", 32);
        g_scan_target = 3;
    }
    ~ScanOfC() {
        g_scanned_drive[0] = 0;
        g_scan_target = -1;
        g_destination[0] = 0;
    }
};

}  // namespace

// A clash number never makes a name the system reads as a device: each
// numbered name passes the checks the first one did.
TEST(RecoveryPaths, NumberedNamesNameNoDevice) {
    const std::wstring dir = FreshFolder("recover_numbered") + L"\\";
    auto touch = [&](const std::wstring& name) {
        CloseHandle(CreateFileW(Long(dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    };
    struct {
        std::vector<std::wstring> there;
        std::wstring name, free;
    } cases[] = {
        {{L"COM.txt"}, L"COM.txt", L"COM1_.txt"},
        {{L"lpt"}, L"lpt", L"lpt1_"},
        {{L"LPT.log", L"LPT1_.log"}, L"LPT.log", L"LPT2_.log"},
        {{L"com"}, L"com", L"com1_"},
        {{L"b.txt"}, L"b.txt", L"b1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        for (const std::wstring& name : c.there) touch(name);
        EXPECT_EQ(FreeTargetPath(dir, c.name), dir + c.free);
    }
    EXPECT_EQ(NumberedFolderName(L"photos", 2), L"photos (2)");
    EXPECT_EQ(NumberedFolderName(std::wstring(255, L'x'), 12), std::wstring(250, L'x') + L" (12)");

}

TEST(RecoveryPaths, LargestFileOfAFileSystem) {
    struct {
        const wchar_t* file_system;
        uint64_t largest;
    } cases[] = {
        {L"FAT", 0xFFFFFFFFull},  {L"FAT12", 0xFFFFFFFFull}, {L"FAT16", 0xFFFFFFFFull}, {L"FAT32", 0xFFFFFFFFull},
        {L"fat32", 0xFFFFFFFFull}, {L"exFAT", UINT64_MAX},    {L"NTFS", UINT64_MAX},     {L"", UINT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(LargestFileOn(c.file_system), c.largest) << Narrow(c.file_system);
}

// A folder whose name a file of the run took (a deleted file beside a live
// folder of that name, or names that clean to the same text) gets another
// name, which every file of that source folder shares: none is lost.
TEST(RecoveryDialog, AFolderWhoseNameAFileTookGetsAnotherName) {
    struct File {
        const wchar_t* folder;
        const wchar_t* name;
    };
    struct Case {
        const char* what;
        std::vector<File> files;  // in the run's order
        std::set<std::wstring> written;
    } cases[] = {
        {"a deleted file beside the folder",
         {{L"C:\\a\\", L"photos"}, {L"C:\\a\\photos\\", L"x.jpg"}, {L"C:\\a\\photos\\", L"y.jpg"}},
         {L"photos", L"photos (2)\\x.jpg", L"photos (2)\\y.jpg"}},
        {"names that clean to the same text",
         {{L"C:\\a\\", L"a?"}, {L"C:\\a\\a*\\", L"z.txt"}},
         {L"a_", L"a_ (2)\\z.txt"}},
        {"the folder's files apart, and a chosen folder of the number's name keeps it",
         {{L"C:\\a\\", L"photos"},
          {L"C:\\a\\photos\\", L"x.jpg"},
          {L"C:\\a\\other\\", L"o.txt"},
          {L"C:\\a\\photos\\", L"y.jpg"},
          {L"C:\\a\\photos (2)\\", L"w.txt"},
          {L"C:\\a\\photos\\deeper\\", L"d.txt"}},
         {L"photos", L"photos (3)\\x.jpg", L"other\\o.txt", L"photos (3)\\y.jpg", L"photos (2)\\w.txt",
          L"photos (3)\\deeper\\d.txt"}},
        {"the folder first: the file is numbered",
         {{L"C:\\a\\photos\\", L"x.jpg"}, {L"C:\\a\\", L"photos"}},
         {L"photos\\x.jpg", L"photos1"}},
        {"names differing in case stay one folder",
         {{L"C:\\a\\Photos\\", L"x.jpg"}, {L"C:\\a\\photos\\", L"y.jpg"}},
         {L"Photos\\x.jpg", L"Photos\\y.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted scripted;
        const std::wstring out = FreshFolder("recover_taken_folder");
        SetDestination(out);
        OrderedRecords r(c.files.size());
        uint64_t id = 1;
        for (const File& f : c.files) r.Add(id++, f.folder, f.name);
        Outcome o = RunToEnd(r.selection, L"Btnclose", Ended);
        EXPECT_EQ(o.tip, L"恢复完成");
        EXPECT_EQ(scripted.engine.starts.size(), c.files.size());
        EXPECT_EQ(FilesBelow(out + L"\\TorvRecover 5 14-3-9\\C盘\\a"), c.written);
    }
}

// A file the destination cannot write fails alone and leaves no part of it
// under its name; a full destination ends the run and says so; a failure
// of the source (a lost device) still ends the run with the engine's code.
TEST(RecoveryDialog, AFileThatCannotBeWrittenFailsAloneAndLeavesNoPart) {
    struct Case {
        const char* what;
        const wchar_t* file_system;
        uint64_t free_bytes;
        uint32_t code;        // the broken file's end; 0: it is too large to start
        std::wstring tip, reason, after;  // after: the list's last line
        bool third_started;
    } cases[] = {
        {"refused by the destination", L"NTFS", 1ull << 40, 108, L"恢复文件出现错误，错误码=108",
         L"写入目标文件失败，错误码=108", L"", true},
        {"destination full", L"NTFS", 0, 108, L"目标分区空间已满，恢复已停止", L"目标分区空间已满",
         L"另有 1 个文件因恢复停止未恢复", false},
        {"over 4 GiB onto FAT32", L"FAT32", 1ull << 40, 0, L"恢复文件出现错误，错误码=108",
         L"文件过大，目标分区的文件系统（FAT32）无法存放", L"", true},
        {"the source device lost", L"NTFS", 1ull << 40, 109, L"恢复文件出现错误，错误码=109",
         L"恢复文件出现错误，错误码=109", L"另有 1 个文件因恢复停止未恢复", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted scripted;
        VolumeAs volume(c.file_system, c.free_bytes);
        const std::wstring out = FreshFolder("recover_write_failed");
        SetDestination(out);
        OrderedRecords r(3);
        r.Add(1, L"C:\\x\\", L"one.txt", 100);
        r.Add(2, L"C:\\x\\", L"big.mp4", c.code ? 5000 : 5ull << 30);
        r.Add(3, L"C:\\x\\", L"three.txt", 100);
        if (c.code) scripted.engine.broken = {2};
        scripted.engine.broken_code = c.code;

        std::wstring shown_path, list;
        Outcome o = RunToEnd(r.selection, L"Btnclose", [&] {
            if (!Ended()) return false;
            shown_path = UiDriver::Text(RecoveringDialog(), L"lbl_filepath");
            list = FailedList();
            return true;
        });
        EXPECT_EQ(o.tip, c.tip);
        EXPECT_EQ(shown_path, L"C:\\x\\big.mp4");
        EXPECT_EQ(o.result, 2);  // closed at once: nothing runs any more
        EXPECT_EQ(AbortBox(), nullptr);
        std::vector<uint64_t> started;
        for (const auto& start : scripted.engine.starts) started.push_back(start.first);
        std::vector<uint64_t> expected_starts = {1};
        if (c.code) expected_starts.push_back(2);
        if (c.third_started) expected_starts.push_back(3);
        EXPECT_EQ(started, expected_starts);
        // Nothing of the broken file stays under its name.
        std::set<std::wstring> written = {L"TorvRecover 5 14-3-9\\C盘\\x\\one.txt"};
        if (c.third_started) written.insert(L"TorvRecover 5 14-3-9\\C盘\\x\\three.txt");
        EXPECT_EQ(FilesBelow(out), written);
        // The total is the run's, and the account names the file and why.
        EXPECT_EQ(o.total, c.third_started ? L"100%" : L"66%");
        std::wstring expected_list = L"已恢复 " + std::to_wstring(written.size()) +
                                     L" 个文件，1 个文件恢复失败：\r\nC:\\x\\big.mp4\t" + c.reason;
        if (!c.after.empty()) expected_list += L"\r\n" + c.after;
        EXPECT_EQ(list, expected_list);
    }
}

// Three of six files fail, each for its own reason: the end shows how many
// were written and which failed, why, in a list the user can copy; the bars
// show the run's end.
TEST(RecoveryDialog, TheEndListsEveryFailedFileWithItsReason) {
    Scripted scripted;
    VolumeAs volume(L"FAT32", 1ull << 40);
    const std::wstring out = FreshFolder("recover_account");
    SetDestination(out);
    OrderedRecords r(6);
    r.Add(1, L"C:\\a\\", L"one.txt");
    r.Add(2, L"C:\\a\\", L"refused.txt");
    r.Add(3, L"C:\\a\\", L"three.txt");
    r.Add(4, L"C:\\b\\", L"four.mp4", 5ull << 30);
    r.Add(5, L"C:\\a\\", L"broken.bin");
    r.Add(6, L"C:\\a\\", L"six.txt");
    scripted.engine.not_created = {2};
    scripted.engine.broken = {5};

    std::wstring list;
    bool list_visible = false;
    RECT list_at{}, buttons_at{}, window_at{};
    UiScript script;
    // A tick after the end, so that the grown window is laid out.
    script.Then([] { return Ended(); }, [] {})
        .Then([] { return true; },
              [&] {
                  HWND dialog = RecoveringDialog();
                  list = FailedList();
                  list_visible = UiDriver::Visible(dialog, L"edit_failed_files");
                  list_at = UiDriver::Find(dialog, L"edit_failed_files")->GetPos();
                  buttons_at = UiDriver::Find(dialog, L"btncancel")->GetPos();
                  GetClientRect(dialog, &window_at);
              });
    script.Start();
    Outcome o = RunToEnd(r.selection, L"Btnclose", [&] { return script.Finished(); });
    EXPECT_EQ(o.tip, L"恢复文件出现错误，错误码=1123");
    EXPECT_EQ(o.total, L"100%");
    EXPECT_TRUE(list_visible);
    // The window makes room for the list: all of it above the buttons, and
    // the buttons inside the window.
    EXPECT_EQ(list_at.bottom - list_at.top, 120);
    EXPECT_LE(list_at.bottom, buttons_at.top);
    EXPECT_LE(buttons_at.bottom, window_at.bottom);
    EXPECT_EQ(list, L"已恢复 3 个文件，3 个文件恢复失败：\r\n"
                    L"C:\\a\\refused.txt\t无法创建目标文件，错误码=1123\r\n"
                    L"C:\\b\\four.mp4\t文件过大，目标分区的文件系统（FAT32）无法存放\r\n"
                    L"C:\\a\\broken.bin\t写入目标文件失败，错误码=108");
    EXPECT_EQ(FilesBelow(out + L"\\TorvRecover 5 14-3-9\\C盘\\a"),
              (std::set<std::wstring>{L"one.txt", L"three.txt", L"six.txt"}));

    // A run that wrote everything shows no list.
    Records fine;
    fine.Add(1, L"C:\\a\\", L"fine.txt");
    std::wstring fine_list = L"?";
    Outcome done = RunToEnd(fine.selection, L"Btnclose", [&] {
        if (!Finished()) return false;
        fine_list = UiDriver::Visible(RecoveringDialog(), L"edit_failed_files") ? FailedList() : L"";
        return true;
    });
    EXPECT_EQ(done.tip, L"恢复完成");
    EXPECT_EQ(fine_list, L"");
}

// Cancel during a copy stops the copy at its next write (the run locks the
// file), deletes its part and says it is stopping while it waits; the bars
// stand still meanwhile, and nothing more is started.
TEST(RecoveryDialog, CancelStopsTheCopyDeletesItsPartAndSaysSo) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_cancel_copy");
    SetDestination(out);
    OrderedRecords r(2);
    r.Add(1, L"C:\\x\\", L"big.mp4");
    r.Add(2, L"C:\\x\\", L"two.txt");
    scripted.engine.writing = {1};
    std::wstring tip_while_stopping, bar_at_click, bar_while_stopping;
    int waited = 0, ticks = 0;
    UiScript script;
    script.Then([] {
                    const std::wstring shown = RecoveringDialog() ? UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num") : L"";
                    return !shown.empty() && shown != L"0%";
                },
                [&] {
                    bar_at_click = UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num");
                    UiDriver::Click(RecoveringDialog(), L"btncancel");  // waits inside, pumping
                })
        // Longer than a tick of the dialog's timer: a moving bar would have moved.
        .Then([&] { return ++waited > 8; },
              [&] {
                  tip_while_stopping = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                  bar_while_stopping = UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num");
                  scripted.engine.let_locked_end = true;
              })
        // A copy nothing stops ends by itself after a while, so that the test ends.
        .Then([&] { return ++ticks > 100; }, [&] { scripted.engine.let_stuck_end = true; });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(nullptr, r.selection), 2);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_TRUE(scripted.engine.stopped_by_lock) << "the copy ran to its end";
    EXPECT_EQ(tip_while_stopping, L"正在停止恢复，请稍候…");
    EXPECT_EQ(bar_while_stopping, bar_at_click);
    EXPECT_EQ(scripted.engine.starts.size(), 1u);
    EXPECT_TRUE(FilesBelow(out).empty());
}

// The destination's volume is checked again when the run starts, through the
// folder the run holds: a destination that leads onto a scanned volume (here
// a link to drive C:, as a folder replaced by a junction after the check
// would) is refused, unless the user chose to write onto that volume.
TEST(RecoveryDialog, TheDestinationIsCheckedAgainWhenTheRunStarts) {
    Scripted scripted;
    ScanOfC scan;
    const std::wstring link = fixture_path("recover_link/link_to_c");
    const std::wstring on_c = L"C:\\TorvRecover 5 14-3-9";
    RemoveTree(on_c);
    SetDestination(link);
    Records r;
    r.Add(1, L"D:\\x\\", L"one.txt");
    Outcome refused = RunToEnd(r.selection, L"Btnclose", Ended);
    EXPECT_EQ(refused.tip, L"保存路径位于正在扫描的分区，恢复已停止");
    EXPECT_TRUE(scripted.engine.starts.empty());
    EXPECT_EQ(GetFileAttributesW(on_c.c_str()), INVALID_FILE_ATTRIBUTES);

    // Chosen in the destination dialog, with the warning answered "继续恢复".
    UiScript choose;
    choose.Then([] { return UiDriver::FindThreadWindow(L"选择路径", L"选择路径") != nullptr; },
                [&] {
                    HWND dialog = UiDriver::FindThreadWindow(L"选择路径", L"选择路径");
                    static_cast<ui::CEditUI*>(UiDriver::Find(dialog, L"edit_set_path"))->SetText(link);
                    UiDriver::Click(dialog, L"Btn_ok");
                })
        .Then([] { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出") != nullptr; },
              [] { UiDriver::Click(UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"), L"Btn_cancle"); });
    choose.Start();
    ASSERT_EQ(ShowSelectPathDlg(nullptr, 0), 1);
    Outcome accepted = RunToEnd(r.selection, L"Btnclose", Ended);
    EXPECT_EQ(accepted.tip, L"恢复完成");
    EXPECT_EQ(FilesBelow(on_c), (std::set<std::wstring>{L"D盘\\x\\one.txt"}));
    RemoveTree(on_c);
}

namespace {

std::vector<std::wstring> g_made_folders;
bool g_replaced = false;

// Another account's try to put a folder of its own in place of each folder
// the run makes, the moment it is made.
void ReplaceMadeFolder(const std::wstring& path) {
    g_made_folders.push_back(path);
    const std::wstring folder = path.substr(0, path.size() - 1);
    if (!MoveFileW(Long(folder).c_str(), Long(folder + L" moved").c_str())) return;
    g_replaced = true;
    CreateDirectoryW(Long(folder).c_str(), nullptr);
    CloseHandle(CreateFileW(Long(folder + L"\\planted.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
}

}  // namespace

// The dated folder and the mirrored ones are held from their making: none
// can be renamed away and replaced before the run writes into it.
TEST(RecoveryDialog, NoFolderPutInPlaceOfOneTheRunMadeTakesItsFiles) {
    Scripted scripted;
    g_made_folders.clear();
    g_replaced = false;
    SetRecoverFolderMadeHook(&ReplaceMadeFolder);
    const std::wstring out = FreshFolder("recover_replaced");
    SetDestination(out);
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    Outcome o = RunToEnd(r.selection, L"Btnclose", Ended);
    SetRecoverFolderMadeHook(nullptr);
    EXPECT_EQ(o.tip, L"恢复完成");
    EXPECT_EQ(g_made_folders.size(), 3u);  // the dated folder, C盘, x
    EXPECT_FALSE(g_replaced);
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\one.txt"}));
}
