// The thumbnail worker with a fake engine recovery and the converter stand-in
// (Hewturn.exe beside the test), over pictures made by ImageMagick.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/browser/found_file.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/preview_route.h"
#include "common/text_util.h"
#include "support/ended_process.h"
#include "support/engine_stand_in.h"
#include "support/test_paths.h"
#include "thumbnail_test_support.h"
#include "ui/UIlib.h"
#include "ui/ui_render.h"

namespace {

// The fake engine: a started recovery writes the bytes of `recovered_from`
// to the target; progress then reports `progress_value`.
struct FakeEngine {
    std::mutex lock;
    std::vector<std::wstring> targets;
    std::atomic<int> start_result{0};
    std::atomic<uint32_t> progress_value{100};
    std::atomic<int> progress_result{0};
    std::atomic<int> progress_reads{0};
    std::wstring recovered_from;
};
FakeEngine* g_engine = nullptr;

int FakeStart(uint64_t, const wchar_t* target) {
    std::lock_guard<std::mutex> hold(g_engine->lock);
    g_engine->targets.push_back(target);
    if (g_engine->start_result != 0) return g_engine->start_result;
    CopyFileW(g_engine->recovered_from.c_str(), target, FALSE);
    TellTargetMade(target);
    return 0;
}

int FakeProgress(uint32_t* progress) {
    ++g_engine->progress_reads;
    *progress = g_engine->progress_value;
    return g_engine->progress_result;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

template <class F>
bool WaitFor(F condition, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition()) return true;
        Sleep(20);
    }
    return condition();
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(out.begin(), out.end());
    return out;
}

void WriteText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

struct ThumbnailFixture : ::testing::Test {
    FakeEngine engine;
    std::wstring folder;
    std::wstring log;
    std::wstring existing = windows_path(fixture_dir() + "/views/existing pictures") + L"\\";
    std::deque<std::wstring> names;
    std::vector<FoundFile> files;

    void SetUp() override {
        g_engine = &engine;
        engine.recovered_from = fixture_path("views/sample.jpg");
        SetThumbnailRecovery({FakeStart, FakeProgress});
        std::wstring scratch = scratch_dir(std::string("thumbs_") +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = scratch + L"\\dravick\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        g_thumbnail_folder = folder;
        log = scratch + L"\\hewturn.log";
        SetEnvironmentVariableW(L"HEWTURN_LOG", log.c_str());
        SetEnvironmentVariableW(L"HEWTURN_JPEG", engine.recovered_from.c_str());
        SetEnvironmentVariableW(L"HEWTURN_MODE", L"copy");
        g_thumbnail_published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        files.reserve(8);
    }
    void TearDown() override {
        ReleaseThumbnailRecoveries();  // should a hold test end early
        StopThumbnailWorker();
        SetThumbnailRecovery({});
        CloseHandle(g_thumbnail_published);
        g_thumbnail_published = nullptr;
        g_thumbnail_folder.clear();
        g_engine = nullptr;
    }
    FoundFile* Add(uint64_t id, const std::wstring& name, const wchar_t* ext, uint32_t state,
                   const std::wstring& in_folder = L"C:\\lost\\") {
        names.push_back(name);
        names.push_back(in_folder);
        FoundFile f{};
        f.id = id;
        f.name = const_cast<wchar_t*>(names[names.size() - 2].c_str());
        f.folder_path = names.back().c_str();
        f.extension = ext;
        f.state = state;
        f.category = kCategoryPicture;
        files.push_back(f);
        return &files.back();
    }
    std::vector<std::wstring> LogLines() {
        std::ifstream in(WideToUtf8(log), std::ios::binary);
        std::vector<std::wstring> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(Utf8ToWide(line));
        return lines;
    }
    std::wstring Published(FoundFile* f) {
        std::wstring path;
        return FindThumbnail(f, path) ? path : L"<none>";
    }
    // Waits until the worker has taken everything and finished with it.
    void WaitIdle(size_t converter_runs) {
        ASSERT_TRUE(WaitFor([&] {
            size_t ends = 0;
            for (auto& l : LogLines()) ends += l == L"end";
            return PendingThumbnailCount() == 0 && ends >= converter_runs;
        }));
        Sleep(300);
    }
};

TEST_F(ThumbnailFixture, DeletedPicturesAreRecoveredUnderTheirIdAndConverted) {
    FoundFile* heic = Add(0x100000007ULL, L"photo.heic", L"heic", 1);
    FoundFile* negative = Add(0xFFFFFFFEULL, L"..\\..\\evil.png", L"png", 2);
    StartThumbnailWorker();
    QueueThumbnail(heic);
    ASSERT_TRUE(WaitFor([&] { return Published(heic) != L"<none>"; }));
    EXPECT_EQ(Published(heic), folder + L"7.jpg");
    EXPECT_TRUE(Exists(folder + L"7.jpg"));
    EXPECT_EQ(WaitForSingleObject(g_thumbnail_published, 0), WAIT_OBJECT_0);
    // The recovered copy is named from the id and deleted after the conversion.
    EXPECT_EQ(engine.targets, std::vector<std::wstring>{folder + L"7_src.heic"});
    EXPECT_FALSE(Exists(folder + L"7_src.heic"));
    ASSERT_GE(LogLines().size(), 1u);
    EXPECT_EQ(LogLines()[0], L"start|heic|" + folder + L"7_src.heic|" + folder + L"7.jpg");

    QueueThumbnail(negative);
    ASSERT_TRUE(WaitFor([&] { return Published(negative) != L"<none>"; }));
    EXPECT_EQ(Published(negative), folder + L"-2.jpg");
    EXPECT_EQ(engine.targets.back(), folder + L"-2_src.png");
    EXPECT_EQ(LogLines()[3], L"start|iamge|" + folder + L"-2_src.png|" + folder + L"-2.jpg");
    EXPECT_EQ(FilesIn(folder).size(), 2u);
}

TEST_F(ThumbnailFixture, DeletedGifsArePublishedAsTheirOwnCopies) {
    FoundFile* first = Add(11, L"anim.gif", L"gif", 1);
    FoundFile* second = Add(12, L"anim.gif", L"gif", 1);
    StartThumbnailWorker();
    QueueThumbnail(first);
    QueueThumbnail(second);
    ASSERT_TRUE(WaitFor([&] { return Published(second) != L"<none>" && Published(first) != L"<none>"; }));
    EXPECT_EQ(Published(first), folder + L"11_src.gif");
    EXPECT_EQ(Published(second), folder + L"12_src.gif");
    EXPECT_TRUE(Exists(folder + L"11_src.gif"));
    EXPECT_TRUE(LogLines().empty());
}

// A deleted GIF is shown as it was recovered, unless its header asks for more
// pixels than the programs allow: its tile then keeps the picture icon.
TEST_F(ThumbnailFixture, ADeletedGifBeyondThePixelLimitKeepsItsIcon) {
    engine.recovered_from = fixture_path("views/huge.gif");
    FoundFile* huge = Add(13, L"huge.gif", L"gif", 1);
    StartThumbnailWorker();
    QueueThumbnail(huge);
    ASSERT_TRUE(WaitFor([&] { return Published(huge) != L"<none>"; }));
    EXPECT_EQ(Published(huge), L"");
    EXPECT_FALSE(Exists(folder + L"13_src.gif"));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ThumbnailFixture, ExistingPicturesAreConvertedOrShownInPlace) {
    FoundFile* tif = Add(21, L"scan.tif", L"tif", 0, existing);
    FoundFile* png = Add(22, L"photo.png", L"png", 20, existing);
    FoundFile* missing = Add(23, L"gone.png", L"png", 10, existing);
    StartThumbnailWorker();
    QueueThumbnail(png);
    QueueThumbnail(missing);
    QueueThumbnail(tif);
    ASSERT_TRUE(WaitFor([&] { return Published(tif) != L"<none>"; }));
    WaitIdle(1);
    EXPECT_EQ(Published(tif), folder + L"21.jpg");
    EXPECT_EQ(Published(png), existing + L"photo.png");
    EXPECT_EQ(Published(missing), L"<none>");
    EXPECT_TRUE(engine.targets.empty());
    // One conversion, of the tif; the path with its blank arrives as one argument.
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"start|iamge|" + existing + L"scan.tif|" + folder + L"21.jpg");
}

TEST_F(ThumbnailFixture, QueueingTwiceKeepsOnePendingEntryAndPublishedOnesAreNotQueued) {
    FoundFile* gif = Add(31, L"a.gif", L"gif", 1);
    QueueThumbnail(gif);
    QueueThumbnail(gif);
    EXPECT_EQ(PendingThumbnailCount(), 1u);
    StartThumbnailWorker();
    ASSERT_TRUE(WaitFor([&] { return Published(gif) != L"<none>"; }));
    QueueThumbnail(gif);
    EXPECT_EQ(PendingThumbnailCount(), 0u);
    EXPECT_EQ(engine.targets.size(), 1u);
}

TEST_F(ThumbnailFixture, FailedRecoveriesAndConversionsPublishNothing) {
    FoundFile* refused = Add(41, L"a.jpg", L"jpg", 1);
    FoundFile* failing = Add(42, L"b.jpg", L"jpg", 1);
    FoundFile* odd_value = Add(43, L"c.jpg", L"jpg", 1);
    FoundFile* unconverted = Add(44, L"scan.tif", L"tif", 0, existing);
    FoundFile* crashed = Add(45, L"raw.tif", L"tif", 0, existing);
    engine.start_result = -1;
    StartThumbnailWorker();
    QueueThumbnail(refused);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 1 && PendingThumbnailCount() == 0; }));
    Sleep(300);
    EXPECT_EQ(Published(refused), L"<none>");
    EXPECT_FALSE(Exists(folder + L"41_src.jpg"));

    // A later fill may queue it again, and then it works.
    engine.start_result = 0;
    QueueThumbnail(refused);
    ASSERT_TRUE(WaitFor([&] { return Published(refused) != L"<none>"; }));

    // An engine error, and a progress value above 100, end the wait without a picture.
    engine.progress_result = 5;
    QueueThumbnail(failing);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 3 && PendingThumbnailCount() == 0; }));
    engine.progress_result = 0;
    engine.progress_value = 201;
    QueueThumbnail(odd_value);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 4 && PendingThumbnailCount() == 0; }));
    Sleep(300);
    EXPECT_EQ(Published(failing), L"<none>");
    EXPECT_EQ(Published(odd_value), L"<none>");
    EXPECT_FALSE(Exists(folder + L"42_src.jpg"));
    EXPECT_FALSE(Exists(folder + L"43_src.jpg"));

    SetEnvironmentVariableW(L"HEWTURN_MODE", L"nothing");
    QueueThumbnail(unconverted);
    WaitIdle(2);
    EXPECT_EQ(Published(unconverted), L"<none>");

    // A converter that crashed after writing its target leaves no picture behind.
    SetEnvironmentVariableW(L"HEWTURN_MODE", L"crash");
    QueueThumbnail(crashed);
    WaitIdle(3);
    EXPECT_EQ(Published(crashed), L"<none>");
    EXPECT_FALSE(Exists(folder + L"45.jpg"));
}

TEST_F(ThumbnailFixture, StoppingDuringAConversionEndsTheConverterAndEmptiesEverything) {
    FoundFile* tif = Add(51, L"scan.tif", L"tif", 0, existing);
    FoundFile* gif = Add(52, L"x.gif", L"gif", 1);
    // Long enough that a stop that waits for the converter sees it end.
    SetEnvironmentVariableW(L"HEWTURN_MODE", L"slow");
    SetEnvironmentVariableW(L"HEWTURN_SLEEP_MS", L"20000");
    StartThumbnailWorker();
    QueueThumbnail(gif);
    ASSERT_TRUE(WaitFor([&] { return Published(gif) != L"<none>"; }));
    QueueThumbnail(tif);
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 2; }));
    StopThumbnailWorker();
    // The converter never got to its end, nor left a picture.
    EXPECT_EQ(LogLines().size(), 2u);
    EXPECT_FALSE(Exists(folder + L"51.jpg"));
    EXPECT_EQ(Published(gif), L"<none>");
    EXPECT_EQ(Published(tif), L"<none>");
    EXPECT_TRUE(FilesIn(folder).empty());
    // Stopping again, or a worker never started, is nothing.
    StopThumbnailWorker();
}

// The engine cannot stop a recovery. The stop does not wait for the copy of
// the picture (on a failing disk it may never end): the worker leaves it,
// the window stays usable, and the copy goes once it has ended, seen by the
// one who next needs the engine. Should the stop wait, a thread ends the
// copy after a while, so that the test ends.
TEST_F(ThumbnailFixture, StoppingWhileTheEngineCopiesLeavesTheCopyAndItGoesOnceItEnds) {
    struct Window : ui::WindowImplBase {
        Window() { Create(nullptr, L"主窗口", WS_POPUP, 0, 0, 0, 100, 100); }
        ~Window() override { DestroyWindow(m_hWnd); }
        const wchar_t* GetWindowClassName() const override { return L"ThumbnailStopOwner"; }
        std::wstring GetSkinFile() override { return L"<Window size=\"100,100\"><VerticalLayout/></Window>"; }
    } window;
    g_main_hwnd = window.GetHWND();

    FoundFile* gif = Add(81, L"slow.gif", L"gif", 1);
    engine.progress_value = 50;
    StartThumbnailWorker();
    QueueThumbnail(gif);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 1; }));
    std::atomic<bool> ended_by_fallback{false};
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread fallback([&] {
        if (WaitForSingleObject(stopped, 15000) == WAIT_OBJECT_0) return;
        ended_by_fallback = true;
        engine.progress_value = 100;
    });
    StopThumbnailWorker();
    SetEvent(stopped);
    fallback.join();
    CloseHandle(stopped);
    EXPECT_FALSE(ended_by_fallback) << "the stop waited for the copy";
    EXPECT_TRUE(IsWindowEnabled(g_main_hwnd));
    EXPECT_EQ(Published(gif), L"<none>");
    const std::wstring copy = folder + L"81_src.gif";
    EXPECT_TRUE(Exists(copy));  // the engine's, until it ends

    // It ends; a user's run, the next to need the engine, sees that, and the
    // next emptying of the folder deletes it.
    engine.progress_value = 100;
    ASSERT_TRUE(HoldThumbnailRecoveries());
    ReleaseThumbnailRecoveries();
    ClearThumbnailFolder();
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(engine.targets.size(), 1u);
    g_main_hwnd = nullptr;
}

TEST_F(ThumbnailFixture, AHoldWaitsForTheWorkersRecoveryAndKeepsItFromStartingMore) {
    FoundFile* slow = Add(61, L"a.gif", L"gif", 1);
    FoundFile* held = Add(62, L"b.gif", L"gif", 1);
    engine.progress_value = 50;
    StartThumbnailWorker();
    QueueThumbnail(slow);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 1; }));
    std::atomic<bool> holding{false};
    std::thread user([&] {
        HoldThumbnailRecoveries();
        holding = true;
    });
    Sleep(300);
    EXPECT_FALSE(holding);  // the engine still recovers the worker's file
    engine.progress_value = 100;
    user.join();
    EXPECT_TRUE(holding);
    ASSERT_TRUE(WaitFor([&] { return Published(slow) != L"<none>"; }));

    QueueThumbnail(held);
    ASSERT_TRUE(WaitFor([&] { return PendingThumbnailCount() == 0; }));
    Sleep(300);
    EXPECT_EQ(engine.targets.size(), 1u);
    EXPECT_EQ(Published(held), L"<none>");
    ReleaseThumbnailRecoveries();
    QueueThumbnail(held);
    ASSERT_TRUE(WaitFor([&] { return Published(held) != L"<none>"; }));
}

TEST_F(ThumbnailFixture, WithoutAThumbnailFolderOnlyPicturesInPlaceArePublished) {
    g_thumbnail_folder.clear();
    FoundFile* gif = Add(71, L"a.gif", L"gif", 1);
    FoundFile* tif = Add(72, L"scan.tif", L"tif", 0, existing);
    FoundFile* png = Add(73, L"photo.png", L"png", 0, existing);
    StartThumbnailWorker();
    QueueThumbnail(gif);
    QueueThumbnail(tif);
    QueueThumbnail(png);
    ASSERT_TRUE(WaitFor([&] { return Published(png) != L"<none>"; }));
    ASSERT_TRUE(WaitFor([&] { return PendingThumbnailCount() == 0; }));
    Sleep(300);
    EXPECT_TRUE(engine.targets.empty());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(Published(gif), L"<none>");
    EXPECT_EQ(Published(tif), L"<none>");
}

// The folder may hold what others put there: only what the program wrote
// goes.
TEST(ThumbnailFolder, EmptyingDeletesOnlyTheFilesTheProgramWrote) {
    std::wstring folder = scratch_dir("thumbs_delete") + L"\\";
    g_thumbnail_folder = folder;
    CreateDirectoryW((folder + L"sub").c_str(), nullptr);
    for (const wchar_t* name : {L"1.jpg", L"2_src.gif", L"4.jpg", L"keep.txt", L"sub\\keep.jpg"})
        CloseHandle(CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    for (const wchar_t* name : {L"1.jpg", L"2_src.gif", L"4.jpg"}) EXPECT_TRUE(NoteThumbnailFolderFile(folder + name));
    // Nothing of that name: nothing noted.
    EXPECT_FALSE(NoteThumbnailFolderFile(folder + L"3.jpg"));
    // Someone puts another file under a noted name: it is not the program's.
    ASSERT_TRUE(MoveFileW((folder + L"4.jpg").c_str(), (folder + L"4 moved.jpg").c_str()));
    WriteText(folder + L"4.jpg", "another's");
    ClearThumbnailFolder();
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"4 moved.jpg", L"4.jpg", L"keep.txt"}));
    EXPECT_EQ(ReadText(folder + L"4.jpg"), "another's");
    EXPECT_TRUE(Exists(folder + L"sub\\keep.jpg"));
    // What was deleted is forgotten: a file of that name made later by
    // someone else stays.
    CloseHandle(CreateFileW((folder + L"1.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ClearThumbnailFolder();
    EXPECT_TRUE(Exists(folder + L"1.jpg"));
    EXPECT_EQ(ReadText(folder + L"4.jpg"), "another's");
    g_thumbnail_folder.clear();
}

// A folder of the program's own under the chosen "dravick" folder, whoever
// made that and whatever it holds.
TEST(ThumbnailFolder, EachScanGetsAFreshFolderOfItsOwnUnderTheChosenOne) {
    const std::wstring scratch = scratch_dir("thumbs_own_folder") + L"\\";
    struct Case {
        const char* what;
        std::wstring parent;
        bool made;
    };
    const std::wstring existing = scratch + L"existing\\dravick\\";
    CreateDirectoryW((scratch + L"existing").c_str(), nullptr);
    CreateDirectoryW(existing.c_str(), nullptr);
    CloseHandle(CreateFileW((existing + L"keep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::wstring file = scratch + L"file\\dravick";
    // The places the folder is chosen in (a drive's root, the temporary folder) exist.
    for (const wchar_t* place : {L"file", L"missing", L"bare"}) CreateDirectoryW((scratch + place).c_str(), nullptr);
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const Case cases[] = {
        {"a missing folder is made", scratch + L"missing\\dravick\\", true},
        {"an existing one is only a parent", existing, true},
        {"without the trailing separator", scratch + L"bare\\dravick", true},
        {"a file of that name", file, false},
        {"in a place that does not exist", scratch + L"none\\dravick\\", false},
        {"no folder chosen", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = MakeThumbnailFolder(c.parent);
        if (!c.made) {
            EXPECT_EQ(folder, L"");
            continue;
        }
        std::wstring parent = c.parent.back() == L'\\' ? c.parent : c.parent + L'\\';
        ASSERT_GT(folder.size(), parent.size());
        EXPECT_EQ(folder.compare(0, parent.size(), parent), 0);
        EXPECT_EQ(folder.back(), L'\\');
        EXPECT_EQ(folder.find(L'\\', parent.size()), folder.size() - 1);  // directly inside
        EXPECT_TRUE(FilesIn(folder).empty());
        // A second scan gets another folder; the first one goes.
        g_thumbnail_folder = folder;
        const std::wstring second = MakeThumbnailFolder(c.parent);
        EXPECT_NE(second, folder);
        EXPECT_FALSE(Exists(folder));
        EXPECT_TRUE(g_thumbnail_folder.empty());
        g_thumbnail_folder = second;
        CloseHandle(CreateFileW((second + L"7.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        EXPECT_TRUE(NoteThumbnailFolderFile(second + L"7.jpg"));
        CloseThumbnailFolder();
        EXPECT_FALSE(Exists(second));
        EXPECT_TRUE(g_thumbnail_folder.empty());
        EXPECT_TRUE(Exists(parent));
    }
    EXPECT_EQ(FilesIn(existing), std::vector<std::wstring>{L"keep.txt"});

    // Something of another's put into the folder keeps it, untouched.
    const std::wstring folder = MakeThumbnailFolder(existing);
    ASSERT_FALSE(folder.empty());
    g_thumbnail_folder = folder;
    CloseHandle(CreateFileW((folder + L"planted.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    CloseThumbnailFolder();
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"planted.txt"});
}

// The engine as it makes its target: new (CREATE_NEW, shared for reading
// and writing but not for deleting), or, when a file has that name, not at
// all: the recovery then ends with the create code (1000 + the error).
// plant_at_start puts a file of another's under the target just before;
// plant_at_end once the engine let go of its target (moved away).
struct EngineLike {
    static inline uint64_t plant_at_start = 0;
    static inline uint64_t plant_at_end = 0;
    static int Start(uint64_t id, const wchar_t* target) {
        std::lock_guard<std::mutex> hold(g_engine->lock);
        g_engine->targets.push_back(target);
        if (id == plant_at_start) WriteText(target, "planted while the engine started");
        HANDLE out = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_NEW, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            g_engine->progress_value = 1000 + GetLastError();
            g_engine->progress_result = -1;
            return 0;
        }
        NoteEngineTarget(out, target);
        CloseHandle(out);
        CopyFileW(g_engine->recovered_from.c_str(), target, FALSE);
        if (id == plant_at_end) {
            MoveFileW(target, (std::wstring(target) + L".moved").c_str());
            WriteText(target, "planted once the engine let go");
        }
        g_engine->progress_value = 100;
        g_engine->progress_result = 0;
        return 0;
    }
};

// Names the program writes under are foreseeable ("<id>.jpg", "<id>_src.png"):
// a file someone put there first is neither shown nor deleted, whether it
// takes the converter's name, the engine's, or the engine's while it starts.
TEST_F(ThumbnailFixture, FilesPlantedUnderTheNamesOfCopiesAreNeitherShownNorDeleted) {
    SetThumbnailRecovery({&EngineLike::Start, FakeProgress});
    struct Case {
        const char* what;
        uint64_t id;
        const wchar_t* planted;
        bool plant_at_start;
    };
    const Case cases[] = {
        {"the converter's picture", 12, L"12.jpg", false},
        {"the engine's copy", 13, L"13_src.png", false},
        {"the engine's copy, while it starts", 14, L"14_src.png", true},
        {"the engine's copy, once the engine let go", 15, L"15_src.png", false},
    };
    StartThumbnailWorker();
    uint64_t sentinel_id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool at_end = c.id == 15;
        if (c.plant_at_start) EngineLike::plant_at_start = c.id;
        else if (at_end) EngineLike::plant_at_end = c.id;
        else WriteText(folder + c.planted, "planted");
        const std::string planted = c.plant_at_start ? "planted while the engine started"
                                    : at_end         ? "planted once the engine let go"
                                                     : "planted";
        FoundFile* file = Add(c.id, L"photo.png", L"png", 1);
        QueueThumbnail(file);
        // Once the worker has taken it, a picture queued after it shows that
        // the worker is done with it.
        ASSERT_TRUE(WaitFor([&] { return PendingThumbnailCount() == 0; }));
        FoundFile* sentinel = Add(++sentinel_id, L"next.gif", L"gif", 1);
        QueueThumbnail(sentinel);
        ASSERT_TRUE(WaitFor([&] { return Published(sentinel) != L"<none>"; }));
        EXPECT_EQ(Published(file), L"<none>");
        EXPECT_EQ(ReadText(folder + c.planted), planted);
        // The engine's own copy of the picture is gone in every case.
        EXPECT_TRUE(c.planted == std::wstring(std::to_wstring(c.id) + L"_src.png") ||
                    !Exists(folder + std::to_wstring(c.id) + L"_src.png"));
        EngineLike::plant_at_start = EngineLike::plant_at_end = 0;
    }
    StopThumbnailWorker();
    // The engine's copy moved away is no longer where the program left it:
    // it is another's now.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"12.jpg", L"13_src.png", L"14_src.png", L"15_src.png",
                                                          L"15_src.png.moved"}));
    for (const Case& c : cases) EXPECT_NE(ReadText(folder + c.planted), "<missing>") << c.what;
}

// The converter's target is made by the program before the converter starts:
// a file another put under its name while the converter ran (the program's
// own moved away) is neither shown nor deleted, whether the converter then
// failed or said it wrote the picture.
TEST_F(ThumbnailFixture, AFilePutInPlaceOfTheConvertersTargetIsNeitherShownNorDeleted) {
    struct Case {
        const wchar_t* exit_code;
        int result;
    };
    const Case cases[] = {{L"4", 4}, {L"0", -1}};
    SetEnvironmentVariableW(L"HEWTURN_MODE", L"plant");
    StartThumbnailWorker();
    int id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "exit " << c.result);
        SetEnvironmentVariableW(L"HEWTURN_EXIT", c.exit_code);
        const std::wstring target = folder + std::to_wstring(++id) + L".jpg";
        EXPECT_EQ(RunImageConverter(L"iamge", existing + L"scan.tif", target), c.result);
        EXPECT_EQ(ReadText(target), "planted");
        // The file the program made, moved away, is still empty.
        EXPECT_EQ(ReadText(target + L".moved"), "");
    }
    StopThumbnailWorker();
    EXPECT_EQ(ReadText(folder + L"61.jpg"), "planted");
    EXPECT_EQ(ReadText(folder + L"62.jpg"), "planted");
    SetEnvironmentVariableW(L"HEWTURN_EXIT", nullptr);
}

// The engine has one progress value. A user's recovery run that starts as
// soon as the worker's copy has ended changes it before the worker looks
// again: the worker must still learn its own copy's end. Here the progress
// call shows the copy's end to the holding thread alone, and then a failing
// run to everyone.
std::atomic<DWORD> g_end_reader{0};
std::atomic<int> g_progress_phase{0};  // 0 copying, 1 ended (seen by g_end_reader), 2 the user's run failing

int PhasedProgress(uint32_t* progress) {
    ++g_engine->progress_reads;
    const int phase = g_progress_phase;
    if (phase == 2) {
        *progress = 1108;
        return -1;
    }
    *progress = phase == 1 && GetCurrentThreadId() == g_end_reader ? 100 : 50;
    return 0;
}

TEST_F(ThumbnailFixture, TheWorkerLearnsItsOwnCopysEndWhenAUsersRunTookTheEngineSince) {
    SetThumbnailRecovery({FakeStart, PhasedProgress});
    g_progress_phase = 0;
    FoundFile* gif = Add(91, L"own.gif", L"gif", 1);
    StartThumbnailWorker();
    QueueThumbnail(gif);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 1; }));
    std::thread user([] {
        g_end_reader = GetCurrentThreadId();
        g_progress_phase = 1;
        EXPECT_TRUE(HoldThumbnailRecoveries());
        g_progress_phase = 2;
    });
    user.join();
    EXPECT_TRUE(WaitFor([&] { return Published(gif) != L"<none>"; }))
        << "the worker took the user's run for its copy";
    EXPECT_EQ(Published(gif), folder + L"91_src.gif");
    ReleaseThumbnailRecoveries();
    g_progress_phase = 0;
}

// A copy for the preview of a deleted document, which the engine still
// writes when the user goes back to the disks or quits (both stop the worker
// and then close the folder): the engine keeps it from being deleted until
// it ends. Neither waits for it; the copy and the folder go once it ends.
struct WritingEngine {
    static inline std::mutex lock;
    static inline HANDLE target = INVALID_HANDLE_VALUE;
    static inline std::atomic<uint32_t> value{0};
    static int Start(uint64_t, const wchar_t* path) {
        std::lock_guard<std::mutex> hold(lock);
        target = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, 0, nullptr);
        NoteEngineTarget(target, path);
        value = 50;
        return target == INVALID_HANDLE_VALUE ? -1 : 0;
    }
    static int Progress(uint32_t* progress) {
        *progress = value;
        return 0;
    }
    static void End() {
        std::lock_guard<std::mutex> hold(lock);
        if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
        target = INVALID_HANDLE_VALUE;
        value = 100;
    }
};

TEST_F(ThumbnailFixture, APreviewCopyStillWrittenWhenTheResultsCloseGoesWithItsFolderOnceItEnds) {
    const std::wstring own = MakeThumbnailFolder(folder + L"held\\");
    ASSERT_FALSE(own.empty());
    g_thumbnail_folder = own;
    StartThumbnailWorker();
    const PreviewRecoverCalls calls{&WritingEngine::Start, &WritingEngine::Progress};
    SetPreviewRecoverCalls(&calls);
    const std::wstring copy = PreviewCopyPath(own, 1234, L"报告.docx");
    uint64_t ticket = 0;
    ASSERT_EQ(StartPreviewCopy(7, copy, &ticket), 0);
    ASSERT_TRUE(Exists(copy));

    std::atomic<bool> ended_by_fallback{false};
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread fallback([&] {
        if (WaitForSingleObject(stopped, 15000) == WAIT_OBJECT_0) return;
        ended_by_fallback = true;
        WritingEngine::End();
    });
    StopThumbnailWorker();
    CloseThumbnailFolder();
    SetEvent(stopped);
    fallback.join();
    CloseHandle(stopped);
    EXPECT_FALSE(ended_by_fallback) << "closing the results waited for the copy";
    EXPECT_TRUE(g_thumbnail_folder.empty());
    // No other recovery starts before it ends.
    EXPECT_NE(StartPreviewCopy(8, own + L"other.docx", nullptr), 0);

    WritingEngine::End();
    EXPECT_TRUE(WaitFor([&] { return !Exists(copy) && !Exists(own); })) << "the copy or its folder stayed";
    SetPreviewRecoverCalls(nullptr);
    ForgetSideRecovery(ticket);
}

// A copy another program still holds open when the results close (a viewer
// showing it) keeps its folder; both go once it lets go, at the latest at
// the program's end.
TEST_F(ThumbnailFixture, AFolderKeptByAHeldCopyGoesOnceItIsLetGo) {
    const std::wstring own = MakeThumbnailFolder(folder + L"viewed\\");
    ASSERT_FALSE(own.empty());
    g_thumbnail_folder = own;
    const std::wstring copy = own + L"#temp#5#_a.pdfa.pdf";
    WriteText(copy, "%PDF");
    ASSERT_TRUE(NoteThumbnailFolderFile(copy));
    HANDLE viewer = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    CloseThumbnailFolder();
    EXPECT_TRUE(Exists(copy));
    EXPECT_TRUE(g_thumbnail_folder.empty());
    CloseHandle(viewer);
    FinishThumbnailFolders(15000);
    EXPECT_FALSE(Exists(copy)) << "the copy outlived the results";
    EXPECT_FALSE(Exists(own)) << "the folder outlived the results";
}

// What the access list of a folder allows: whether the account running the
// test has full access, and whether anyone but it, Administrators and
// SYSTEM is named at all.
struct AccessList {
    bool user_full = false;
    bool others_named = false;
};

AccessList ReadAccessList(const std::wstring& path) {
    AccessList out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS ||
        !dacl) {
        out.others_named = true;  // no list at all lets everyone in
        if (descriptor) LocalFree(descriptor);
        return out;
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE user_buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, user_buffer, sizeof(user_buffer), &size);
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
    BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof(admins), system_size = sizeof(system);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = &ace->SidStart;
        if (EqualSid(sid, user)) out.user_full = out.user_full || (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        else if (!EqualSid(sid, admins) && !EqualSid(sid, system)) out.others_named = true;
    }
    LocalFree(descriptor);
    return out;
}

// While a scan's thumbnails are in use, neither their folder nor the one
// above can be renamed (the first step to putting a junction in its place),
// and no other account may look into them: they hold copies of other
// people's deleted files.
TEST(ThumbnailFolder, TheFolderAndTheOneAboveAreHeldAndKeptFromOtherAccounts) {
    const std::wstring scratch = scratch_dir("thumbs_held") + L"\\";
    const std::wstring parent = scratch + L"dravick\\";
    const std::wstring folder = MakeThumbnailFolder(parent);
    ASSERT_FALSE(folder.empty());
    const std::wstring moved = scratch + L"moved";
    for (const std::wstring& held : {folder.substr(0, folder.size() - 1), parent.substr(0, parent.size() - 1)}) {
        SCOPED_TRACE(WideToUtf8(held));
        EXPECT_FALSE(MoveFileW(held.c_str(), moved.c_str()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        MoveFileW(moved.c_str(), held.c_str());
    }
    for (const std::wstring& made : {parent, folder}) {
        SCOPED_TRACE(WideToUtf8(made));
        const AccessList access = ReadAccessList(made);
        EXPECT_TRUE(access.user_full);
        EXPECT_FALSE(access.others_named);
    }
    g_thumbnail_folder = folder;
    CloseThumbnailFolder();
    EXPECT_FALSE(Exists(folder));
    // Released, the chosen folder is the user's again.
    EXPECT_TRUE(MoveFileW(parent.substr(0, parent.size() - 1).c_str(), moved.c_str()));
}

std::vector<std::wstring> EntriesIn(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) out.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return out;
}

// A chosen folder reached through a link leads somewhere else (onto the
// scanned volume, say): nothing is made there. Wine cannot make junctions; a
// link of the host, made by the fixture script, stands in for one: Wine
// shows it as a plain folder, as a junction looks to a check of its name's
// attributes, and resolves it where it leads.
TEST(ThumbnailFolder, AChosenFolderReachedThroughALinkIsNotUsed) {
    const std::wstring links = fixture_path("views/links") + L"\\";
    const std::wstring elsewhere = fixture_path("views/elsewhere") + L"\\";
    const std::wstring above = fixture_path("views/elsewhere above/dravick") + L"\\";
    ASSERT_TRUE(EntriesIn(elsewhere).empty());
    ASSERT_TRUE(EntriesIn(above).empty());
    struct Case {
        const char* what;
        std::wstring parent;
    };
    const Case cases[] = {
        {"the chosen folder is a link", links + L"dravick\\"},
        {"a folder above it is a link", links + L"up\\dravick\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = MakeThumbnailFolder(c.parent);
        EXPECT_EQ(folder, L"");
        EXPECT_TRUE(EntriesIn(elsewhere).empty());
        EXPECT_TRUE(EntriesIn(above).empty());
        g_thumbnail_folder = folder;
        CloseThumbnailFolder();
    }
    // The folders the links lead to serve as they are.
    const std::wstring direct = MakeThumbnailFolder(above);
    EXPECT_FALSE(direct.empty());
    g_thumbnail_folder = direct;
    CloseThumbnailFolder();
    EXPECT_TRUE(EntriesIn(above).empty());
}

// What runs of the program that ended (killed, or their engine still
// writing a copy) left in a "dravick" folder goes when the folder is used
// again, or at the program's start: only folders named as the program names
// its own, whose program no longer runs (a process id is given again: the
// start time tells), and in them only what the program names itself.
TEST(ThumbnailFolder, WhatEndedRunsLeftGoesAndNothingElse) {
    EndedProcess ended;
    ASSERT_NE(ended.handle, nullptr);
    const DWORD self = GetCurrentProcessId();
    const uint64_t self_start = process_start_time(GetCurrentProcess());
    const std::wstring parent = scratch_dir("thumbs_leftovers") + L"\\dravick\\";
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    auto make = [&](const std::wstring& folder, std::initializer_list<const wchar_t*> entries) {
        CreateDirectoryW((parent + folder).c_str(), nullptr);
        for (const wchar_t* entry : entries) {
            const std::wstring path = parent + folder + L"\\" + entry;
            if (path.back() == L'\\') CreateDirectoryW(path.c_str(), nullptr);
            else WriteText(path, "x");
        }
    };
    const std::wstring page = L"torvrecover-" + std::to_wstring(ended.pid) + L"-1\\";
    const std::wstring dead = thumbnail_folder_name(ended.pid, ended.start, 1);
    make(dead, {L"1.jpg", L"-5_src.gif", L"7_src", L"#temp#12#_a.pdfa.pdf", page.c_str(),
                (page + L"page.html").c_str(), (page + L"page_files\\").c_str(),
                (page + L"page_files\\image001.png").c_str()});
    // Named as earlier versions did, as a date may be: not told from another's.
    const std::wstring older = std::to_wstring(ended.pid) + L"-7";
    make(older, {L"3.jpg"});
    const std::wstring reused = thumbnail_folder_name(self, self_start + 1, 1);  // its id now another's
    make(reused, {L"2.jpg"});
    const std::wstring planted = thumbnail_folder_name(ended.pid, ended.start, 2);
    // Beside the program's own: a folder of a copy's name, a file of a page
    // folder's name, and a second name of a user's read-only file.
    const std::wstring page_named_file = L"torvrecover-" + std::to_wstring(ended.pid) + L"-2";
    make(planted, {L"4.jpg", L"notes.txt", L"12.jpg.txt", L"#temp#dir\\", L"#temp#dir\\keepme.txt",
                   page_named_file.c_str()});
    const std::wstring mine = parent + L"mine.txt";
    WriteText(mine, "mine");
    ASSERT_TRUE(SetFileAttributesW(mine.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkW((parent + planted + L"\\#temp#1#_mine.txt").c_str(), mine.c_str(), nullptr));
    const std::wstring running = thumbnail_folder_name(self, self_start, 99);
    make(running, {L"1.jpg"});
    make(L"notours", {L"1.jpg"});
    make(L"12-34-5", {});  // not a folder name of the program's: no start time in it
    const std::wstring file_named_so = thumbnail_folder_name(ended.pid, ended.start, 3);
    WriteText(parent + file_named_so, "a file");

    RemoveLeftoverThumbnailFolders(parent);
    EXPECT_FALSE(Exists(parent + dead));
    EXPECT_TRUE(Exists(parent + older + L"\\3.jpg"));
    EXPECT_FALSE(Exists(parent + reused));
    EXPECT_EQ(FilesIn(parent + planted + L"\\"),
              (std::vector<std::wstring>{L"#temp#1#_mine.txt", L"12.jpg.txt", L"notes.txt", page_named_file}));
    EXPECT_EQ(ReadText(parent + planted + L"\\#temp#dir\\keepme.txt"), "x");
    EXPECT_TRUE(GetFileAttributesW(mine.c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(mine.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(Exists(parent + running + L"\\1.jpg"));
    EXPECT_TRUE(Exists(parent + L"notours\\1.jpg"));
    EXPECT_TRUE(Exists(parent + L"12-34-5"));
    EXPECT_TRUE(Exists(parent + file_named_so));

    // A scan's folder carries the program's own id and start, and making
    // one removes what ended runs left beside it.
    make(dead, {L"1.jpg"});
    const std::wstring own = MakeThumbnailFolder(parent);
    ASSERT_FALSE(own.empty());
    const std::wstring prefix = thumbnail_folder_name(self, self_start, 0);
    EXPECT_EQ(own.compare(parent.size(), prefix.size() - 1, prefix, 0, prefix.size() - 1), 0) << WideToUtf8(own);
    EXPECT_FALSE(Exists(parent + dead));
    g_thumbnail_folder = own;
    CloseThumbnailFolder();
}

// Links of the host stand in for junctions: one named as a thumbnail folder
// of an ended run, and ones inside such a folder, are neither entered nor
// removed.
TEST(ThumbnailFolder, LeftoversAreRemovedWithoutFollowingLinks) {
    const std::wstring parent = fixture_path("views/leftovers") + L"\\";
    const std::wstring outside = fixture_path("views/leftovers outside") + L"\\";
    // Process 1 never runs: the folder is an ended run's, and what it holds
    // besides the links goes.
    WriteText(parent + L"1-0000000000000001-1\\3.jpg", "x");
    RemoveLeftoverThumbnailFolders(parent);
    EXPECT_FALSE(Exists(parent + L"1-0000000000000001-1\\3.jpg"));
    EXPECT_EQ(FilesIn(outside), (std::vector<std::wstring>{L"5.jpg", L"page.html"}));
    EXPECT_TRUE(Exists(parent + L"1-0000000000000001-2"));
    EXPECT_TRUE(Exists(parent + L"1-0000000000000001-1\\5.jpg"));
    EXPECT_TRUE(Exists(parent + L"1-0000000000000001-1\\torvrecover-1-1"));
}

// A 16 × 12 picture of one colour as a 24-bit BMP: the system decoder's
// kind, and of the same size whatever the colour.
bool WriteBmp24(const std::wstring& path, COLORREF color) {
    const int w = 16, h = 12, row = w * 3;
    BITMAPFILEHEADER fh{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + row * h), 0, 0,
                        DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
    BITMAPINFOHEADER ih{sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    for (int i = 0; i < w * h; ++i) {
        bytes += char(GetBValue(color));
        bytes += char(GetGValue(color));
        bytes += char(GetRValue(color));
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return ok;
}

// The colour the UI layer draws at the centre of a picture, or 1 when it draws none.
uint32_t DrawnColour(const std::wstring& path) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -12, 1, 32, BI_RGB};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, canvas);
    ui::ImageDescriptor desc;
    desc.file = path;
    bool drawn = ui::DrawImageFile(dc, path, desc, RECT{0, 0, 16, 12});
    GdiFlush();
    uint32_t centre = static_cast<uint32_t*>(bits)[6 * 16 + 8] & 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    return drawn ? centre : 1;
}

// Thumbnails on screen must not keep the folder from being emptied, and a
// new scan's picture that takes an old name, size and time is shown as itself.
TEST(ThumbnailFolder, EmptiedWhileShownAndItsNamesShowTheNewPictures) {
    g_thumbnail_folder = scratch_dir("thumbs_shown") + L"\\";
    const std::wstring path = g_thumbnail_folder + L"5.jpg";
    ASSERT_TRUE(WriteBmp24(path, RGB(0xC0, 0, 0)));
    ASSERT_TRUE(NoteThumbnailFolderFile(path));
    EXPECT_EQ(DrawnColour(path), 0xC00000u);
    FILETIME written{};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);

    ClearThumbnailFolder();
    EXPECT_TRUE(FilesIn(g_thumbnail_folder).empty()) << "a shown picture kept its file";

    ASSERT_TRUE(WriteBmp24(path, RGB(0, 0, 0xC0)));
    ASSERT_TRUE(NoteThumbnailFolderFile(path));
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    EXPECT_EQ(DrawnColour(path), 0x0000C0u);
    ClearThumbnailFolder();
    g_thumbnail_folder.clear();
}

}  // namespace

void DrainThumbnailQueue() {
    FakeEngine engine;
    engine.start_result = -1;
    g_engine = &engine;
    SetThumbnailRecovery({FakeStart, FakeProgress});
    SetEnvironmentVariableW(L"HEWTURN_MODE", L"nothing");
    StartThumbnailWorker();
    WaitFor([] { return PendingThumbnailCount() == 0; });
    StopThumbnailWorker();
    SetThumbnailRecovery({});
    g_engine = nullptr;
}
