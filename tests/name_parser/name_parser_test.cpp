// The name parser's program protocol (with a stand-in program chosen by an
// environment variable), its worker thread, and our own Namesift on real
// documents made with zipfile.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "api/name_parser.h"
#include "recycle/recycle_bin.h"
#include "volume/partion_records.h"
#include "support/test_paths.h"
#include "volume/disk_io.h"
#include "volume/image_disk_io.h"

namespace {

// Allocations of threads other than the test's own: how many are left before
// one fails (-1: none fails), and whether one failed.
DWORD g_test_thread = 0;
// Counts down the allocations other threads may still make. Because the check is a post-decrement
// against 0, a value of 2 lets two allocations through and fails the third. After that the value
// is -1, so each setting fails exactly one allocation.
std::atomic<int64_t> g_others_fail_after{-1};
// Set by the failing allocation. The loop in OutOfMemoryAnywhereInTheNamingLeavesNoWorkFile reads
// it to learn whether allocation k was ever reached, and stops once it was not.
std::atomic<bool> g_others_failed{false};

}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    // The load check comes first so that a disarmed counter is never decremented. Allocations of
    // the test's own thread are left alone, so only the parser's worker can run out of memory.
    if (g_others_fail_after.load() >= 0 && GetCurrentThreadId() != g_test_thread && g_others_fail_after-- == 0) {
        g_others_failed = true;
        throw std::bad_alloc();
    }
    // A request of 0 bytes is turned into 1, so every successful call returns a distinct non-null
    // block even where malloc(0) may return null.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both the plain and sized deletes go to free, matching the malloc in operator new above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Gives the folder of the running test executable: the module path is cut at its last backslash.
// The stub Namesift.exe is run from this folder.
std::wstring exe_folder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe(path, n);
    return exe.substr(0, exe.rfind(L'\\'));
}

// The stub reads NAMESIFT_STUB to choose what it prints. The document path is never opened in
// these modes, so its not existing does not matter.
std::wstring run_stub(const char* mode)
{
    SetEnvironmentVariableA("NAMESIFT_STUB", mode);
    return run_name_parser_program(exe_folder() + L"\\Namesift.exe", L"C:\\nowhere\\doc.docx");
}

// Returns an empty string when NAMESIFT_PROGRAM is unset; the tests that need the real program
// assert on that.
std::wstring real_namesift()
{
    const char* p = getenv("NAMESIFT_PROGRAM");
    return p ? windows_path(p) : std::wstring();
}

std::string document(const std::string& name) { return fixture_dir() + "/name_parser/" + name; }

}  // namespace

TEST(NameParserProgram, AnswersAreCutAndCleaned)
{
    // Each stub output paired with the cleaned name. "####" gives no name. The trailing "\r\n"
    // after "Annual Report" is dropped. In "a:b?c" the ':' and '?' each become '_'. 300 or 200 KiB
    // of one letter are cut to 50 characters. The reserved name "nul" gets an underscore.
    struct Case { const char* mode; std::wstring name; } cases[] = {
        {"hash", L""},
        {"report", L"Annual Report"},
        {"unsafe", L"a_b_c"},
        {"long", std::wstring(50, L'x')},
        {"huge", std::wstring(50, L'y')},   // more than a pipe buffer: the child must not block
        {"empty", L""},
        {"nul", L"nul_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_stub(c.mode), c.name) << c.mode;
}

TEST(NameParserProgram, ChildThatNeverEndsIsEnded)
{
    // The stub sleeps 120000 ms, far past the 1500 ms limit, so the child has to be ended for an
    // empty name to come back. The limit is process-wide, so it is set back to 60000 for the tests
    // that follow.
    set_name_parser_time_limit(1500);
    EXPECT_EQ(run_stub("sleep"), L"");
    set_name_parser_time_limit(60000);
}

TEST(NameParserProgram, MissingProgramGivesNoName)
{
    // A program that cannot be started yields an empty name rather than an error.
    EXPECT_EQ(run_name_parser_program(exe_folder() + L"\\NoSuchProgram.exe", L"C:\\x.docx"), L"");
}

TEST(NameParserProgram, Cp936GbkAnswer)
{
    // The stub's bytes are in code page 936, so the expected name only comes out where that is the
    // ANSI code page.
    if (GetACP() != 936)
        GTEST_SKIP() << "needs LC_ALL=zh_CN.UTF-8";
    EXPECT_EQ(run_stub("gbk"), L"年度报告");
    ASSERT_FALSE(real_namesift().empty());
    EXPECT_EQ(run_name_parser_program(real_namesift(), windows_path(document("chinese.pptx"))), L"年度报告");
}

TEST(Namesift, ReadsCoreTitle)
{
    ASSERT_FALSE(real_namesift().empty());
    // The real Namesift gives "Budget" for stored.xlsx and an empty name for the other four
    // documents.
    struct Case { const char* file; std::wstring name; } cases[] = {
        {"stored.xlsx", L"Budget"},
        {"untitled.docx", L""},
        {"blank.pptx", L""},
        {"truncated.docx", L""},
        {"missing.docx", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_name_parser_program(real_namesift(), windows_path(document(c.file))), c.name) << c.file;
    // Entities decoded; the CJK character that the 1252 code page lacks becomes '?', then '_'.
    const std::wstring titled = run_name_parser_program(real_namesift(), windows_path(document("titled.docx")));
    // rfind with position 0 is a starts-with test. Only the prefix is pinned, and the whole name
    // is printed on failure.
    EXPECT_EQ(titled.rfind(L"Annual Report 2023 & Plan ", 0), 0u) << testing::PrintToString(titled);
}

namespace {

// A partition record named E: on the given device, covering sectors 0 to 200000 of 512 bytes as
// partition 0.
partion_record device_record(const std::wstring& device)
{
    partion_record p;
    p.info.index = 0;
    wcscpy(p.info.name, L"E:");
    p.device_path = device;
    p.first_sector = 0;
    p.last_sector = 200000;
    p.sector_size = 512;
    return p;
}

// The size of titled.docx inside device.img, read from a text file; it is 0 when the file is
// missing or unreadable.
uint64_t titled_size()
{
    std::ifstream in(document("titled.size"));
    uint64_t n = 0;
    in >> n;
    return n;
}

// A carved hit of size bytes at byte start of partition 0, with the extension the name is built
// with.
carve_result carve(uint64_t start, uint64_t size, const wchar_t* ext)
{
    carve_result r;
    r.start = start;
    r.size = size;
    r.extension = ext;
    r.partition_index = 0;
    return r;
}

std::vector<std::string> marker_lines(const std::wstring& path)
{
    std::ifstream in(std::string(path.begin(), path.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// The stub prints "Annual Report" and the extension is appended. A document of 40 MiB is never
// given to the program and gets the fallback name, yet it keeps its place in the queue.
TEST(NameParserThread, NamesQueuedDocumentsInOrder)
{
    const std::wstring device = windows_path(document("device.img"));
    set_partion_records({device_record(device)});
    const std::wstring marker = scratch_dir("name_parser") + L"\\marker.txt";
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", marker.c_str());
    SetEnvironmentVariableA("NAMESIFT_STUB", "report");
    const uint64_t size = titled_size();
    name_parser_create(device, 512);
    name_parser_enqueue(carve(4096, size, L".docx"));
    name_parser_enqueue(carve(4096, size, L".pptx"));
    name_parser_enqueue(carve(4096, 40ull << 20, L".xlsx"));   // too large to be worth a run
    // name_parser_stop is called before name_parser_take_finished, so all three queued documents
    // are expected among the finished ones.
    name_parser_stop();
    auto named = name_parser_take_finished();
    name_parser_destroy();
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", nullptr);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].name, L"Annual Report.docx");
    EXPECT_EQ(named[1].name, L"Annual Report.pptx");
    EXPECT_EQ(named[2].name.rfind(L"文件名丢失的恢复文件", 0), 0u);
    EXPECT_EQ(named[2].name.substr(named[2].name.size() - 5), L".xlsx");
    // Named documents go to a folder on the partition's letter, E: here, taken from device_record.
    EXPECT_EQ(named[0].path, L"E:\\恢复的其他重要文件");
    EXPECT_EQ(named[0].state, uint32_t(CARVED));
    ASSERT_EQ(named[0].extents.size(), 1u);
    EXPECT_EQ(named[0].extents[0].offset, 4096u);
    EXPECT_EQ(named[0].extents[0].length, size);
    const auto runs = marker_lines(marker);
    ASSERT_EQ(runs.size(), 2u) << "the program runs once per document under 32 MiB";
    EXPECT_NE(runs[0], runs[1]) << "each document has a work file of its own";
    for (const std::string& run : runs)
        EXPECT_EQ(GetFileAttributesA(run.substr(4).c_str()), INVALID_FILE_ATTRIBUTES) << "work files are deleted: " << run;
}

namespace {

// Returns at most the first 64 bytes of the file, enough to compare with "keep", or "(missing)"
// when it cannot be opened.
std::string file_text(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return "(missing)";
    char text[64];
    DWORD got = 0;
    ReadFile(f, text, sizeof text, &got, nullptr);
    CloseHandle(f);
    return std::string(text, got);
}

}  // namespace

// The work file is made new under a name of its own: a file placed under the
// fixed name it once had is left alone, and while the program reads the copy
// no other process can change it.
TEST(NameParserThread, WorkFileIsNewAndOthersOnlyReadIt)
{
    const std::wstring device = windows_path(document("device.img"));
    const partion_record scanned = device_record(device);
    std::wstring folder;
    // get_work_folder returns 0 on success and gives the folder where work files are made.
    ASSERT_EQ(get_work_folder(scanned, folder), 0);
    const std::wstring placed = folder + L"\\filenameparserdump.docx";
    HANDLE f = CreateFileW(placed.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, "keep", 4, &written, nullptr);
    CloseHandle(f);
    const std::wstring marker = scratch_dir("name_parser_own") + L"\\marker.txt";
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", marker.c_str());
    // In "tamper" mode the stub tries to open its document for writing. It prints "Annual Report"
    // only when that open is refused, so the expected name shows that the copy was held against
    // writers.
    SetEnvironmentVariableA("NAMESIFT_STUB", "tamper");
    set_partion_records({scanned});
    name_parser_create(device, 512);
    name_parser_enqueue(carve(4096, titled_size(), L".docx"));
    name_parser_stop();
    auto named = name_parser_take_finished();
    name_parser_destroy();
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", nullptr);
    EXPECT_EQ(file_text(placed), "keep");
    DeleteFileW(placed.c_str());
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, L"Annual Report.docx") << "another process could write the copy";
    const auto runs = marker_lines(marker);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(GetFileAttributesA(runs[0].substr(4).c_str()), INVALID_FILE_ATTRIBUTES) << runs[0];
}

// The device path does not exist, so nothing can be read. Both documents still come back with
// fallback names, in queue order.
TEST(NameParserThread, UnopenableDeviceStillDeliversDocuments)
{
    const std::wstring device = windows_path(fixture_dir() + "/name_parser/no-such-device.img");
    set_partion_records({device_record(device)});
    SetEnvironmentVariableA("NAMESIFT_STUB", "report");
    name_parser_create(device, 512);
    name_parser_enqueue(carve(4096, 1000, L".docx"));
    name_parser_enqueue(carve(8192, 1000, L".pptx"));
    name_parser_stop();
    auto named = name_parser_take_finished();
    name_parser_destroy();
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].name.rfind(L"文件名丢失的恢复文件", 0), 0u);
    EXPECT_EQ(named[1].extents[0].offset, 8192u);
}

TEST(NameParserThread, OutOfMemoryStillDeliversDocuments)
{
    // No read buffer can be had for sectors of 2 GiB: the naming runs out of
    // memory, and the documents are delivered nameless all the same.
    const std::wstring device = windows_path(document("device.img"));
    set_partion_records({device_record(device)});
    SetEnvironmentVariableA("NAMESIFT_STUB", "report");
    // 0x80000000 is a sector size of 2 GiB, too large for the read buffer.
    name_parser_create(device, 0x80000000u);
    name_parser_enqueue(carve(4096, titled_size(), L".docx"));
    name_parser_enqueue(carve(8192, 1000, L".pptx"));
    name_parser_stop();
    auto named = name_parser_take_finished();
    name_parser_destroy();
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].name.rfind(L"文件名丢失的恢复文件", 0), 0u);
    EXPECT_EQ(named[0].extents[0].offset, 4096u);
    EXPECT_EQ(named[1].extents[0].offset, 8192u);
}

namespace {

// The work files of this process left in the folder; removed.
std::vector<std::wstring> take_work_files(const std::wstring& folder)
{
    std::vector<std::wstring> left;
    // The process id in the pattern limits the search to this process's work files. cFileName
    // holds only the file name, so it is joined to the folder before deleting.
    const std::wstring pattern = folder + L"\\filenameparserdump" + std::to_wstring(GetCurrentProcessId()) + L"_*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return left;
    do {
        left.push_back(found.cFileName);
        DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return left;
}

}  // namespace

TEST(NameParserThread, OutOfMemoryAnywhereInTheNamingLeavesNoWorkFile)
{
    // Each allocation of the parser's thread fails once, in turn, until the
    // naming makes no more: the document is delivered and its copy is gone.
    const std::wstring device = windows_path(document("device.img"));
    const partion_record scanned = device_record(device);
    std::wstring folder;
    ASSERT_EQ(get_work_folder(scanned, folder), 0);
    // Clears leftovers first, so each check in the loop sees only what that iteration left behind.
    take_work_files(folder);
    SetEnvironmentVariableA("NAMESIFT_STUB", "report");
    // Marks the test thread so that only the worker's allocations are failed.
    g_test_thread = GetCurrentThreadId();
    int failures = 0;
    for (int64_t k = 0; k < 1000; ++k) {
        set_partion_records({scanned});
        g_others_failed = false;
        // Iteration k fails the (k+1)-th allocation made by other threads. When g_others_failed
        // stays false, k has passed the last allocation and the loop ends.
        g_others_fail_after = k;
        name_parser_create(device, 512);
        name_parser_enqueue(carve(4096, titled_size(), L".docx"));
        name_parser_stop();
        // Disarmed right after the stop, before the results are taken and the parser is destroyed.
        g_others_fail_after = -1;
        auto named = name_parser_take_finished();
        name_parser_destroy();
        EXPECT_EQ(named.size(), 1u) << "allocation " << k;
        EXPECT_EQ(take_work_files(folder), std::vector<std::wstring>{}) << "allocation " << k;
        if (!g_others_failed)
            break;
        ++failures;
    }
    // More than 5 allocation points had to fail before the naming ran clean.
    EXPECT_GT(failures, 5);
}

namespace {

// Names one document while the partition record stands for the volume of the
// test's own folder, where the host folder lies; TMP chooses the temporary folder.
std::vector<found_file_record> name_on_scanned_volume(const partion_record& scanned, const std::wstring& tmp,
                                                      const std::wstring& marker)
{
    wchar_t saved[MAX_PATH] = {};
    const DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    // An empty tmp leaves TMP as it was: the saved value, or removed if it was unset.
    SetEnvironmentVariableW(L"TMP", tmp.empty() ? (had ? saved : nullptr) : tmp.c_str());
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", marker.c_str());
    SetEnvironmentVariableA("NAMESIFT_STUB", "report");
    set_partion_records({scanned});
    name_parser_create(scanned.device_path, 512);
    name_parser_enqueue(carve(4096, titled_size(), L".docx"));
    name_parser_stop();
    auto named = name_parser_take_finished();
    name_parser_destroy();
    SetEnvironmentVariableW(L"NAMESIFT_MARKER", nullptr);
    // TMP is restored, or removed if it had no value before.
    SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
    return named;
}

bool starts_with_nocase(const std::string& text, const std::wstring& prefix)
{
    // Shorter text is never a match. Otherwise the first prefix.size() bytes of text are widened
    // one by one and compared ordinally, ignoring case, so "c:" matches "C:".
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(std::wstring(text.begin(), text.begin() + prefix.size()).c_str(), int(prefix.size()),
                                prefix.c_str(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// The host folder lies on the scanned partition (its drive letter, or its
// volume's sectors): the work file goes to the temporary folder, and when that
// lies there too the document is delivered nameless without being copied.
TEST(NameParserThread, WorkFileNeverOnTheScannedVolume)
{
    const std::wstring here = exe_folder();
    // The drive of the test executable; by_letter takes this letter as its own name.
    const std::wstring drive = here.substr(0, 2);   // "Z:"
    partion_record by_letter = device_record(windows_path(document("device.img")));
    wcscpy(by_letter.info.name, drive.c_str());
    partion_record by_sectors = device_record(windows_path(document("device.img")));
    // by_sectors has no letter. It is tied to the drive only through the image disk table, whose
    // 1048576 bytes are 2048 sectors of 512, the first_sector set below on disk 3.
    wcscpy(by_sectors.info.name, L"无盘符分区1:");
    by_sectors.disk_number = 3;
    by_sectors.first_sector = 2048;
    by_sectors.last_sector = 2048 + 200000;
    const disk_io* volumes = make_image_disk_io("volume letter=" + std::string(1, char(drive[0])) +
                                                " extents=3:1048576:1048576\n");
    ASSERT_NE(volumes, nullptr);
    const std::wstring scratch = scratch_dir("name_parser_volume");
    const std::wstring tmp_on_scanned = scratch + L"\\tmp";
    // The cases treat this folder as lying on the scanned volume, so it can be used as a temporary
    // folder that is not allowed either.
    CreateDirectoryW(tmp_on_scanned.c_str(), nullptr);
    struct Case { const char* what; const partion_record* scanned; const disk_io* table; bool tmp_on_scanned; } cases[] = {
        {"same letter", &by_letter, nullptr, false},
        {"same sectors", &by_sectors, volumes, false},
        {"same letter, temporary folder too", &by_letter, nullptr, true},
        {"same sectors, temporary folder too", &by_sectors, volumes, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring marker = scratch + L"\\marker" + std::to_wstring(n++) + L".txt";
        // The volume table is used only in the by-sectors cases. It is removed after each case so
        // that later tests see no table.
        set_disk_io(c.table);
        auto named = name_on_scanned_volume(*c.scanned, c.tmp_on_scanned ? tmp_on_scanned : L"", marker);
        set_disk_io(nullptr);
        ASSERT_EQ(named.size(), 1u) << c.what;
        const auto runs = marker_lines(marker);
        // When TMP lies on the scanned volume too, the document is not copied at all: it gets the
        // fallback name and the program never runs.
        if (c.tmp_on_scanned) {
            EXPECT_EQ(named[0].name.rfind(L"文件名丢失的恢复文件", 0), 0u) << c.what;
            EXPECT_TRUE(runs.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(named[0].name, L"Annual Report.docx") << c.what;
        ASSERT_EQ(runs.size(), 1u) << c.what;
        // The work file path, with "run " stripped, must not start with the scanned drive's letter
        // in any letter case.
        EXPECT_FALSE(starts_with_nocase(runs[0].substr(4), drive)) << c.what << ": " << runs[0];
    }
}

