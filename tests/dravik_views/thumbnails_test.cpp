// The thumbnail worker with a fake engine recovery and the converter stand-in
// (Hewturn.exe beside the test), over pictures made by ImageMagick.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/browser/found_file.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/text_util.h"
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
    return out;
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

// The engine cannot stop a recovery: the stop waits for the copy of the
// picture to end, or the user's next recovery would be refused and the copy
// would land in the folder after it was emptied. Meanwhile the windows of the
// stopping thread keep answering (here a thread timer ends the copy once the
// worker has gone on waiting for it after the stop), and the main window
// takes no input.
TEST_F(ThumbnailFixture, StoppingWhileTheEngineCopiesWaitsForTheCopyWithTheWindowAnswering) {
    struct Window : ui::WindowImplBase {
        Window() { Create(nullptr, L"主窗口", WS_POPUP, 0, 0, 0, 100, 100); }
        ~Window() override { DestroyWindow(m_hWnd); }
        const wchar_t* GetWindowClassName() const override { return L"ThumbnailStopOwner"; }
        std::wstring GetSkinFile() override { return L"<Window size=\"100,100\"><VerticalLayout/></Window>"; }
    } window;
    g_main_hwnd = window.GetHWND();
    static FakeEngine* engine_of_timer;
    static std::atomic<int> reads_at_stop;
    static std::atomic<int> enabled_at_end;
    engine_of_timer = &engine;
    enabled_at_end = -1;

    FoundFile* gif = Add(81, L"slow.gif", L"gif", 1);
    engine.progress_value = 50;
    StartThumbnailWorker();
    QueueThumbnail(gif);
    ASSERT_TRUE(WaitFor([&] { return engine.targets.size() == 1; }));
    reads_at_stop = engine.progress_reads.load();
    UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (enabled_at_end != -1 || engine_of_timer->progress_reads < reads_at_stop + 2) return;
        enabled_at_end = IsWindowEnabled(g_main_hwnd) ? 1 : 0;
        engine_of_timer->progress_value = 100;
    });
    // Should the stop not keep the thread's messages going, the copy still
    // ends after a while, so that the test ends.
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread fallback([&] {
        WaitForSingleObject(stopped, 15000);
        engine.progress_value = 100;
    });
    StopThumbnailWorker();
    const int enabled = enabled_at_end;
    KillTimer(nullptr, timer);
    SetEvent(stopped);
    fallback.join();
    CloseHandle(stopped);
    EXPECT_EQ(enabled, 0) << "the stop did not wait for the copy, or kept no messages going";
    EXPECT_TRUE(IsWindowEnabled(g_main_hwnd));
    EXPECT_EQ(engine.targets.size(), 1u);
    EXPECT_EQ(Published(gif), L"<none>");
    // The copy the engine finished was deleted with the rest.
    EXPECT_TRUE(FilesIn(folder).empty());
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
    for (const wchar_t* name : {L"1.jpg", L"2_src.gif", L"keep.txt", L"sub\\keep.jpg"})
        CloseHandle(CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    for (const wchar_t* name : {L"1.jpg", L"2_src.gif", L"3.jpg"}) NoteThumbnailFolderFile(folder + name);
    ClearThumbnailFolder();
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"keep.txt"});
    EXPECT_TRUE(Exists(folder + L"sub\\keep.jpg"));
    // What was deleted is forgotten: a file of that name made later by
    // someone else stays.
    CloseHandle(CreateFileW((folder + L"1.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ClearThumbnailFolder();
    EXPECT_TRUE(Exists(folder + L"1.jpg"));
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
        NoteThumbnailFolderFile(second + L"7.jpg");
        CloseHandle(CreateFileW((second + L"7.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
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
    NoteThumbnailFolderFile(path);
    ASSERT_TRUE(WriteBmp24(path, RGB(0xC0, 0, 0)));
    EXPECT_EQ(DrawnColour(path), 0xC00000u);
    FILETIME written{};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);

    ClearThumbnailFolder();
    EXPECT_TRUE(FilesIn(g_thumbnail_folder).empty()) << "a shown picture kept its file";

    NoteThumbnailFolderFile(path);
    ASSERT_TRUE(WriteBmp24(path, RGB(0, 0, 0xC0)));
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
