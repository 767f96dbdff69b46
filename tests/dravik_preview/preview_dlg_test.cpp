// The preview dialog on the delivered skin: text, pictures, thumbnails,
// messages, the size limit and the progress of a copy's recovery. The
// engine's recovery and the thumbnail worker are scripted; the timers are
// driven by the test so that nothing waits for a second to pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/preview_dlg.h"
#include "dravik_preview/preview_fixture.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// The message every case below expects when the dialog gives up on a file's content: pictures too
// large to decode, a TIFF under a .jpg name, and each failing copy in CopyThatCannotBeMadeSaysSo.
const std::wstring kCannotPreview = L"文件无法预览, 您可以恢复到电脑后进行查看";

// Stands in for the thumbnail worker through the function pointers in thumbnails_; its state is
// static so that plain function pointers can reach it, which is why SetUp clears both members
// before each test.
struct FakeThumbnails {
    static inline std::vector<FoundFile*> queued;
    static inline std::wstring ready;  // the thumbnail's path once the worker has made it
    // Records each file the dialog hands to the worker, so a test can check that exactly one was
    // queued and which one.
    static void Queue(FoundFile* file) { queued.push_back(file); }
    // Ignores which file is asked for: while ready is empty the dialog keeps waiting, and once a
    // test sets ready, any file's thumbnail is that path.
    static bool Find(FoundFile*, std::wstring& path) {
        if (ready.empty()) return false;
        path = ready;
        return true;
    }
};

// What the dialog shows, read through the driver.
struct Shown {
    bool text = false, picture = false, recover = false, progress = false;
    std::wstring message, picture_path, percent;
    int filled = -1, rest = -1;
};

// Reads everything by control name from the delivered skin, so a renamed control in
// data_preview_dlg.xml changes what these tests see.
Shown Read(HWND hwnd) {
    Shown s;
    s.text = UiDriver::Visible(hwnd, L"hor_txt");
    s.picture = UiDriver::Visible(hwnd, L"hor_bmp");
    s.recover = UiDriver::Enabled(hwnd, L"Btn_recover");
    s.progress = UiDriver::Visible(hwnd, L"lbl_progress_preview_txt");
    s.message = UiDriver::Text(hwnd, L"edit_preview_txt");
    s.picture_path = UiDriver::Attr(hwnd, L"lbl_preview_bmp", L"bkimage");
    s.percent = UiDriver::Text(hwnd, L"lbl_progress_preview_txt");
    // The bar is two labels whose fixed widths split its length: in the copy test 45% gives 90
    // filled and 110 left, and 90 is 45% of their sum, 200.
    s.filled = UiDriver::Find(hwnd, L"lbl_progress_preview_pro")->GetFixedWidth();
    s.rest = UiDriver::Find(hwnd, L"lbl_progress_preview_org")->GetFixedWidth();
    return s;
}

class PreviewDialogTest : public PreviewTest {
protected:
    // The base fixture comes first, then the skins, then the fakes are emptied before they are
    // registered, so no call from a new dialog can see an earlier test's queue or thumbnail.
    void SetUp() override {
        PreviewTest::SetUp();
        SetUpSkins();
        FakeThumbnails::queued.clear();
        FakeThumbnails::ready.clear();
        SetPreviewThumbnailCalls(&thumbnails_);
    }
    // Unregisters the fake before the base teardown, the reverse of SetUp's order.
    void TearDown() override {
        SetPreviewThumbnailCalls(nullptr);
        PreviewTest::TearDown();
    }

    // Opens the dialog for a record, runs the step while it is open, closes it.
    void Run(TestRecord& record, const std::function<void(CDataPreviewDlg&, HWND)>& step) {
        // Folder and name are joined as they are, so every record's folder must end in a
        // backslash, as Scratch() + L"\\" does.
        std::wstring path = std::wstring(record.folder) + record.name;
        CDataPreviewDlg dialog(L"data_preview_dlg.xml", path, &record.file);
        ASSERT_NE(dialog.Create(nullptr, L"预览", 0, 0), nullptr);
        UiScript script;
        // The condition holds at once, so the step runs as soon as the script is first given a
        // turn; the script is started before ShowModal, and the step ends the modal loop itself by
        // clicking btncancel.
        script.Then([] { return true; },
                    [&] {
                        EXPECT_EQ(UiDriver::Text(dialog.GetHWND(), L"lbl_file_path"), path);
                        step(dialog, dialog.GetHWND());
                        // What the step showed is laid out before the button is clicked.
                        RedrawWindow(dialog.GetHWND(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
                        UiDriver::Click(dialog.GetHWND(), L"btncancel");
                    });
        script.Start();
        // A dialog closed through btncancel ends its modal loop with 2.
        EXPECT_EQ(dialog.ShowModal(), 2u);
        EXPECT_FALSE(script.GaveUp());
    }

    // The thumbnail folder without its last character, its trailing separator; tests add the
    // backslash back when they build a record's folder.
    std::wstring Scratch() const { return g_thumbnail_folder.substr(0, g_thumbnail_folder.size() - 1); }

    // Registered in SetUp and unregistered in TearDown, so the pointers the dialog holds never
    // outlive the fixture.
    const PreviewThumbnailCalls thumbnails_{&FakeThumbnails::Queue, &FakeThumbnails::Find};
};

}  // namespace

TEST(PreviewText, FirstBytesUpToAZeroWithoutACutCharacter) {
    struct Case {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"plain", L"plain"},
        {"ab\0cd", L"ab"},
        {"\xE4\xB8\xAD\xE6\x96\x87", L"中文"},
        {"a\xE4\xB8", L"a"},                       // three-byte character cut after two
        {"a\xE4", L"a"},                           // cut after one
        {"a\xF0\x9F\x98", L"a"},                   // four-byte character cut after three
        {"a\xF0\x9F\x98\x80", L"a\U0001F600"},     // whole
        {"a\xC3\xA9", L"a\u00E9"},
    };
    // Each case checks that the bytes are cut before a character that is not whole: an incomplete
    // three- or four-byte UTF-8 sequence at the end is dropped, while a complete one is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(PreviewTextFromBytes(c.bytes.data(), c.bytes.size()), c.text);
    }
}

TEST(PreviewPicture, SizeComesFromTheHeaderOfTheContent) {
    struct Case {
        const char* file;
        bool known;
        LONG cx, cy;
    } cases[] = {
        {"small.png", true, 40, 30}, {"small.gif", true, 40, 30}, {"small.bmp", true, 40, 30},
        {"small.jpg", true, 40, 30},  // its frame header follows a long comment
        {"wide.png", true, 20000, 2}, {"tall.gif", true, 2, 17000}, {"small.tif", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HANDLE h = CreateFileW(fixture_path(std::string("preview/") + c.file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // One read of at most 65536 bytes; the size of each picture must be found within what this
        // read returns.
        std::vector<uint8_t> bytes(65536);
        DWORD got = 0;
        ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr);
        CloseHandle(h);
        SIZE size{};
        ASSERT_EQ(ReadPictureSize(bytes.data(), got, size), c.known);
        // A known size must also need a complete header: the first 8 bytes are too few for any of
        // these files, and for small.jpg, whose frame header follows a long comment, so are the
        // first 100.
        if (c.known) {
            EXPECT_EQ(size.cx, c.cx);
            EXPECT_EQ(size.cy, c.cy);
            // A header cut short is not guessed at.
            EXPECT_FALSE(ReadPictureSize(bytes.data(), std::string(c.file) == "small.jpg" ? 100 : 8, size));
        }
    }
}

// The limit is 104857600 bytes, 100 × 1024 × 1024: a file of exactly that size is still shown, and
// one byte more brings the size message and disables recovery.
TEST_F(PreviewDialogTest, SizeLimitIsOneHundredMebibytes) {
    for (uint64_t size : {uint64_t(104857600), uint64_t(104857601)}) {
        SCOPED_TRACE(size);
        TestRecord record(L"big.txt", Scratch() + L"\\", 0, size);
        // The file is made at the full size, so the dialog checks a real file, and its zero first
        // bytes leave the text empty.
        MakeSizedFile(std::wstring(record.folder) + record.name, size);
        Run(record, [&](CDataPreviewDlg&, HWND hwnd) {
            Shown s = Read(hwnd);
            EXPECT_TRUE(s.text);
            if (size == 104857600) {
                EXPECT_EQ(s.message, L"");  // its first bytes are zeros
                EXPECT_TRUE(s.recover);
            } else {
                EXPECT_EQ(s.message, L"文件大于100M，目前暂时不支持");
                EXPECT_FALSE(s.recover);
            }
        });
    }
}

TEST_F(PreviewDialogTest, TextShowsTheFirst4096BytesAndNoCutCharacter) {
    // Ten thousand 'a' bytes with a 'b' every 100, so the shown text ending at the wrong offset
    // would also differ in where its b's fall.
    std::string ascii(10000, 'a');
    for (size_t i = 0; i < ascii.size(); i += 100) ascii[i] = 'b';
    // 4095 bytes of 'c', then a three-byte character across the 4096-byte mark: only the 'c's are
    // shown, since a cut character is dropped.
    std::string split = std::string(4095, 'c') + "\xE4\xB8\xAD" + "tail";  // 中 at bytes 4095..4097
    struct Case {
        const wchar_t* name;
        std::string bytes;
        std::wstring shown;
    } cases[] = {
        {L"long.txt", ascii, std::wstring(ascii.begin(), ascii.begin() + 4096)},
        {L"split.txt", split, std::wstring(4095, L'c')},
        {L"lines.log", "one\ntwo\r\nthree", L"one\r\ntwo\r\nthree"},
        {L"empty.txt", "", L"文档大小是0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        TestRecord record(c.name, Scratch() + L"\\", 0, c.bytes.size());
        WriteFileBytes(std::wstring(record.folder) + record.name, c.bytes);
        Run(record, [&](CDataPreviewDlg&, HWND hwnd) {
            Shown s = Read(hwnd);
            EXPECT_TRUE(s.text);
            EXPECT_FALSE(s.picture);
            EXPECT_EQ(s.message, c.shown);
            EXPECT_TRUE(s.recover);
            EXPECT_FALSE(s.progress);
        });
    }
    // The record names 10 bytes but no file is written, so opening it fails and the dialog shows
    // its open-error message.
    TestRecord missing(L"gone.txt", Scratch() + L"\\", 0, 10);
    Run(missing, [](CDataPreviewDlg&, HWND hwnd) { EXPECT_EQ(Read(hwnd).message, L"文档打开错误"); });
}

// An existing picture is shown from its own path as the label's bkimage, with no copy and no
// progress; wide.png (20000 by 2) and tall.gif (2 by 17000) are refused with no image set.
TEST_F(PreviewDialogTest, ExistingPictureShowsFromItsPlaceUnlessTooLargeToDecode) {
    std::wstring folder = windows_path(fixture_dir() + "/preview/");
    TestRecord png(L"small.png", folder, 0, 100);
    Run(png, [&](CDataPreviewDlg&, HWND hwnd) {
        Shown s = Read(hwnd);
        EXPECT_TRUE(s.picture);
        EXPECT_FALSE(s.text);
        EXPECT_EQ(s.picture_path, folder + L"small.png");
        EXPECT_TRUE(s.recover);
        EXPECT_FALSE(s.progress);
    });
    for (const wchar_t* name : {L"wide.png", L"tall.gif"}) {
        TestRecord huge(name, folder, 0, 100);
        Run(huge, [](CDataPreviewDlg&, HWND hwnd) {
            Shown s = Read(hwnd);
            EXPECT_FALSE(s.picture);
            EXPECT_EQ(s.message, kCannotPreview);
            EXPECT_EQ(s.picture_path, L"");
        });
    }
    // A TIFF named .jpg is not decoded blindly either.
    std::wstring disguised = g_thumbnail_folder + L"photo.jpg";
    // The TIFF is copied under a .jpg name, so only its header, not the extension, can keep the
    // dialog from decoding it.
    CopyFileW((folder + L"small.tif").c_str(), disguised.c_str(), FALSE);
    TestRecord tif(L"photo.jpg", g_thumbnail_folder, 0, 100);
    Run(tif, [](CDataPreviewDlg&, HWND hwnd) { EXPECT_EQ(Read(hwnd).message, kCannotPreview); });
}

// Cameras and editors may leave far more metadata before the frame header
// than a fixed first read holds; the header is found wherever it lies.
TEST_F(PreviewDialogTest, AJpegWhoseFrameHeaderFollowsLongMetadataShows) {
    std::wstring folder = windows_path(fixture_dir() + "/preview/");
    SIZE size{};
    // Reading from the file itself finds the 40 by 30 frame header beyond the long metadata.
    ASSERT_TRUE(ReadPictureFileSize(folder + L"metadata.jpg", size));
    EXPECT_EQ(size.cx, 40);
    EXPECT_EQ(size.cy, 30);
    TestRecord jpg(L"metadata.jpg", folder, 0, 325323);
    Run(jpg, [&](CDataPreviewDlg&, HWND hwnd) {
        Shown s = Read(hwnd);
        EXPECT_TRUE(s.picture);
        EXPECT_FALSE(s.text) << std::string(s.message.begin(), s.message.end());
        EXPECT_EQ(s.picture_path, folder + L"metadata.jpg");
    });
}

TEST_F(PreviewDialogTest, DeletedPictureIsCopiedAwayShowingProgressThenShownFromTheCopy) {
    std::wstring folder = windows_path(fixture_dir() + "/preview/");
    // The scripted recovery copies this file to whatever target the dialog asks for and reports
    // percent as its progress.
    FakeRecovery::copy_from = folder + L"small.png";
    FakeRecovery::percent = 50;
    TestRecord record(L"holiday.png", L"C:\\photos\\", 11, 300, 77);
    Run(record, [&](CDataPreviewDlg& dialog, HWND hwnd) {
        ASSERT_EQ(FakeRecovery::targets.size(), 1u);
        const std::wstring copy = FakeRecovery::targets[0];
        // The copy is made inside the thumbnail folder, and recovery stays disabled while it runs.
        EXPECT_EQ(copy.compare(0, g_thumbnail_folder.size(), g_thumbnail_folder), 0);
        EXPECT_FALSE(Read(hwnd).recover);
        // The engine reports 50, and the dialog shows 45% for it; the bar splits its 200 as 90 and
        // 110.
        dialog.OnPreviewDlgTimer(kCopyTimerId);
        Shown s = Read(hwnd);
        EXPECT_EQ(s.percent, L"45%");
        EXPECT_EQ(s.filled, 90);
        EXPECT_EQ(s.rest, 110);
        // At 100 the picture is shown from the copy, g_preview_file_path names the copy, recovery
        // is enabled again and the progress label is hidden.
        FakeRecovery::percent = 100;
        dialog.OnPreviewDlgTimer(kCopyTimerId);
        s = Read(hwnd);
        EXPECT_TRUE(s.picture);
        EXPECT_EQ(s.picture_path, copy);
        EXPECT_EQ(g_preview_file_path, copy);
        EXPECT_TRUE(s.recover);
        EXPECT_FALSE(s.progress);
    });
}

// The engine has one progress value: a recovery run the user starts once the
// copy has ended, and before the dialog's next tick, changes it (here to a
// failing file of the run). The dialog still learns its own copy's end.
TEST_F(PreviewDialogTest, TheCopysOwnEndShowsAlsoWhenAUsersRunStartedBeforeTheTick) {
    FakeRecovery::copy_from = windows_path(fixture_dir() + "/preview/small.png");
    FakeRecovery::percent = 50;
    TestRecord record(L"holiday.png", L"C:\\photos\\", 11, 300, 78);
    Run(record, [&](CDataPreviewDlg& dialog, HWND hwnd) {
        ASSERT_EQ(FakeRecovery::targets.size(), 1u);
        const std::wstring copy = FakeRecovery::targets[0];
        dialog.OnPreviewDlgTimer(kCopyTimerId);
        // The copy ends before the dialog's next tick, so that tick is the first chance the dialog
        // has to see it.
        FakeRecovery::percent = 100;
        // The user's run sees the copy end, holds the slot and starts.
        ASSERT_TRUE(HoldThumbnailRecoveries());
        // The run now owns the single progress value with a failing result, which the dialog must
        // not take for the end of its own copy.
        FakeRecovery::percent = 1108;
        FakeRecovery::progress_result = -1;
        dialog.OnPreviewDlgTimer(kCopyTimerId);
        Shown s = Read(hwnd);
        EXPECT_TRUE(s.picture) << "the run's failure was taken for the copy's";
        EXPECT_EQ(s.picture_path, copy);
        EXPECT_NE(s.message, kCannotPreview);
        // Gives back the slot taken above, inside the step, while the dialog is still open.
        ReleaseThumbnailRecoveries();
    });
}

TEST_F(PreviewDialogTest, DeletedVideoIsCopiedThenNamedUnsupported) {
    FakeRecovery::copy_from = windows_path(fixture_dir() + "/preview/small.png");
    // The copy is complete at the first tick; after it a video is named as an unsupported format,
    // and recovery stays enabled.
    FakeRecovery::percent = 100;
    TestRecord record(L"clip.mp4", L"C:\\v\\", 1, 300);
    Run(record, [&](CDataPreviewDlg& dialog, HWND hwnd) {
        dialog.OnPreviewDlgTimer(kCopyTimerId);
        Shown s = Read(hwnd);
        EXPECT_EQ(s.message, L"目前暂不支持此文件格式的预览, 您可以恢复到电脑后进行查看");
        EXPECT_TRUE(s.recover);
    });
}

TEST_F(PreviewDialogTest, CopyThatCannotBeMadeSaysSo) {
    struct Case {
        const char* what;
        int start_result;
        int progress_result;
        bool folder;
        bool recover_enabled;
    } cases[] = {
        {"recovery slot taken", -1, 0, true, true},
        {"no folder away from the scanned volume", 0, 0, false, true},
        {"recovery failed", 0, -1, true, false},
        {"copy missing at 100", 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from fresh scripted results, so one case's failure does not carry into
        // the next.
        FakeRecovery::Reset();
        FakeRecovery::start_result = c.start_result;
        FakeRecovery::progress_result = c.progress_result;
        FakeRecovery::percent = 100;
        std::wstring folder = g_thumbnail_folder;
        // With no thumbnail folder there is no place for a copy; the folder is restored after the
        // case.
        if (!c.folder) g_thumbnail_folder.clear();
        TestRecord record(L"notes.txt", L"C:\\n\\", 1, 300);
        Run(record, [&](CDataPreviewDlg& dialog, HWND hwnd) {
            // The timer is ticked only when a copy was started and has somewhere to go; the other
            // two cases must show the message without a tick.
            if (c.start_result == 0 && c.folder) dialog.OnPreviewDlgTimer(kCopyTimerId);
            Shown s = Read(hwnd);
            EXPECT_TRUE(s.text);
            EXPECT_EQ(s.message, kCannotPreview);
            EXPECT_EQ(s.recover, c.recover_enabled);
        });
        // A copy target is recorded whenever a folder exists, even when the engine refuses to
        // start.
        EXPECT_EQ(FakeRecovery::targets.size(), c.folder ? 1u : 0u);
        g_thumbnail_folder = folder;
    }
}

TEST_F(PreviewDialogTest, OtherPicturesWaitForTheirThumbnailWithTheProgressClimbingTo99) {
    std::wstring folder = windows_path(fixture_dir() + "/preview/");
    TestRecord record(L"scan.tif", folder, 0, 300);
    Run(record, [&](CDataPreviewDlg& dialog, HWND hwnd) {
        ASSERT_EQ(FakeThumbnails::queued.size(), 1u);
        EXPECT_EQ(FakeThumbnails::queued[0], &record.file);
        std::vector<std::wstring> seen;
        // 200 ticks, with the percent read every 20: it shows one point more every 20 ticks, from
        // 91% at tick 20, and stays at 99% until the thumbnail exists.
        for (int tick = 1; tick <= 200; ++tick) {
            dialog.OnPreviewDlgTimer(kThumbnailTimerId);
            if (tick % 20 == 0) seen.push_back(Read(hwnd).percent);
        }
        EXPECT_EQ(seen, (std::vector<std::wstring>{L"91%", L"92%", L"93%", L"94%", L"95%", L"96%", L"97%", L"98%",
                                                   L"99%", L"99%"}));
        // Once the worker has a thumbnail, the very next tick shows it and hides the progress.
        FakeThumbnails::ready = folder + L"small.jpg";
        dialog.OnPreviewDlgTimer(kThumbnailTimerId);
        Shown s = Read(hwnd);
        EXPECT_TRUE(s.picture);
        EXPECT_EQ(s.picture_path, folder + L"small.jpg");
        EXPECT_TRUE(s.recover);
        EXPECT_FALSE(s.progress);
    });
    // A deleted one is not copied: the worker recovers it itself. Without a
    // thumbnail after 40 seconds of ticks the dialog gives up.
    FakeThumbnails::ready.clear();
    TestRecord deleted(L"raw.tif", L"C:\\r\\", 1, 300);
    Run(deleted, [&](CDataPreviewDlg& dialog, HWND hwnd) {
        // The 40 seconds are 400 ticks, so each tick stands for 100 ms; after all 400 the dialog
        // is still waiting, and it gives up on the 401st.
        for (int tick = 1; tick <= 400; ++tick) dialog.OnPreviewDlgTimer(kThumbnailTimerId);
        EXPECT_FALSE(Read(hwnd).text);
        dialog.OnPreviewDlgTimer(kThumbnailTimerId);
        EXPECT_EQ(Read(hwnd).message, L"目前暂不支持此文件的预览, 您可以恢复到电脑后进行查看");
    });
    // Neither picture was copied by the dialog: the deleted one is left for the worker to recover.
    EXPECT_TRUE(FakeRecovery::targets.empty());
}

TEST_F(PreviewDialogTest, TextsAndOtherFilesOpenTheDialogThroughTheRouting) {
    CMainFrame frame{L""};
    for (const wchar_t* name : {L"readme.txt", L"slides.pps"}) {
        SCOPED_TRACE(WideToUtf8(name));
        TestRecord record(name, Scratch() + L"\\", 0, 4);
        WriteFileBytes(std::wstring(record.folder) + record.name, "text");
        std::wstring shown;
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"预览") != nullptr; },
                    [&] {
                        HWND dialog = UiDriver::FindThreadWindow(L"关于", L"预览");
                        shown = UiDriver::Text(dialog, L"edit_preview_txt");
                        UiDriver::Click(dialog, L"Btnclose");
                    });
        script.Start();
        // Opens the dialog and runs its modal loop before returning, which is why the script is
        // started first and has finished by the time this call is back.
        frame.PreviewFoundFile(&record.file);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(shown, std::wstring(name) == L"readme.txt"
                             ? L"text"
                             : L"目前暂不支持此文件格式的预览, 您可以恢复到电脑后进行查看");
        // A text or other file shown in the dialog leaves no preview timer running, and the frame
        // remembers which file was previewed.
        EXPECT_FALSE(frame.PreviewTimerRunning());
        EXPECT_EQ(frame.LastPreviewedFile(), &record.file);
    }
}

// A deleted document is copied whole before the preview program can show
// it: beyond the preview's size limit the dialog says so, and nothing is
// copied (nor waited for).
TEST_F(PreviewDialogTest, DeletedDocumentsBeyondTheSizeLimitAreNotCopied) {
    CMainFrame frame{L""};
    // A program path that does not exist, so nothing is launched, and the routing decides on its
    // own whether to copy or open the dialog.
    SetPreviewProgramPath(L"Z:\\nowhere\\Quillet.exe");
    struct Case {
        const wchar_t* name;
        uint32_t state;
        uint64_t size;
        bool dialog;
    } cases[] = {
        {L"big.docx", 1, 104857601, true},
        {L"big.pdf", 30, 104857601, true},
        {L"live.pptx", 0, 104857601, false},  // read in place: nothing is copied
        {L"edge.xlsx", 1, 104857600, false},  // copied for the preview program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        FakeRecovery::targets.clear();
        TestRecord record(c.name, Scratch() + L"\\", c.state, c.size);
        bool opened = false;
        std::wstring shown;
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"预览") != nullptr; },
                    [&] {
                        HWND dialog = UiDriver::FindThreadWindow(L"关于", L"预览");
                        opened = true;
                        shown = UiDriver::Text(dialog, L"edit_preview_txt");
                        UiDriver::Click(dialog, L"Btnclose");
                    });
        script.Start();
        frame.PreviewFoundFile(&record.file);
        EXPECT_EQ(opened, c.dialog);
        if (c.dialog) {
            EXPECT_EQ(shown, L"文件大于100M，目前暂时不支持");
            EXPECT_TRUE(FakeRecovery::targets.empty());
            EXPECT_FALSE(frame.PreviewTimerRunning());
        } else {
            // Below the limit only a deleted file is copied for the preview program; a live one is
            // read in place. Either way the preview timer is left running.
            EXPECT_EQ(FakeRecovery::targets.size(), c.state ? 1u : 0u);
            EXPECT_TRUE(frame.PreviewTimerRunning());
        }
    }
    // Clears the program path so later tests see none.
    SetPreviewProgramPath(L"");
}

TEST_F(PreviewDialogTest, RecoverAsksForADestinationFirst) {
    TestRecord record(L"keep.txt", Scratch() + L"\\", 0, 4);
    WriteFileBytes(std::wstring(record.folder) + record.name, "keep");
    // Sets a destination beforehand, so the test can show that closing the chooser does not keep
    // it.
    wcscpy(g_destination, L"C:\\old\\");
    Run(record, [&](CDataPreviewDlg&, HWND hwnd) {
        bool asked = false;
        UiScript chooser;
        chooser.Then([] { return UiDriver::FindThreadWindow(L"选择路径") != nullptr; },
                     [&] {
                         asked = true;
                         UiDriver::Click(UiDriver::FindThreadWindow(L"选择路径"), L"Btnclose");
                     });
        chooser.Start();
        UiDriver::Click(hwnd, L"Btn_recover");  // runs the chooser's loop inside this step
        EXPECT_TRUE(asked);
        // Closing the chooser leaves the destination empty, and no recovery window follows.
        EXPECT_EQ(g_destination[0], L'\0');
        EXPECT_EQ(UiDriver::FindThreadWindow(L"关于", L"文件恢复"), nullptr);
    });
}
