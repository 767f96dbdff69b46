// The recovery dialog and its worker: the mirrored target paths, name
// clashes, hostile names from disk metadata, failures and the open button,
// first against a scripted engine, then against the real delver.dll reading
// a FAT disk image, compared byte for byte with the files put on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "api/delver.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/preview_route.h"
#include "app/mainwindow/recovery.h"
#include "common/text_util.h"
#include "dravik_recover/recovery_fixture.h"
#include "dravik_scan/scan_test_support.h"
#include "support/test_paths.h"
#include "ui_test_support.h"
#include "support/engine_stand_in.h"

// ---------------------------------------------------------------- pieces

TEST(RecoveryPaths, NamesOfTheOutputFolders) {
    EXPECT_EQ(RecoverFolderName(FixedClock()), L"TorvRecover 5 14-3-9");
    SYSTEMTIME late = FixedClock();
    late.wDay = 31;
    late.wHour = 23;
    late.wMinute = 59;
    late.wSecond = 0;
    EXPECT_EQ(RecoverFolderName(late), L"TorvRecover 31 23-59-0");

    struct {
        const wchar_t* folder_path;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"C:\\Users\\a\\", {L"C盘", L"Users", L"a"}},
        {L"C:\\Users\\a", {L"C盘", L"Users", L"a"}},
        {L"无盘符分区1:\\照片\\", {L"无盘符分区1盘", L"照片"}},
        {L"恢复的其他重要文件\\", {L"恢复的其他重要文件"}},
        {L"C:\\\\a\\", {L"C盘", L"a"}},
        {L"", {}},
        // Pieces from disk metadata never climb out, name a stream or a device.
        {L"C:\\..\\..\\x:y\\CON\\a.\\ \\.\\", {L"C盘", L"_", L"_", L"x_y", L"CON_", L"a", L"_", L"_"}},
        {L"C:\\a\x01\x1f" L"b\\nul.txt\\", {L"C盘", L"a__b", L"nul_.txt"}},
        {L"C:x:y\\", {L"C盘x_y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.folder_path));
        EXPECT_EQ(MirrorFolderPieces(c.folder_path), c.pieces);
    }

    EXPECT_EQ(RecoverDisplayPath(L"C:\\Users\\a\\b.txt", L"b.txt"), L"C:\\Users\\a\\b.txt");
    std::wstring thirty = L"C:\\" + std::wstring(21, L'x') + L"\\b.txt";  // 30 characters: whole
    ASSERT_EQ(thirty.size(), 30u);
    EXPECT_EQ(RecoverDisplayPath(thirty, L"b.txt"), thirty);
    std::wstring longer = L"C:\\" + std::wstring(22, L'x') + L"\\b.txt";
    EXPECT_EQ(RecoverDisplayPath(longer, L"b.txt"), L"C:\\" + std::wstring(17, L'x') + L"....b.txt");

    EXPECT_EQ(ExplorerArgument(L"D:\\out\\TorvRecover 5 14-3-9\\"), L"\"D:\\out\\TorvRecover 5 14-3-9\"");
    EXPECT_EQ(ExplorerArgument(L"D:\\"), L"D:\\");  // a quote after '\\' would be swallowed
    EXPECT_EQ(LongPath(L"D:\\out\\x"), L"\\\\?\\D:\\out\\x");
    EXPECT_TRUE(IsPathUnder(L"D:\\out\\", L"D:\\OUT\\a\\b.txt"));
    EXPECT_FALSE(IsPathUnder(L"D:\\out\\", L"D:\\out\\..\\b.txt"));
    EXPECT_FALSE(IsPathUnder(L"D:\\out\\", L"D:\\outside\\b.txt"));
    EXPECT_FALSE(IsPathUnder(L"D:\\out\\", L"D:\\out\\"));
}

// A name never passes the 255 units of one component: the '_' that takes a
// device name off, and the number of a clash, are made room for from the
// stem, then from the extension.
TEST(RecoveryPaths, NamesStayWithinTheComponentLimit) {
    const std::wstring dir = FreshFolder("recover_limit") + L"\\";
    const std::wstring ext = L".jpeg";
    const std::wstring longest = std::wstring(250, L'p') + ext;
    auto touch = [&](const std::wstring& name) {
        CloseHandle(CreateFileW(Long(dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    };
    touch(longest);
    EXPECT_EQ(FreeTargetPath(dir, longest), dir + std::wstring(249, L'p') + L"1" + ext);
    touch(std::wstring(249, L'p') + L"1" + ext);
    EXPECT_EQ(FreeTargetPath(dir, longest), dir + std::wstring(249, L'p') + L"2" + ext);
    // A name that is nearly all extension keeps one unit of its stem.
    const std::wstring dotted = L"a." + std::wstring(253, L'e');
    touch(dotted);
    EXPECT_EQ(FreeTargetPath(dir, dotted), dir + L"a1." + std::wstring(252, L'e'));
    struct {
        std::wstring in, out;
    } cases[] = {
        {L"CONIN$", L"CONIN$_"},
        {L"CONOUT$.log", L"CONOUT$_.log"},
        {L"com\u00B3", L"com\u00B3_"},
        {L"LPT0.txt", L"LPT0_.txt"},
        {longest, longest},
        // The '_' makes a name of the limit one too long: the stem gives room,
        // and the device name that cut leaves is marked in front.
        {L"CON." + std::wstring(251, L'e'), L"_ON." + std::wstring(251, L'e')},
        {L"nul" + std::wstring(252, L' '), L"nul_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.in.substr(0, 12)));
        EXPECT_EQ(SafeNamePiece(c.in), c.out);
    }
}

TEST(RecoveryPaths, ClashingNamesTakeTheFirstFreeNumber) {
    const std::wstring dir = FreshFolder("recover_clash") + L"\\";
    auto touch = [&](const std::wstring& name) {
        CloseHandle(CreateFileW((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    };
    EXPECT_EQ(FreeTargetPath(dir, L"b.txt"), dir + L"b.txt");
    touch(L"b.txt");
    EXPECT_EQ(FreeTargetPath(dir, L"b.txt"), dir + L"b1.txt");
    touch(L"b1.txt");
    EXPECT_EQ(FreeTargetPath(dir, L"b.txt"), dir + L"b2.txt");
    touch(L"README");
    EXPECT_EQ(FreeTargetPath(dir, L"README"), dir + L"README1");
    touch(L"a.b.c");
    EXPECT_EQ(FreeTargetPath(dir, L"a.b.c"), dir + L"a.b1.c");
    CreateDirectoryW((dir + L"photos").c_str(), nullptr);  // a folder of that name clashes too
    EXPECT_EQ(FreeTargetPath(dir, L"photos"), dir + L"photos1");
}

// ---------------------------------------------------------------- dialog, scripted engine

TEST(RecoveryDialog, MirrorsSourceFoldersUnderTheDatedFolderAndNumbersClashes) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_mirror");
    SetDestination(out);  // no trailing '\': the worker adds it
    Records r;
    r.Add(1, L"C:\\Users\\a\\", L"b.txt");
    r.Add(2, L"C:\\Users\\a\\", L"b.txt");
    r.Add(3, L"C:\\Users\\a\\", L"README");
    r.Add(4, L"D:\\", L"a.b.c");

    Outcome first = RunToEnd(r.selection, L"Btn_error_continue");
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.tip, L"恢复完成");
    EXPECT_EQ(first.total, L"100%");
    EXPECT_EQ(first.continue_text, L"完成");
    EXPECT_TRUE(first.continue_visible);

    // The same files again, in the same second (the clock stands still):
    // each run writes into a folder it made itself, never into one that
    // already stands there. Closing after the end asks nothing.
    Outcome second = RunToEnd(r.selection, L"Btnclose");
    EXPECT_EQ(second.result, 2);
    EXPECT_EQ(AbortBox(), nullptr);

    const std::wstring root = out + L"\\TorvRecover 5 14-3-9";
    std::set<std::wstring> expected;
    for (const wchar_t* dated : {L"TorvRecover 5 14-3-9", L"TorvRecover 5 14-3-9 (2)"})
        for (const wchar_t* file : {L"C盘\\Users\\a\\b.txt", L"C盘\\Users\\a\\b1.txt", L"C盘\\Users\\a\\README",
                                    L"D盘\\a.b.c"})
            expected.insert(std::wstring(dated) + L"\\" + file);
    EXPECT_EQ(FilesBelow(out), expected);
    ASSERT_EQ(scripted.engine.starts.size(), 8u);
    EXPECT_EQ(scripted.engine.starts[0].second.rfind(L"\\\\?\\", 0), 0u);  // long-path form
    EXPECT_EQ(ReadAll(root + L"\\D盘\\a.b.c"), std::vector<uint8_t>({'f', 'i', 'l', 'e', ' ', '4'}));
}

TEST(RecoveryDialog, HostileNamesFromTheDiskStayInsideTheOutputFolder) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_hostile") + L"\\inner";
    CreateDirectoryW(out.c_str(), nullptr);
    SetDestination(out + L"\\");
    Records r;
    r.Add(1, L"C:\\..\\..\\..\\", L"escape.txt");
    r.Add(2, L"C:\\a\\", L"..\\..\\..\\escape2.txt");
    r.Add(3, L"C:\\a\\", L"b.txt:hidden");
    r.Add(4, L"C:\\a\\", L"..");
    r.Add(5, L"C:\\a\\", L"CON");
    r.Add(6, L"C:\\a\\", L"com1.log");
    r.Add(7, L"C:\\a\\", L"trailing. . ");
    r.Add(8, L"C:\\a\\", L"");
    r.Add(9, L"C:\\a\\", L"x/y");

    Outcome o = RunToEnd(r.selection, L"Btn_error_continue");
    EXPECT_EQ(o.tip, L"恢复完成");
    // Nothing beside the destination folder, everything below its dated folder.
    const std::wstring above = out.substr(0, out.rfind(L'\\'));
    EXPECT_EQ(FilesBelow(above).size(), 9u);
    for (const std::wstring& f : FilesBelow(above))
        EXPECT_EQ(f.rfind(L"inner\\TorvRecover 5 14-3-9\\C盘\\", 0), 0u) << Narrow(f);
    EXPECT_EQ(FilesBelow(out + L"\\TorvRecover 5 14-3-9\\C盘"),
              (std::set<std::wstring>{L"_\\_\\_\\escape.txt", L"a\\.._.._.._escape2.txt", L"a\\b.txt_hidden",
                                      L"a\\_", L"a\\_1", L"a\\CON_", L"a\\com1_.log", L"a\\trailing", L"a\\x_y"}));
}

TEST(RecoveryDialog, RefusedStartShowsTheCodeKeepsEarlierFilesAndTriesNoMore) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_refused");
    SetDestination(out);
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    r.Add(2, L"C:\\x\\", L"two.txt");
    r.Add(3, L"C:\\x\\", L"three.txt");
    std::vector<FoundFile*> order = r.InOrder();
    scripted.engine.refused.insert(order[1]->id);  // the engine's one recovery slot is taken

    Outcome o = RunToEnd(r.selection, L"Btnclose", [] {
        return UiDriver::Text(RecoveringDialog(), L"lbl_tip_info").find(L"错误码") != std::wstring::npos;
    });
    EXPECT_EQ(o.tip, L"恢复文件出现错误，错误码=-1");
    EXPECT_FALSE(o.continue_visible);
    EXPECT_EQ(o.result, 2);        // closed at once: nothing runs any more
    EXPECT_EQ(AbortBox(), nullptr);
    ASSERT_EQ(scripted.engine.starts.size(), 2u);
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\" + std::wstring(order[0]->name)}));
}

TEST(RecoveryDialog, AbortWhileAFileRunsAsksThenStopsTheRun) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_abort");
    SetDestination(out);
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    r.Add(2, L"C:\\x\\", L"two.txt");
    scripted.engine.stuck = {1, 2};

    std::wstring tip_while_running, total_while_running;
    bool asked = false;
    UiScript script;
    script.Then([] { return RecoveringDialog() && UiDriver::Text(RecoveringDialog(), L"lbl_revovering_progress_num") == L"50%"; },
                [&] {
                    tip_while_running = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                    total_while_running = UiDriver::Text(RecoveringDialog(), L"lbl_total_progress_num");
                    UiDriver::Click(RecoveringDialog(), L"Btnclose");
                })
        .Then([] { return AbortBox() != nullptr; },
              [&] {
                  UiDriver::Click(AbortBox(), L"Btn_ok");  // "取消": keep going
              })
        .Then([] { return AbortBox() == nullptr; }, [&] { UiDriver::Click(RecoveringDialog(), L"Btnclose"); })
        .Then([] { return AbortBox() != nullptr; },
              [&] {
                  asked = true;
                  UiDriver::Click(AbortBox(), L"Btn_cancle");  // "确定": end the recovery
              })
        // The engine cannot cancel its copy: the dialog waits for its end.
        .Then([] { return true; }, [&] { scripted.engine.let_stuck_end = true; });
    script.Start();
    int result = ShowDataRecoveringDlg(nullptr, r.selection);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_TRUE(asked);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(tip_while_running, L"");   // never "恢复完成" before the end
    EXPECT_EQ(total_while_running, L"0%");
    EXPECT_EQ(scripted.engine.starts.size(), 1u);
}

// The engine cannot cancel a copy. A run cancelled in the middle of one
// keeps the engine's slot until the copy has ended, so that the next run
// finds the slot free instead of being refused with -1.
TEST(RecoveryDialog, ACancelledRunKeepsTheSlotUntilTheEnginesCopyEnds) {
    SetUpSkins();
    SetRecoverClock(&FixedClock);
    OneSlotEngine slot;
    const std::wstring out = FreshFolder("recover_cancelled_copy");
    SetDestination(out);
    Records r;
    r.Add(1, L"C:\\x\\", L"big.bin");
    UiScript script;
    script.Then([&] { return RecoveringDialog() && WaitForSingleObject(slot.Started(), 0) == WAIT_OBJECT_0; },
                [] { UiDriver::Click(RecoveringDialog(), L"btncancel"); })
        .Then([] { return true; }, [&] { slot.LetCopiesEnd(); });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(nullptr, r.selection), 2);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_FALSE(slot.Copying()) << "the dialog closed while the engine still copied";

    Outcome o = RunToEnd(r.selection, L"Btnclose", [] {
        std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
        return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos;
    });
    EXPECT_EQ(o.tip, L"恢复完成");
    SetRecoverClock(nullptr);
}

// Names the system reads as devices, and a name of the full 255 units twice
// in one folder: each gets a name it can be written under. A file whose
// target the engine cannot create is counted as failed; the run goes on
// with the others and shows that failure at its end.
TEST(RecoveryDialog, NoNameEndsTheRun) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_names");
    SetDestination(out);
    const std::wstring longest = std::wstring(251, L'n') + L".bin";
    ASSERT_EQ(longest.size(), 255u);
    Records r;
    r.Add(1, L"C:\\a\\", L"CONIN$");
    r.Add(2, L"C:\\a\\", L"conout$.txt");
    r.Add(3, L"C:\\a\\", L"COM\u00B9");
    r.Add(4, L"C:\\a\\", L"lpt0.log");
    r.Add(5, L"C:\\a\\", longest);
    r.Add(6, L"C:\\a\\", longest);
    r.Add(7, L"C:\\a\\", L"refused.txt");
    r.Add(8, L"C:\\a\\", L"last.txt");
    // A clash number makes no device's name either (COM + 1).
    r.Add(9, L"C:\\a\\", L"COM.txt");
    r.Add(10, L"C:\\a\\", L"COM.txt");
    r.Add(11, L"C:\\a\\", L"lpt");
    r.Add(12, L"C:\\a\\", L"lpt");
    scripted.engine.not_created.insert(7);

    Outcome o = RunToEnd(r.selection, L"Btnclose", [] {
        std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
        return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos;
    });
    EXPECT_EQ(o.tip, L"恢复文件出现错误，错误码=1123");
    EXPECT_EQ(o.result, 2);  // closed at once: nothing runs any more
    EXPECT_EQ(AbortBox(), nullptr);
    EXPECT_EQ(scripted.engine.starts.size(), 12u);
    const std::wstring shortened = std::wstring(250, L'n') + L"1.bin";
    EXPECT_EQ(FilesBelow(out + L"\\TorvRecover 5 14-3-9\\C盘\\a"),
              (std::set<std::wstring>{L"CONIN$_", L"conout$_.txt", L"COM\u00B9_", L"lpt0_.log", longest, shortened,
                                      L"last.txt", L"COM.txt", L"COM1_.txt", L"lpt", L"lpt1_"}));
}

// A folder of the dated name made beforehand (by another account, say) takes
// none of the files: the run makes a folder of its own beside it.
TEST(RecoveryDialog, ADatedFolderMadeBeforehandTakesNothing) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_planted");
    SetDestination(out);
    const std::wstring planted = out + L"\\TorvRecover 5 14-3-9";
    CreateDirectoryW(planted.c_str(), nullptr);
    CreateDirectoryW((planted + L"\\C盘").c_str(), nullptr);
    CreateDirectoryW((planted + L"\\C盘\\x").c_str(), nullptr);
    CloseHandle(CreateFileW((planted + L"\\C盘\\x\\planted.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    Outcome o = RunToEnd(r.selection, L"Btn_error_continue");
    EXPECT_EQ(o.tip, L"恢复完成");
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\planted.txt",
                                                       L"TorvRecover 5 14-3-9 (2)\\C盘\\x\\one.txt"}));
}

namespace {

// Wine makes no junctions: this stands in for the attributes of a folder
// that another account replaced by a junction (any folder named "linked").
DWORD LinkedFolderAttributes(HANDLE, const std::wstring& path) {
    const bool linked = path.size() >= 8 && path.compare(path.size() - 8, 8, L"\\linked\\") == 0;
    return FILE_ATTRIBUTE_DIRECTORY | (linked ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

}  // namespace

// A link on the way to a file's folder is never followed. The folders the
// run makes are held from their making; one it left and comes back to (here
// "linked", as if another account had put a junction in its place once the
// run had left it) is reopened without following a link and refused when it
// is one: its files go to a folder made anew beside it.
TEST(RecoveryDialog, ALinkOnTheWayIsNotFollowed) {
    Scripted scripted;
    SetRecoverFolderAttributes(&LinkedFolderAttributes);
    const std::wstring out = FreshFolder("recover_linked");
    SetDestination(out);
    OrderedRecords r(3);
    r.Add(1, L"C:\\linked\\", L"one.txt");
    r.Add(2, L"C:\\plain\\", L"two.txt");
    r.Add(3, L"C:\\linked\\deeper\\", L"three.txt");
    Outcome o = RunToEnd(r.selection, L"Btnclose", [] {
        std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
        return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos;
    });
    SetRecoverFolderAttributes(nullptr);
    EXPECT_EQ(o.tip, L"恢复完成");
    ASSERT_EQ(scripted.engine.starts.size(), 3u);
    EXPECT_EQ(FilesBelow(out + L"\\TorvRecover 5 14-3-9\\C盘"),
              (std::set<std::wstring>{L"linked\\one.txt", L"plain\\two.txt", L"linked (2)\\deeper\\three.txt"}));
}

namespace {

// The window the dialog is modal over, as the main window is.
class OwnerWindow : public ui::WindowImplBase {
public:
    OwnerWindow() { Create(nullptr, L"主窗口", WS_POPUP | WS_VISIBLE, 0, 0, 0, 600, 400); }
    ~OwnerWindow() override {
        if (IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    }

protected:
    const wchar_t* GetWindowClassName() const override { return L"RecoverTestOwner"; }
    std::wstring GetSkinFile() override { return L"<Window size=\"600,400\"><VerticalLayout/></Window>"; }
};

// A thumbnail recovery that stays at 50 % until the test lets it end.
struct HeldThumbnail {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~HeldThumbnail() {
        CloseHandle(started);
        CloseHandle(finish);
    }
};
HeldThumbnail* g_held = nullptr;

int HeldStart(uint64_t, const wchar_t* target) {
    CloseHandle(CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    TellTargetMade(target);
    SetEvent(g_held->started);
    return 0;
}

int HeldProgress(uint32_t* progress) {
    *progress = WaitForSingleObject(g_held->finish, 0) == WAIT_OBJECT_0 ? 100 : 50;
    return 0;
}

}  // namespace

// The user's run waits while the thumbnail worker has the engine's one
// recovery slot. Leaving the dialog then, by any of its ways out, ends the
// run at once: the dialog closes while the slot is still taken, and no file
// is started once it is free (the worker has ended before the window the
// dialog is modal over, whose records it read, is usable again).
TEST(RecoveryDialog, LeavingWhileAThumbnailHoldsTheSlotStartsNothing) {
    Scripted scripted;
    SetDestination(FreshFolder("recover_held"));
    const std::wstring thumbnails = FreshFolder("recover_held_thumbnails") + L"\\";
    struct Way {
        const char* name;
        std::function<void(UiScript&)> leave;
    };
    auto click = [](const wchar_t* button) {
        return [button](UiScript& s) { s.Then([] { return true; }, [button] { UiDriver::Click(RecoveringDialog(), button); }); };
    };
    const Way ways[] = {
        {"取消", click(L"btncancel")},
        {"close, then 确定 in the box",
         [](UiScript& s) {
             s.Then([] { return true; }, [] { UiDriver::Click(RecoveringDialog(), L"Btnclose"); })
                 .Then([] { return AbortBox() != nullptr; }, [] { UiDriver::Click(AbortBox(), L"Btn_cancle"); });
         }},
        {"Escape", [](UiScript& s) { s.Then([] { return true; }, [] { UiDriver::PressKey(RecoveringDialog(), VK_ESCAPE); }); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HeldThumbnail held;
        g_held = &held;
        SetThumbnailRecovery({&HeldStart, &HeldProgress});
        g_thumbnail_folder = thumbnails;
        g_thumbnail_published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        StartThumbnailWorker();
        FoundFile picture{};
        picture.id = 99;
        picture.name = const_cast<wchar_t*>(L"deleted.gif");
        picture.folder_path = L"C:\\lost\\";
        picture.extension = L"gif";
        picture.state = 1;
        QueueThumbnail(&picture);
        ASSERT_EQ(WaitForSingleObject(held.started, 10000), WAIT_OBJECT_0);

        OwnerWindow owner;
        Records records;
        records.Add(1, L"C:\\x\\", L"one.txt");
        records.Add(2, L"C:\\x\\", L"two.txt");
        bool owner_disabled = false;
        int ticks = 0;
        UiScript script;
        script.Then([] { return RecoveringDialog() != nullptr; },
                    [&] { owner_disabled = !IsWindowEnabled(owner.GetHWND()); });
        way.leave(script);
        // Should the dialog wait for the thumbnail, it is let go after a
        // while, so that the test ends.
        script.Then([&] { return ++ticks > 250; }, [&] { SetEvent(held.finish); });
        script.Start();
        EXPECT_EQ(ShowDataRecoveringDlg(owner.GetHWND(), records.selection), 2);
        EXPECT_EQ(WaitForSingleObject(held.finish, 0), DWORD(WAIT_TIMEOUT)) << "the dialog waited for the thumbnail";
        EXPECT_FALSE(script.GaveUp());
        EXPECT_TRUE(owner_disabled);
        SetEvent(held.finish);
        ASSERT_EQ(WaitForSingleObject(g_thumbnail_published, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(scripted.engine.starts.empty());

        StopThumbnailWorker();
        SetThumbnailRecovery({});
        CloseHandle(g_thumbnail_published);
        g_thumbnail_published = nullptr;
        g_thumbnail_folder.clear();
        g_held = nullptr;
    }
}

namespace {

// The engine's one recovery slot, shared by a preview copy and the user's
// run: a start while another recovery runs is refused with -1. The preview
// copy stays at 50 % until it is let go; the run's files end at once.
constexpr uint64_t kPreviewCopyId = 500;
std::atomic<uint64_t> g_slot_holder{0};
std::atomic<bool> g_copy_let_go{false};
std::mutex g_slot_starts_lock;
std::vector<std::pair<uint64_t, int>> g_slot_starts;

int OneSlotStart(uint64_t id, const wchar_t* target) {
    uint64_t free_slot = 0;
    const int result = g_slot_holder.compare_exchange_strong(free_slot, id) ? 0 : -1;
    {
        std::lock_guard<std::mutex> hold(g_slot_starts_lock);
        g_slot_starts.emplace_back(id, result);
    }
    if (result == 0) {
        CloseHandle(CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        TellTargetMade(target);
    }
    return result;
}

int OneSlotProgress(uint32_t* progress) {
    if (g_slot_holder == kPreviewCopyId && !g_copy_let_go) {
        *progress = 50;
        return 0;
    }
    g_slot_holder = 0;
    *progress = 100;
    return 0;
}

std::vector<std::pair<uint64_t, int>> SlotStarts() {
    std::lock_guard<std::mutex> hold(g_slot_starts_lock);
    return g_slot_starts;
}

}  // namespace

// A deleted document opened in the preview program is being copied when the
// user recovers files: the run waits for the copy to end instead of failing
// with the engine's refusal (-1), says so meanwhile, and every file is
// recovered.
TEST(RecoveryDialog, RunWaitsForAPreviewCopyInsteadOfFailing) {
    Scripted scripted;
    const PreviewRecoverCalls one_slot{&OneSlotStart, &OneSlotProgress};
    SetRecoverEngine({&OneSlotStart, &OneSlotProgress});
    SetPreviewRecoverCalls(&one_slot);
    SetPreviewProgramPath(L"Z:\\nowhere\\Quillet.exe");
    InitFileCategoryMap();
    g_thumbnail_folder = FreshFolder("recover_preview_copy") + L"\\";
    const std::wstring out = FreshFolder("recover_preview_copy_out");
    SetDestination(out);

    CMainFrame frame{L""};
    Records previewed;
    frame.PreviewFoundFile(previewed.Add(kPreviewCopyId, L"D:\\old\\", L"report.docx"));
    ASSERT_EQ(SlotStarts(), (std::vector<std::pair<uint64_t, int>>{{kPreviewCopyId, 0}}));

    Records records;
    records.Add(1, L"C:\\x\\", L"one.txt");
    records.Add(2, L"C:\\x\\", L"two.txt");
    std::vector<std::pair<uint64_t, int>> while_copying;
    std::wstring tip, tip_while_copying;
    int ticks = 0;
    UiScript script;
    script.Then([&] { return RecoveringDialog() && ++ticks > 25; },
                [&] {
                    while_copying = SlotStarts();
                    tip_while_copying = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                    g_copy_let_go = true;
                })
        .Then([] { return Finished() || UiDriver::Text(RecoveringDialog(), L"lbl_tip_info").find(L"错误码") != std::wstring::npos; },
              [&] {
                  tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
                  UiDriver::Click(RecoveringDialog(), L"Btnclose");
              });
    script.Start();
    ShowDataRecoveringDlg(nullptr, records.selection);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_EQ(tip, L"恢复完成");
    // The run says what it waits for.
    EXPECT_EQ(tip_while_copying, L"正在等待缩略图或预览文件的复制结束，请稍候…");
    // Nothing of the run was started while the copy ran.
    EXPECT_EQ(while_copying, (std::vector<std::pair<uint64_t, int>>{{kPreviewCopyId, 0}}));
    std::vector<std::pair<uint64_t, int>> starts = SlotStarts();
    ASSERT_EQ(starts.size(), 3u);
    for (const auto& [id, result] : starts) EXPECT_EQ(result, 0) << id;
    EXPECT_EQ(FilesBelow(out).size(), 2u);

    SetPreviewProgramPath(L"");
    SetPreviewRecoverCalls(nullptr);
    g_thumbnail_folder.clear();
    g_slot_starts.clear();
    g_copy_let_go = false;
}

// While the run waits for the engine's slot, the destination dialog may run
// again (the preview program's Recover) and choose another folder: the run
// writes into the folder chosen when its dialog opened.
TEST(RecoveryDialog, TheRunWritesIntoTheDestinationItOpenedWith) {
    Scripted scripted;
    const std::wstring first = FreshFolder("recover_kept_destination");
    const std::wstring other = FreshFolder("recover_other_destination");
    HeldThumbnail held;
    g_held = &held;
    SetThumbnailRecovery({&HeldStart, &HeldProgress});
    g_thumbnail_folder = FreshFolder("recover_kept_thumbnails") + L"\\";
    g_thumbnail_published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StartThumbnailWorker();
    FoundFile picture{};
    picture.id = 99;
    picture.name = const_cast<wchar_t*>(L"deleted.gif");
    picture.folder_path = L"C:\\lost\\";
    picture.extension = L"gif";
    picture.state = 1;
    QueueThumbnail(&picture);
    ASSERT_EQ(WaitForSingleObject(held.started, 10000), WAIT_OBJECT_0);

    SetDestination(first);
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    UiScript script;
    script.Then([] { return RecoveringDialog() != nullptr; },
                [&] {
                    SetDestination(other);
                    SetEvent(held.finish);
                })
        .Then([] { return Finished(); }, [] { UiDriver::Click(RecoveringDialog(), L"Btn_error_continue"); });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(nullptr, r.selection), 1);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_EQ(FilesBelow(first), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\one.txt"}));
    EXPECT_TRUE(FilesBelow(other).empty());

    StopThumbnailWorker();
    SetThumbnailRecovery({});
    CloseHandle(g_thumbnail_published);
    g_thumbnail_published = nullptr;
    g_thumbnail_folder.clear();
    g_held = nullptr;
}

// The engine cannot cancel a copy. A thumbnail worker stopped in the middle
// of one ends once the engine has: the user's recovery right after it finds
// the engine's one slot free instead of refused.
TEST(RecoveryDialog, ARecoveryAfterTheThumbnailWorkerStoppedMidCopyIsNotRefused) {
    SetUpSkins();
    SetRecoverClock(&FixedClock);
    OneSlotEngine slot;
    g_thumbnail_folder = FreshFolder("recover_after_thumbnails") + L"\\";
    StartThumbnailWorker();
    FoundFile picture{};
    picture.id = 98;
    picture.name = const_cast<wchar_t*>(L"deleted.gif");
    picture.folder_path = L"C:\\lost\\";
    picture.extension = L"gif";
    picture.state = 1;
    QueueThumbnail(&picture);
    ASSERT_EQ(WaitForSingleObject(slot.Started(), 10000), WAIT_OBJECT_0);
    slot.LetCopiesEnd();
    StopThumbnailWorker();

    const std::wstring out = FreshFolder("recover_after_thumbnails_out");
    SetDestination(out);
    Records r;
    r.Add(1, L"C:\\x\\", L"one.txt");
    Outcome o = RunToEnd(r.selection, L"Btnclose", [] {
        std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
        return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos;
    });
    EXPECT_EQ(o.tip, L"恢复完成");
    EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{L"TorvRecover 5 14-3-9\\C盘\\x\\one.txt"}));
    SetRecoverClock(nullptr);
    g_thumbnail_folder.clear();
}

TEST(RecoveryDialog, OpenButtonOpensTheFileFolderOrTheDatedFolder) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_open");
    SetDestination(out);
    Records single;
    single.Add(1, L"C:\\Users\\a\\", L"b.txt");
    EXPECT_EQ(RunToEnd(single.selection, L"Btn_open_derict", Finished, L"Btnclose").result, 2);
    Records several;
    several.Add(1, L"C:\\Users\\a\\", L"b.txt");
    several.Add(2, L"C:\\Users\\c\\", L"d.txt");
    EXPECT_EQ(RunToEnd(several.selection, L"Btn_open_derict", Finished, L"Btnclose").result, 2);
    ASSERT_EQ(g_shell_calls.size(), 2u);
    EXPECT_EQ(g_shell_calls[0].verb, L"open");
    EXPECT_EQ(g_shell_calls[0].file, L"Explorer.exe");
    EXPECT_EQ(g_shell_calls[0].parameters, L"\"" + out + L"\\TorvRecover 5 14-3-9\\C盘\\Users\\a\"");
    EXPECT_EQ(g_shell_calls[0].show, SW_SHOWDEFAULT);
    // The second run, in the same second, has a dated folder of its own.
    EXPECT_EQ(g_shell_calls[1].parameters, L"\"" + out + L"\\TorvRecover 5 14-3-9 (2)\"");
}

// ---------------------------------------------------------------- real engine

namespace {

struct Find {
    uint64_t id;
    std::wstring name, path;
    uint32_t state, folder;
    uint64_t size;
};
std::mutex g_finds_lock;
std::vector<Find> g_finds;

extern "C" void OnFound(scan_file_info* info) {
    std::lock_guard<std::mutex> hold(g_finds_lock);
    g_finds.push_back({info->id, info->name, info->path, info->state, info->folder, info->size});
}

std::string FixtureText(const std::string& name) {
    std::ifstream in(fixture_dir() + "/recover/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           CompareStringOrdinal(text.c_str() + text.size() - tail.size(), int(tail.size()), tail.c_str(),
                                int(tail.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

TEST(RecoveryDialog, RealEngineWritesTheBytesOfTheImageFilesBeyondTheOldPathLimit) {
    SetUpSkins();
    ResetRecoverEngine();
    SetRecoverClock(&FixedClock);
    partion_info* partitions = nullptr;
    int count = fetch_all_partion_info(&partitions);
    ASSERT_GT(count, 0);
    int fat = -1;
    for (int i = 0; i < count; ++i)
        if (partitions[i].file_sys_type == FS_FAT16) fat = int(partitions[i].index);
    ASSERT_NE(fat, -1);
    g_finds.clear();
    ASSERT_EQ(start_scan_partion(unsigned(fat), &OnFound), 0);
    uint32_t progress = 0;
    for (int i = 0; i < 3000 && (get_scan_progress(&progress), progress < 100); ++i) Sleep(20);
    ASSERT_EQ(progress, 100u);

    const std::wstring long_folder = Widen(FixtureText("long_folder.txt"));
    const std::wstring long_file = Widen(FixtureText("long_file.txt"));
    ASSERT_FALSE(long_folder.empty());
    struct Wanted {
        std::wstring folder_tail, name, source;
        bool deleted;
    } wanted[] = {
        {L"\\Users\\a\\", L"b.txt", L"b.txt", false},
        {L"\\Docs\\", L"report.docx", L"report.docx", false},
        {L"\\Docs\\", L"one.bin", L"gone.bin", true},  // the deleted entry's first character is gone
        {L"\\Docs\\" + long_folder + L"\\", long_file, L"long.bin", false},
    };
    Records r;
    std::vector<std::pair<FoundFile*, std::wstring>> expected;  // record, source file
    for (const Wanted& w : wanted) {
        const Find* hit = nullptr;
        for (const Find& f : g_finds)
            if (!f.folder && EndsWithNoCase(f.path, w.folder_tail) && EndsWithNoCase(f.name, w.name)) {
                hit = &f;
                break;
            }
        ASSERT_NE(hit, nullptr) << Narrow(w.name);
        EXPECT_EQ(hit->state != 10, w.deleted) << Narrow(w.name);
        expected.emplace_back(r.Add(hit->id, hit->path, hit->name, hit->state), w.source);
    }

    // A destination deep enough that every mirrored target passes 260 characters.
    std::wstring out = FreshFolder("recover_real");
    for (int i = 0; i < 2; ++i) {
        out += L"\\destination-folder-with-a-long-name-" + std::to_wstring(i);
        CreateDirectoryW(Long(out).c_str(), nullptr);
    }
    ASSERT_LT(out.size(), size_t(MAX_PATH));
    SetDestination(out);
    Outcome o = RunToEnd(r.selection, L"Btn_error_continue");
    EXPECT_EQ(o.tip, L"恢复完成");
    EXPECT_EQ(o.result, 1);

    const std::wstring root = out + L"\\TorvRecover 5 14-3-9\\";
    for (const auto& [record, source] : expected) {
        std::wstring target = root;
        for (const std::wstring& piece : MirrorFolderPieces(record->folder_path)) target += piece + L"\\";
        target += record->name;
        SCOPED_TRACE(Narrow(target));
        if (record->name == long_file) {
            EXPECT_GT(target.size(), size_t(MAX_PATH));
        }
        std::vector<uint8_t> want = ReadAll(windows_path(fixture_dir() + "/recover/src/") + source);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(ReadAll(target), want);
    }
    EXPECT_EQ(FilesBelow(root.substr(0, root.size() - 1)).size(), expected.size());
    SetRecoverClock(nullptr);
}
