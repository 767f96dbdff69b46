/*
 * Tests crash-dump housekeeping and the file log. DumpFileName must produce names that match the
 * pruner's mask. PruneDumpList is checked as a pure function over names and times, with a deleter
 * the test controls. PruneOldDumps is then run on real files in the Log folder under the program
 * folder. CFileLog is checked for folder creation, a single Init per object and a writer thread
 * that has ended when Stop returns.
 */
#include "common/config.h"
#include "common/dump_manager.h"
#include "common/file_log.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <set>

namespace {

// One minute in FILETIME units of 100 ns: 60 s times 10,000,000.
constexpr uint64_t kMinute = 600000000ULL;
constexpr uint64_t kNow = 133000000000000000ULL;

std::set<std::wstring> files_in(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.insert(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

void make_file_aged(const std::wstring& path, int64_t age_minutes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Ages are subtracted from the 64-bit tick count, so an age of 10 minutes moves the time back
    // 6,000,000,000 ticks.
    uint64_t t = ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) - age_minutes * int64_t(kMinute);
    FILETIME when{DWORD(t), DWORD(t >> 32)};
    // Wine reports the last-write time as the creation time; Windows keeps both.
    SetFileTime(f, &when, nullptr, &when);
    CloseHandle(f);
}

}  // namespace

TEST(DumpNames, CatcherNameMatchesThePrunerMask)
{
    // Fields in order: year, month, day of week, day, hour, minute, second, milliseconds.
    SYSTEMTIME t{2021, 3, 0, 7, 9, 5, 3, 0};
    std::wstring name = DumpFileName(t);
    // Date parts carry no leading zeros, but the time parts are padded to two digits.
    EXPECT_EQ(name, L"[2021-3-7][09-05-03]_Dravik_.dmp");
    // The name must end with the mask minus its first character.
    EXPECT_TRUE(name.ends_with(std::wstring(kDumpMask).substr(1)));
}

TEST(PruneDumpList, AgeLimitThenNewestFive)
{
    struct File {
        const wchar_t* name;
        int64_t age_minutes;  // negative: created in the future
        bool deletable;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::set<std::wstring> deleted;
    } cases[] = {
        {"six young files: the oldest goes",
         {{L"a", 6, true}, {L"b", 5, true}, {L"c", 4, true}, {L"d", 3, true}, {L"e", 2, true}, {L"f", 1, true}},
         {L"a"}},
        {"the age limit is inclusive", {{L"old", 10080, true}, {L"young", 10079, true}}, {L"old"}},
        {"a future time is kept and counts",
         {{L"future", -60, true}, {L"a", 5, true}, {L"b", 4, true}, {L"c", 3, true}, {L"d", 2, true}, {L"e", 1, true}},
         {L"a"}},
        {"an undeletable oldest file stays and counts",
         {{L"locked", 6, false}, {L"b", 5, true}, {L"c", 4, true}, {L"d", 3, true}, {L"e", 2, true}, {L"f", 1, true}},
         {L"b"}},
        {"an old undeletable file does not stop the rest",
         {{L"locked", 20000, false}, {L"old", 10081, true}, {L"a", 1, true}},
         {L"old"}},
        {"nothing to do", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<DumpFile> files;
        std::set<std::wstring> locked;
        for (const File& f : c.files) {
            // Each time is kNow minus the age, so a negative age lies after kNow.
            files.push_back({f.name, uint64_t(int64_t(kNow) - f.age_minutes * int64_t(kMinute))});
            if (!f.deletable)
                locked.insert(f.name);
        }
        std::set<std::wstring> deleted;
        // Keeps at most 5 files and deletes those aged 10080 minutes (7 days) or more; the lambda
        // refuses locked names and records the rest, and the result must equal the number actually
        // deleted.
        size_t n = PruneDumpList(files, kNow, 5, 10080, [&](const std::wstring& name) {
            if (locked.count(name))
                return false;
            deleted.insert(name);
            return true;
        });
        EXPECT_EQ(deleted, c.deleted) << c.what;
        EXPECT_EQ(n, c.deleted.size()) << c.what;
    }
}

TEST(PruneOldDumps, RealFilesInTheLogFolder)
{
    std::wstring dir = scratch_dir("prune_dumps");
    SetProgramDir(dir);
    const std::wstring log = dir + L"\\Log";
    CreateDirectoryW(log.c_str(), nullptr);
    // File i is 10*(7-i) minutes old: the first is 60 minutes old, the sixth 10.
    for (int i = 1; i <= 6; ++i)
        make_file_aged(log + L"\\[2021-3-" + std::to_wstring(i) + L"][00-00-00]_Dravik_.dmp", 10 * (7 - i));
    // 8*24*60 = 11520 minutes, past the 10080 limit, so this one goes by age; of the six young
    // ones, the 60-minute one is then the sixth newest and goes too.
    make_file_aged(log + L"\\[2020-1-1][00-00-00]_Dravik_.dmp", 8 * 24 * 60);
    // Nine days old, yet it must stay.
    make_file_aged(log + L"\\Dravik.exe.dmp", 9 * 24 * 60);
    CDumpManager manager;
    // Returns 0 before InitDumpManager and 1 afterwards, also when the folder is missing.
    EXPECT_EQ(PruneOldDumps(manager), 0) << "not initialised";
    manager.InitDumpManager(5, 10080);
    EXPECT_EQ(PruneOldDumps(manager), 1);
    EXPECT_EQ(files_in(log), (std::set<std::wstring>{L"Dravik.exe.dmp", L"[2021-3-2][00-00-00]_Dravik_.dmp",
                                                     L"[2021-3-3][00-00-00]_Dravik_.dmp", L"[2021-3-4][00-00-00]_Dravik_.dmp",
                                                     L"[2021-3-5][00-00-00]_Dravik_.dmp", L"[2021-3-6][00-00-00]_Dravik_.dmp"}));
    SetProgramDir(dir + L"\\missing");
    EXPECT_EQ(PruneOldDumps(manager), 1) << "a missing folder is not an error";
    SetProgramDir(L"");
}

TEST(FileLog, MakesTheFolderWritesNothingAndStops)
{
    const std::wstring folder = scratch_dir("file_log") + L"\\Log";
    CFileLog log;
    ASSERT_TRUE(log.Init(folder, L"dravik.exe.log", 104857600, 10));
    EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(log.Init(folder, L"dravik.exe.log", 104857600, 10)) << "a second Init";
    EXPECT_EQ(CFileLog::WriteLog(&log, L"CHttpRequestTask::HandleTask  ret=0"), 0);

    CFileLog second;
    EXPECT_TRUE(second.Init(folder, L"other.log", 1, 1)) << "an existing folder is fine";
    second.Stop();

    HANDLE thread;
    // A duplicate opened with SYNCHRONIZE can still be waited on after Stop, whatever Stop does
    // with the log's own handle.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), log.WriterThread(), GetCurrentProcess(), &thread, SYNCHRONIZE,
                                FALSE, 0));
    log.Stop();
    // With a zero timeout, the thread must already have ended when Stop returned.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the writer has ended";
    CloseHandle(thread);
    // WriteLog left no file in the folder.
    EXPECT_TRUE(files_in(folder).empty());
}
