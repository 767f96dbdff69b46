// Which files go to the preview program, the copy a deleted document is
// recovered to, the command line the preview program receives (a stand-in
// logs how it splits it) and timer 3's forwarding of the copy's progress.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/mainwindow/main_frame.h"
#include "common/path_shift.h"
#include "dravik_model/model_fixture.h"
#include "dravik_preview/preview_fixture.h"

namespace {

std::wstring TestExeFolder() {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(PreviewRouting, OfficePdfAndCsvDocumentsGoToQuilletWithTheirKind) {
    InitFileCategoryMap();
    struct Case {
        const wchar_t* name;
        const wchar_t* kind;  // null: the preview dialog
    } cases[] = {
        {L"a.doc", L"--word"},   {L"a.docx", L"--word"},  {L"a.rtf", L"--word"},   {L"a.dotx", L"--word"},
        {L"a.dotm", L"--word"},  {L"a.docm", L"--word"},  {L"a.xls", L"--excel"},  {L"a.xlsx", L"--excel"},
        {L"a.csv", L"--excel"},  {L"a.et", L"--excel"},   {L"a.ett", L"--excel"},  {L"a.xlt", L"--excel"},
        {L"a.xltm", L"--excel"}, {L"a.xlsm", L"--excel"}, {L"a.xla", L"--excel"},  {L"a.xlam", L"--excel"},
        {L"a.ppt", L"--ppt"},    {L"a.pptx", L"--ppt"},   {L"a.pot", L"--ppt"},    {L"a.potx", L"--ppt"},
        {L"a.pptm", L"--ppt"},   {L"a.ppsx", L"--ppt"},   {L"a.ppsm", L"--ppt"},   {L"a.pdf", L"--pdf"},
        {L"a.PDF", L"--pdf"},
        {L"a.pps", nullptr},   // in the routing table, but the category table calls it 其他
        {L"a.potm", nullptr},  // the same
        {L"a.xltx", nullptr},  // a document of the category table, not in the routing table
        {L"a.txt", nullptr},   {L"a.png", nullptr}, {L"a.docx.mp4", nullptr}, {L"docx", nullptr},
    };
    for (const Case& c : cases) {
        TestRecord record(c.name, L"C:\\d\\", 0, 10);
        SCOPED_TRACE(WideToUtf8(c.name));
        EXPECT_EQ(CMainFrame::IsOfficeDocument(record.file), c.kind != nullptr);
        if (c.kind) EXPECT_STREQ(OfficeKindSwitch(LowerExtension(record.file)), c.kind);
    }
}

TEST(PreviewCopy, NamesFromTheDiskStayInTheFolderAndKeepTheirExtension) {
    const std::wstring folder = L"E:\\dravick\\";
    EXPECT_EQ(PreviewCopyPath(folder, 123, L"a.docx"), L"E:\\dravick\\#temp#123#_a.docxa.docx");
    EXPECT_EQ(PreviewCopyPath(folder, 0xFFFFFFFFu, L"a.pdf"), L"E:\\dravick\\#temp#-1#_a.pdfa.pdf");
    // No folder away from the scanned volume: no copy at all.
    EXPECT_EQ(PreviewCopyPath(L"", 5, L"a.docx"), L"");

    struct Case {
        std::wstring name;
        std::wstring tail;  // what the copy's name ends with
    } cases[] = {
        {L"..\\..\\windows\\x.xlsx", L"x.xlsx"},  // a crafted name must not climb out of the folder
        {L"a:b.docx", L"a_b.docxa_b.docx"},           // nor name a stream
        {L"c/d.pdf", L"c_d.pdf"},
        {L"..", L"#temp#4567#___"},
        // control characters, which no file name may hold
        {L"a\x01\x1f" L"b.docx", L"a__b.docxa__b.docx"},
        {L"CON.pdf", L"CON_.pdfCON_.pdf"},
        {std::wstring(300, L'x') + L".xlsx", L"x.xlsx"},
        // cut in the stem just after the first half of a surrogate pair
        {std::wstring(109, L'y') + L"\U0001F600" + std::wstring(20, L'y') + L".docx", L"y.docx"},
        {L"z." + std::wstring(200, L'e'), L"eeee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name.substr(0, 40)));
        std::wstring path = PreviewCopyPath(folder, 4567, c.name.c_str());
        ASSERT_EQ(path.compare(0, folder.size(), folder), 0);
        std::wstring file = path.substr(folder.size());
        EXPECT_EQ(file.find_first_of(L"\\/:*?\"<>|"), std::wstring::npos);
        for (wchar_t ch : file) {
            EXPECT_GE(ch, 0x20) << "a control character";
        }
        // The preview program can be handed the copy.
        EXPECT_NE(BuildPreviewCommandLine(L"C:\\Quillet.exe", L"--word", path, 1), L"");
        EXPECT_TRUE(EndsWith(file, c.tail));
        // "#temp#<ticks>#_" and the (possibly shortened) name, then the name again.
        const std::wstring prefix = L"#temp#4567#_";
        ASSERT_EQ(file.compare(0, prefix.size(), prefix), 0);
        std::wstring twice = file.substr(prefix.size());
        ASSERT_EQ(twice.size() % 2, 0u);
        std::wstring name = twice.substr(0, twice.size() / 2);
        EXPECT_EQ(twice.substr(twice.size() / 2), name);
        EXPECT_LE(prefix.size() + name.size(), 127u);
        if (!name.empty()) EXPECT_FALSE(name.back() >= 0xD800 && name.back() <= 0xDBFF);  // no half character
    }
}

TEST(PreviewCommandLine, RefusesWhatCannotBeCarried) {
    EXPECT_EQ(BuildPreviewCommandLine(L"C:\\p q\\Quillet.exe", L"--pdf", L"C:\\a.pdf", 0),
              L"\"C:\\p q\\Quillet.exe\" --pdf \"" + ShiftPathArgument(L"C:\\a.pdf") + L"\" 0");
    EXPECT_EQ(BuildPreviewCommandLine(L"C:\\Quillet.exe", L"--pdf", L"C:\\a\x0008.pdf", 0), L"");
    EXPECT_EQ(BuildPreviewCommandLine(L"C:\\Quillet.exe", L"--pdf", L"C:\\" + std::wstring(1000, L'a') + L".pdf", 1),
              L"");
}

class QuilletTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        // The program lives in a folder whose path holds blanks.
        folder_ = scratch_dir("preview program dir");
        program_ = folder_ + L"\\Quillet.exe";
        ASSERT_TRUE(CopyFileW((TestExeFolder() + L"fake_quillet.exe").c_str(), program_.c_str(), FALSE));
        log_ = folder_ + L"\\quillet.log";
        SetEnvironmentVariableW(L"FAKE_QUILLET_LOG", log_.c_str());
        SetPreviewProgramPath(program_);
    }
    void TearDown() override {
        EndQuillet();
        SetPreviewProgramPath(L"");
        SetEnvironmentVariableW(L"FAKE_QUILLET_LOG", nullptr);
        PreviewTest::TearDown();
    }

    void EndQuillet() {
        for (int i = 0; i < 100; ++i) {
            HWND window = FindWindowW(kPreviewWindowClass, nullptr);
            if (!window) break;
            PostMessageW(window, WM_CLOSE, 0, 0);
            Sleep(50);
        }
        if (HANDLE process = frame_.PreviewProcess()) WaitForSingleObject(process, 10000);
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(WideToAnsi(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // A loaded machine can take many seconds to start a Wine process: the
    // bound only keeps a broken run from hanging.
    bool WaitForLine(const std::string& line) const {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 60000) {
            for (const std::string& seen : Log())
                if (seen == line) return true;
            Sleep(25);
        }
        return false;
    }
    // The lines up to the window: the argument count and the arguments.
    std::vector<std::string> Arguments() const {
        std::vector<std::string> lines = Log();
        std::vector<std::string> arguments;
        for (const std::string& line : lines) {
            if (line == "window") break;
            arguments.push_back(line);
        }
        return arguments;
    }

    // The results closing ends the preview program (the window's own operation).
    struct Frame : CMainFrame {
        using CMainFrame::CMainFrame;
        using CMainFrame::ClosePreviewProcess;
        using CMainFrame::EndProgram;
    };
    std::wstring folder_, program_, log_;
    Frame frame_{L""};
};

TEST_F(QuilletTest, ExistingDocumentStartsQuilletWithItsOwnPathAndExactlyFourArguments) {
    TestRecord record(L"报告 final.docx", L"C:\\users\\a b\\文档\\", 0, 100);
    frame_.PreviewFoundFile(&record.file);
    ASSERT_NE(frame_.PreviewProcess(), nullptr);
    EXPECT_TRUE(frame_.PreviewTimerRunning());
    ASSERT_TRUE(WaitForLine("window"));
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"argc 4", "arg " + WideToUtf8(program_), "arg --word",
                                                       "arg C:\\users\\a b\\文档\\报告 final.docx", "arg 0"}));
    EXPECT_TRUE(FakeRecovery::targets.empty());  // read in place, no copy
    EXPECT_EQ(frame_.LastPreviewedFile(), &record.file);

    // While the preview program is open, another document changes nothing.
    TestRecord other(L"b.pdf", L"C:\\", 0, 100, 8);
    HANDLE first = frame_.PreviewProcess();
    frame_.PreviewFoundFile(&other.file);
    EXPECT_EQ(frame_.LastPreviewedFile(), &record.file);
    EXPECT_EQ(frame_.PreviewProcess(), first);

    // The results going away takes the remembered record with them.
    ++g_scan_generation;
    EXPECT_EQ(frame_.LastPreviewedFile(), nullptr);
}

TEST_F(QuilletTest, DeletedSpreadsheetIsCopiedAwayAndItsProgressForwardedUntilDone) {
    TestRecord record(L"预算 2020.xlsx", L"D:\\old\\", 1, 5000, 42);
    FakeRecovery::percent = 50;
    frame_.PreviewFoundFile(&record.file);
    ASSERT_EQ(FakeRecovery::targets.size(), 1u);
    const std::wstring copy = FakeRecovery::targets[0];
    EXPECT_EQ(copy.compare(0, g_thumbnail_folder.size() + 6, g_thumbnail_folder + L"#temp#"), 0);
    EXPECT_TRUE(EndsWith(copy, L"#_预算 2020.xlsx预算 2020.xlsx"));
    EXPECT_EQ(frame_.PreviewPath(), copy);
    ASSERT_TRUE(WaitForLine("window"));
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"argc 4", "arg " + WideToUtf8(program_), "arg --excel",
                                                       "arg " + WideToUtf8(copy), "arg 1"}));

    frame_.OnPreviewTimer();
    EXPECT_TRUE(WaitForLine("progress 50 0"));
    EXPECT_TRUE(frame_.PreviewTimerRunning());
    FakeRecovery::percent = 100;
    frame_.OnPreviewTimer();
    EXPECT_TRUE(WaitForLine("progress 100 0"));
    EXPECT_FALSE(frame_.PreviewTimerRunning());
    // The preview program goes on showing the copy; it is kept to be ended
    // with the results.
    EXPECT_NE(frame_.PreviewProcess(), nullptr);
}

// A recovery run the user starts once the copy has ended, and before the
// next tick, changes the engine's one progress value (here to a failing
// file of the run): the preview program still hears of its own copy's end.
TEST_F(QuilletTest, TheCopysOwnEndReachesQuilletAlsoWhenAUsersRunStartedBeforeTheTick) {
    TestRecord record(L"预算.xlsx", L"D:\\old\\", 1, 5000, 43);
    FakeRecovery::percent = 50;
    frame_.PreviewFoundFile(&record.file);
    ASSERT_EQ(FakeRecovery::targets.size(), 1u);
    ASSERT_TRUE(WaitForLine("window"));
    frame_.OnPreviewTimer();
    EXPECT_TRUE(WaitForLine("progress 50 0"));
    FakeRecovery::percent = 100;
    ASSERT_TRUE(HoldThumbnailRecoveries());
    FakeRecovery::percent = 1108;
    FakeRecovery::progress_result = -1;
    frame_.OnPreviewTimer();
    EXPECT_TRUE(WaitForLine("progress 100 0"));
    EXPECT_FALSE(frame_.PreviewTimerRunning());
    for (const std::string& line : Log()) EXPECT_NE(line, "progress 1108 -1");
    ReleaseThumbnailRecoveries();
}

TEST_F(QuilletTest, FailedCopyReachesQuilletAsAnErrorAndEndsTheTimer) {
    TestRecord record(L"a.pdf", L"D:\\", 30, 5000, 9);
    frame_.PreviewFoundFile(&record.file);
    ASSERT_TRUE(WaitForLine("window"));
    FakeRecovery::percent = 105;
    FakeRecovery::progress_result = -1;
    frame_.OnPreviewTimer();
    EXPECT_TRUE(WaitForLine("progress 105 -1"));
    EXPECT_FALSE(frame_.PreviewTimerRunning());
}

TEST_F(QuilletTest, TimerEndsWithTheQuilletProcess) {
    TestRecord record(L"a.pptx", L"C:\\", 0, 5000);
    frame_.PreviewFoundFile(&record.file);
    ASSERT_TRUE(WaitForLine("window"));
    HANDLE process = frame_.PreviewProcess();
    ASSERT_NE(process, nullptr);
    PostMessageW(FindWindowW(kPreviewWindowClass, nullptr), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    frame_.OnPreviewTimer();
    EXPECT_FALSE(frame_.PreviewTimerRunning());
    EXPECT_EQ(frame_.PreviewProcess(), nullptr);
}

// A deleted document previewed and shown by the preview program (or by the
// viewer it started, which holds the copy open as a viewer does) when the
// results close: the preview program is ended, the one that will not close
// with everything it started, and then the copy, its page folder and the
// thumbnail folder go.
TEST_F(QuilletTest, ClosingTheResultsEndsThePreviewProgramAndNothingOfTheCopyStays) {
    struct Case {
        const char* what;
        bool stubborn;
    } cases[] = {{"it closes when asked", false}, {"it ignores the close and its viewer holds the copy", true}};
    const std::wstring source = folder_ + L"\\source.pdf";
    WriteFileBytes(source, "%PDF-1.4 recovered");
    SetEnvironmentVariableW(L"FAKE_QUILLET_HOLD", L"1");
    uint64_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(log_.c_str());
        SetEnvironmentVariableW(L"FAKE_QUILLET_STUBBORN", c.stubborn ? L"1" : nullptr);
        const std::wstring own = MakeThumbnailFolder(folder_ + L"\\dravick\\");
        ASSERT_FALSE(own.empty());
        g_thumbnail_folder = own;
        FakeRecovery::copy_from = source;
        FakeRecovery::percent = 100;
        TestRecord record(L"报告.pdf", L"D:\\old\\", 1, 18, ++id);
        frame_.PreviewFoundFile(&record.file);
        ASSERT_EQ(FakeRecovery::targets.size(), 1u);
        const std::wstring copy = FakeRecovery::targets[0];
        FakeRecovery::targets.clear();
        ASSERT_TRUE(WaitForLine("window"));
        HANDLE quillet = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), frame_.PreviewProcess(), GetCurrentProcess(), &quillet,
                                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
        frame_.OnPreviewTimer();
        HANDLE viewer = nullptr;
        if (c.stubborn) {
            std::string line;
            for (int i = 0; i < 2400 && line.empty(); ++i, Sleep(25))
                for (const std::string& seen : Log())
                    if (seen.rfind("viewer ", 0) == 0) line = seen;
            ASSERT_EQ(line.rfind("viewer ", 0), 0u) << "the viewer did not start";
            viewer = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stoul(line.substr(7))));
            ASSERT_NE(viewer, nullptr) << line;
        } else {
            ASSERT_TRUE(WaitForLine("holding"));
        }
        // Shown, held, and its page folder made beside the copy.
        ASSERT_EQ(DeleteFileW(copy.c_str()), FALSE);
        EXPECT_NE(GetFileAttributesW((own + L"torvrecover-" + std::to_wstring(GetProcessId(quillet)) + L"-1").c_str()),
                  INVALID_FILE_ATTRIBUTES);

        // The close waits seconds for a program that ignores it: the window's
        // thread goes on taking its messages meanwhile.
        bool pumped = false;
        ui::UiScript tick;
        tick.Then([] { return true; }, [&] { pumped = true; });
        tick.Start();
        frame_.ClosePreviewProcess();
        if (c.stubborn) EXPECT_TRUE(pumped) << "the wait for the preview program took no message";
        StopThumbnailWorker();
        CloseThumbnailFolder();
        EXPECT_EQ(WaitForSingleObject(quillet, 0), WAIT_OBJECT_0) << "the preview program runs on";
        if (viewer) {
            EXPECT_EQ(WaitForSingleObject(viewer, 10000), WAIT_OBJECT_0) << "its viewer runs on";
        }
        // What the engine of a copy still held a moment longer keeps is tried again.
        FinishThumbnailFolders(15000);
        EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy outlived the results";
        EXPECT_EQ(GetFileAttributesW(own.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder outlived the results";
        if (viewer) CloseHandle(viewer);
        CloseHandle(quillet);
    }
    SetEnvironmentVariableW(L"FAKE_QUILLET_HOLD", nullptr);
    SetEnvironmentVariableW(L"FAKE_QUILLET_STUBBORN", nullptr);
}

// Quit while the copy of a deleted document is still made for the preview
// program: the copy is stopped as a cancel stops a recovery's, waited for,
// and deleted with its folder before the program ends; nothing of it is
// left for the next start to find.
TEST_F(QuilletTest, TheQuitStopsACopyStillMadeAndLeavesNoPartOfIt) {
    const int disk_page_shown = g_disk_page_shown;
    g_disk_page_shown = 1;  // no scan to stop
    const std::wstring source = folder_ + L"\\source.pdf";
    WriteFileBytes(source, "%PDF-1.4 the first part");
    const std::wstring own = MakeThumbnailFolder(folder_ + L"\\dravick\\");
    ASSERT_FALSE(own.empty());
    g_thumbnail_folder = own;
    FakeRecovery::copy_from = source;
    FakeRecovery::percent = 50;
    FakeRecovery::ends_when_locked = true;
    TestRecord record(L"报告.pdf", L"D:\\old\\", 1, 18, 91);
    frame_.PreviewFoundFile(&record.file);
    ASSERT_EQ(FakeRecovery::targets.size(), 1u);
    const std::wstring copy = FakeRecovery::targets[0];
    ASSERT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);

    frame_.EndProgram();
    EXPECT_EQ(FakeRecovery::percent, 108u) << "the copy was not stopped";
    EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "a part of the copy outlived the program";
    EXPECT_EQ(GetFileAttributesW(own.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder outlived the program";
    g_disk_page_shown = disk_page_shown;
}

TEST_F(PreviewTest, DeletedDocumentWithoutACopyStartsNothing) {
    CMainFrame frame{L""};
    SetPreviewProgramPath(L"Z:\\nowhere\\Quillet.exe");
    TestRecord record(L"a.docx", L"C:\\", 1, 10);
    // The engine's one recovery slot is taken: dropped, the user can try again.
    FakeRecovery::start_result = -1;
    frame.PreviewFoundFile(&record.file);
    EXPECT_EQ(FakeRecovery::targets.size(), 1u);
    EXPECT_FALSE(frame.PreviewTimerRunning());
    // No folder away from the scanned volume: not even a recovery is started.
    g_thumbnail_folder.clear();
    frame.PreviewFoundFile(&record.file);
    EXPECT_EQ(FakeRecovery::targets.size(), 1u);
    EXPECT_FALSE(frame.PreviewTimerRunning());
    SetPreviewProgramPath(L"");
}

// While a recovery run of the user's holds the engine's slot, a deleted
// document's copy is not even started: between two files of the run it
// would take the slot and fail the next file.
TEST_F(PreviewTest, NoCopyStartsWhileTheUsersRunHoldsTheSlot) {
    CMainFrame frame{L""};
    SetPreviewProgramPath(L"Z:\\nowhere\\Quillet.exe");
    TestRecord record(L"a.docx", L"C:\\", 1, 10);
    ASSERT_TRUE(HoldThumbnailRecoveries());
    frame.PreviewFoundFile(&record.file);
    EXPECT_TRUE(FakeRecovery::targets.empty());
    EXPECT_FALSE(frame.PreviewTimerRunning());
    ReleaseThumbnailRecoveries();
    frame.PreviewFoundFile(&record.file);
    EXPECT_EQ(FakeRecovery::targets.size(), 1u);
    SetPreviewProgramPath(L"");
}

TEST_F(ModelTest, OpeningAFolderRowShowsThatFolder) {
    Report(*MakeReport(1, L"x.txt", L"C:\\top\\zeta\\", 5));
    Report(*MakeReport(2, L"y.txt", L"C:\\top\\zeta\\", 5));
    Report(*MakeReport(3, L"one.txt", L"C:\\top\\", 5));
    g_result_view = kViewFolders;
    frame_.OpenFolder(L"C:\\top\\");
    FoundFile* folder = nullptr;
    for (FoundFile* row : g_file_rows)
        if (row->folder_flag == 1 && std::wstring(row->name) == L"zeta") folder = row;
    ASSERT_NE(folder, nullptr);
    frame_.OpenFoundFile(folder);
    std::vector<std::wstring> names;
    for (FoundFile* row : g_file_rows) names.push_back(row->name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"x.txt", L"y.txt"}));
    EXPECT_EQ(frame_.LastPreviewedFile(), nullptr);  // a folder is not previewed
}
