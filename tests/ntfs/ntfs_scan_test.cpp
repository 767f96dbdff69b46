#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "found/scan_state.h"
#include "ntfs/ntfs_log.h"
#include "ntfs/ntfs_mft.h"
#include "ntfs/ntfs_recycle.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_stream.h"
#include "support/test_paths.h"
#include "volume/disk_io.h"

namespace {

std::vector<found_file_record> g_found;
std::vector<int> g_priorities;
// Sets the stop bit once this many records were reported (0: never).
size_t g_stop_after = 0;
std::atomic<uint32_t> g_flags{0};

void collect(found_file_record* record, int priority)
{
    g_found.push_back(*record);
    g_priorities.push_back(priority);
    if (g_stop_after && g_found.size() == g_stop_after)
        g_flags |= SCAN_FLAG_STOP;
}

std::vector<uint8_t> read_file(const std::string& unix_path, uint64_t offset = 0, size_t length = SIZE_MAX)
{
    std::ifstream in(unix_path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    uint64_t size = uint64_t(in.tellg());
    if (offset >= size)
        return {};
    length = size_t(std::min<uint64_t>(length, size - offset));
    std::vector<uint8_t> bytes(length);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    return bytes;
}

struct scan_result {
    int rc = 0;
    std::vector<found_file_record> found;
    std::vector<int> priorities;
    std::map<std::wstring, const found_file_record*> by_path;   // folder path + name
};

const wchar_t ROOT[] = L"无盘符分区1:";

ntfs_scan_context context_for(const std::string& image, uint64_t first_sector, const wchar_t* name)
{
    std::string unix_path = fixture_dir() + "/ntfs/" + image;
    auto boot = read_file(unix_path, first_sector * 512, 512);
    ntfs_scan_context c;
    c.partition.device_path = fixture_path("ntfs/" + image);
    c.partition.first_sector = first_sector;
    c.partition.last_sector = first_sector + read_file(unix_path).size() / 512 - 1;
    c.partition.sector_size = 512;
    c.partition.info.index = 3;
    wcscpy(c.partition.info.name, name);
    uint16_t bps;
    memcpy(&bps, &boot[11], 2);
    uint32_t cluster = bps * boot[13];
    c.sectors_per_cluster = cluster / 512;
    memcpy(&c.mft_cluster, &boot[0x30], 8);
    memcpy(&c.mftmirr_cluster, &boot[0x38], 8);
    int8_t per_record = int8_t(boot[0x40]);
    c.mft_record_size = per_record > 0 ? per_record * cluster : 1u << -per_record;
    return c;
}

scan_result scan(ntfs_scan_context c, uint32_t share = 30, uint8_t deep = 0, std::atomic<uint32_t>* progress = nullptr,
                 uint32_t flags = 0)
{
    g_found.clear();
    g_priorities.clear();
    g_flags = flags;
    HANDLE device = dio().CreateFileW(c.partition.device_path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    std::atomic<uint32_t> local_progress{0};
    scan_result r;
    r.rc = scan_ntfs_partion(c, collect, &g_flags, progress ? progress : &local_progress, device, share, deep);
    dio().CloseHandle(device);
    r.found = g_found;
    r.priorities = g_priorities;
    for (const auto& f : r.found)
        r.by_path[f.path + f.name] = &f;
    return r;
}

scan_result scan(const std::string& image, uint64_t first_sector = 0)
{
    return scan(context_for(image, first_sector, ROOT));
}

std::wstring widen(const std::string& utf8)
{
    std::wstring w(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), int(w.size()));
    w.pop_back();
    return w;
}

// The path under which the scan must report an fls path.
std::wstring our_path(const std::string& fls_path)
{
    std::wstring p = widen(fls_path);
    const std::wstring orphans = L"$OrphanFiles/";
    if (p.compare(0, orphans.size(), orphans) == 0)
        p = std::wstring(L"恢复的其他重要文件/") + p.substr(orphans.size());
    for (auto& ch : p)
        if (ch == L'/')
            ch = L'\\';
    return std::wstring(ROOT) + L"\\" + p;
}

struct manifest_entry {
    char type;
    bool deleted;
    uint64_t inode;
    uint64_t size;
    std::string path;
};

std::vector<manifest_entry> manifest(const std::string& image)
{
    std::ifstream in(fixture_dir() + "/ntfs/" + image + ".manifest");
    std::vector<manifest_entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        manifest_entry e;
        std::string type, deleted, inode, size;
        std::getline(fields, type, '\t');
        std::getline(fields, deleted, '\t');
        std::getline(fields, inode, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, e.path);
        e.type = type[0];
        e.deleted = deleted == "1";
        e.inode = std::stoull(inode);
        e.size = std::stoull(size);
        entries.push_back(e);
    }
    return entries;
}

// The file's bytes as the scan describes them: its extents (holes and lost bytes as zeros)
// read from the image, cut to its size, or its resident data.
std::vector<uint8_t> recovered_bytes(const std::string& image, const found_file_record& f)
{
    if (f.inline_data)
        return *f.inline_data;
    std::vector<uint8_t> bytes;
    std::string unix_path = fixture_dir() + "/ntfs/" + image;
    for (const auto& e : f.extents) {
        if (bytes.size() >= f.size)
            break;
        size_t n = size_t(std::min<uint64_t>(e.length, f.size - bytes.size()));
        if (!extent_on_device(e)) {
            bytes.insert(bytes.end(), n, 0);
        } else {
            auto piece = read_file(unix_path, e.offset, n);
            piece.resize(n);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
    }
    return bytes;
}

// Every file that fls lists (live and deleted) is reported under one of its
// names with fls's size and state, and its bytes are those icat gives.
void compare_with_sleuth_kit(const std::string& image, const std::string& manifest_name, uint64_t first_sector)
{
    scan_result r = scan(image, first_sector);
    ASSERT_EQ(r.rc, 0);
    std::map<uint64_t, std::vector<manifest_entry>> by_inode;
    for (const auto& e : manifest(manifest_name))
        if (e.type == 'r' && e.path.find(':') == std::string::npos && e.path.rfind("$RECYCLE.BIN", 0) != 0)
            by_inode[e.inode].push_back(e);
    ASSERT_GT(by_inode.size(), 10u);
    size_t compared = 0;
    for (const auto& [inode, names] : by_inode) {
        const found_file_record* f = nullptr;
        for (const auto& n : names)
            if (!f && r.by_path.count(our_path(n.path)))
                f = r.by_path[our_path(n.path)];
        ASSERT_TRUE(f) << image << ": inode " << inode << " " << names[0].path << " not reported";
        EXPECT_EQ(f->size, names[0].size) << names[0].path;
        EXPECT_EQ(f->state, names[0].deleted ? 1u : 0u) << names[0].path;
        EXPECT_EQ(f->folder, 0u);
        EXPECT_EQ(f->partition_index, 3u);
        std::string expected = fixture_dir() + "/ntfs/expected/" + manifest_name + "-" + std::to_string(inode) + ".bin";
        if (std::ifstream(expected).good()) {
            EXPECT_EQ(recovered_bytes(image, *f), read_file(expected)) << names[0].path;
            ++compared;
        }
    }
    EXPECT_GE(compared, 3u);
}

}  // namespace

TEST(NtfsScan, ListsWhatSleuthKitLists)
{
    struct Case { const char* image; const char* manifest; uint64_t first_sector; } cases[] = {
        {"a.img", "a", 0},      // 4 KiB clusters
        {"f.img", "f", 0},      // 512-byte clusters, fragmented table and file
        {"k.img", "k", 0},      // 64 KiB clusters, 4096-byte records
        {"p.img", "p", 2048},   // a partition at sector 2048
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        compare_with_sleuth_kit(c.image, c.manifest, c.first_sector);
    }
}

TEST(NtfsScan, TreeShape)
{
    scan_result r = scan("a.img");
    ASSERT_EQ(r.rc, 0);
    const std::wstring root = std::wstring(ROOT) + L"\\";
    // The root comes first, as a folder with an empty path.
    ASSERT_FALSE(r.found.empty());
    EXPECT_EQ(r.found[0].name, ROOT);
    EXPECT_EQ(r.found[0].path, L"");
    EXPECT_EQ(r.found[0].folder, 1u);
    EXPECT_EQ(r.found[1].name, L"恢复的其他重要文件");
    EXPECT_EQ(r.found[1].path, root);
    for (int p : r.priorities)
        EXPECT_EQ(p, 1);

    // A deleted file whose folder record was reused is an orphan.
    ASSERT_TRUE(r.by_path.count(root + L"恢复的其他重要文件\\mid.txt"));
    EXPECT_EQ(r.by_path[root + L"恢复的其他重要文件\\mid.txt"]->state, 1u);
    // A deleted folder keeps its deleted file.
    ASSERT_TRUE(r.by_path.count(root + L"gone\\inside.dat"));
    EXPECT_EQ(r.by_path[root + L"gone"]->folder, 1u);
    EXPECT_EQ(r.by_path[root + L"gone"]->state, 1u);
    // Empty folders go; a folder that held only an empty folder stays.
    EXPECT_FALSE(r.by_path.count(root + L"empty"));
    EXPECT_TRUE(r.by_path.count(root + L"keep"));
    EXPECT_FALSE(r.by_path.count(root + L"keep\\inner"));

    // Resident data travels inline, without extents.
    const found_file_record* small = r.by_path[root + L"docs\\small.txt"];
    ASSERT_TRUE(small && small->inline_data);
    EXPECT_TRUE(small->extents.empty());
    EXPECT_EQ(std::string(small->inline_data->begin(), small->inline_data->end()), "tiny resident text\n");
    // Sparse runs are holes.
    const found_file_record* sparse = r.by_path[root + L"sparse.bin"];
    ASSERT_TRUE(sparse);
    bool hole = false;
    for (const auto& e : sparse->extents)
        hole |= e.offset == EXTENT_HOLE;
    EXPECT_TRUE(hole);
    // The hard-linked file is reported once, with its data.
    size_t links = 0;
    for (const auto& f : r.found)
        links += f.path == root + L"links\\";
    EXPECT_EQ(links, 1u);
    // Every record's path names only folders that were reported before it.
    std::set<std::wstring> folders{L""};
    for (const auto& f : r.found) {
        EXPECT_TRUE(folders.count(f.path)) << testing::PrintToString(f.path + f.name);
        if (f.folder)
            folders.insert(f.path + f.name + L"\\");
    }
}

TEST(NtfsScan, ExtensionRecordsStandInForAMissingBase)
{
    // fragmented.bin's base record (VCN 0) is gone; the record with its name
    // and those with its later extents remain.
    scan_result r = scan("nobase.img");
    ASSERT_EQ(r.rc, 0);
    const found_file_record* f = r.by_path[std::wstring(ROOT) + L"\\fragmented.bin"];
    ASSERT_TRUE(f);
    EXPECT_EQ(f->state, 0u);
    ASSERT_FALSE(f->extents.empty());
    // The first extent left starts at VCN 5905: what lies before it is lost.
    EXPECT_EQ(f->extents[0].offset, EXTENT_MISSING);
    EXPECT_EQ(f->extents[0].length, 5905u * 512);
    scan_result whole = scan("f.img");
    const found_file_record* intact = whole.by_path[std::wstring(ROOT) + L"\\fragmented.bin"];
    ASSERT_TRUE(intact);
    EXPECT_LT(f->extents.size(), intact->extents.size());
    EXPECT_EQ(f->extents.back().offset, intact->extents.back().offset);
}

TEST(NtfsScan, ExtentsAfterALostExtensionKeepTheirPlace)
{
    // fragmented.bin's record of VCNs 5905 to 12208 is gone; its base (VCN 0
    // on, with the sizes) and the record of VCN 12209 on remain. The clusters
    // of the lost record are lost bytes, and the last extent's bytes stay at
    // its VCN instead of following the base's.
    scan_result r = scan("noext.img");
    ASSERT_EQ(r.rc, 0);
    const found_file_record* f = r.by_path[std::wstring(ROOT) + L"\\fragmented.bin"];
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 8192000u);
    const size_t lost_from = 5905 * 512, lost_to = 12209 * 512;
    std::vector<uint8_t> expected = read_file(fixture_dir() + "/ntfs/expected/f-65.bin");
    ASSERT_EQ(expected.size(), 8192000u);
    std::fill(expected.begin() + lost_from, expected.begin() + lost_to, 0);
    EXPECT_EQ(recovered_bytes("noext.img", *f), expected);
    size_t lost = 0;
    for (const auto& e : f->extents)
        lost += e.offset == EXTENT_MISSING ? e.length : 0;
    EXPECT_EQ(lost, lost_to - lost_from);
}

TEST(NtfsScan, TableRunsOutsideTheVolumeAreNotRead)
{
    // twovol.img: a.img, whose $MFT run points 4096 clusters on, past its own
    // end, into the volume after it (f.img), where that volume's table lies.
    // Those records are not this volume's: without its table it has no root.
    auto c = context_for("twovol.img", 0, ROOT);
    c.partition.last_sector = 16 * 1024 * 1024 / 512 - 1;
    scan_result r = scan(c);
    EXPECT_EQ(r.rc, -1);
    EXPECT_FALSE(r.by_path.count(std::wstring(ROOT) + L"\\fragmented.bin"));
}

TEST(NtfsScan, RecycleBinNamesRestoredFromIndexFiles)
{
    scan_result r = scan("a.img");
    ASSERT_EQ(r.rc, 0);
    const std::wstring bin = std::wstring(ROOT) + L"\\回收站\\";
    ASSERT_TRUE(r.by_path.count(std::wstring(ROOT) + L"\\回收站"));
    const found_file_record* report = r.by_path[bin + L"report.docx"];
    ASSERT_TRUE(report);
    EXPECT_EQ(report->in_recycle_bin, 1);
    EXPECT_EQ(report->state, 0u);
    ASSERT_TRUE(r.by_path.count(bin + L"desktop.ini"));
    for (const auto& f : r.found) {
        EXPECT_EQ(f.name.find(L"$I"), std::wstring::npos) << "index files are not reported";
        EXPECT_EQ(f.path.find(L"S-1-5-21"), std::wstring::npos) << "per-user folders are flattened";
        EXPECT_EQ(f.in_recycle_bin, (f.path + f.name).rfind(std::wstring(ROOT) + L"\\回收站", 0) == 0 ? 1 : 0);
    }
    // The recovered bytes are those of the recycled data file.
    auto expected = read_file(fixture_dir() + "/ntfs/expected/a-103.bin");
    EXPECT_EQ(recovered_bytes("a.img", *report), expected);
}

TEST(NtfsScan, DeepFoundVolumeAndProgress)
{
    std::atomic<uint32_t> progress{40};
    scan_result r = scan(context_for("a.img", 0, ROOT), 30, 1, &progress);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(progress.load(), 70u);
    // Every file of the lost file system is state 4; the folder that the
    // assembly makes for orphans is no file of it.
    for (size_t i = 0; i < r.found.size(); ++i) {
        EXPECT_EQ(r.priorities[i], 2);
        EXPECT_EQ(r.found[i].state, r.found[i].name == L"恢复的其他重要文件" ? 0u : 4u) << testing::PrintToString(r.found[i].name);
    }
    std::atomic<uint32_t> unmoved{17};
    EXPECT_EQ(scan(context_for("a.img", 0, ROOT), 0, 0, &unmoved).rc, 0);
    EXPECT_EQ(unmoved.load(), 17u);
}

TEST(NtfsScan, FailuresAndStops)
{
    // No root folder left: the pass fails but completes its share.
    std::atomic<uint32_t> progress{0};
    EXPECT_EQ(scan(context_for("zeroed.img", 0, ROOT), 30, 0, &progress).rc, -1);
    EXPECT_EQ(progress.load(), 30u);

    // Boot values that describe no volume.
    auto bad = context_for("a.img", 0, ROOT);
    bad.mft_record_size = 1000;
    EXPECT_EQ(scan(bad).rc, -1);
    bad = context_for("a.img", 0, ROOT);
    bad.mft_cluster = 1;   // no FILE record there
    EXPECT_EQ(scan(bad).rc, -1);
    bad.mft_cluster = 4 + (1ull << 52);   // past the volume; its byte offset wraps to the table's
    EXPECT_EQ(scan(bad).rc, -1);

    // A stop before the pass: nothing is reported and the share is not completed.
    std::atomic<uint32_t> stopped_progress{0};
    scan_result early = scan(context_for("a.img", 0, ROOT), 30, 0, &stopped_progress, SCAN_FLAG_STOP);
    EXPECT_EQ(early.rc, -1);
    EXPECT_TRUE(early.found.empty());
    EXPECT_LT(stopped_progress.load(), 30u);

    // A stop while reporting ends the report with the rest unreported; the
    // pass itself is done and completes its share.
    size_t all = scan("a.img").found.size();
    g_stop_after = 5;
    std::atomic<uint32_t> reporting_progress{0};
    scan_result stopped = scan(context_for("a.img", 0, ROOT), 30, 0, &reporting_progress);
    g_stop_after = 0;
    EXPECT_EQ(stopped.rc, 0);
    EXPECT_EQ(stopped.found.size(), 5u);
    EXPECT_EQ(reporting_progress.load(), 30u);
    EXPECT_GT(all, 20u);
}

TEST(NtfsScan, FilesRebuiltAndGuessedFromTheLog)
{
    // bl.img: a 300 MiB log whose records lie beyond its first 256 MiB.
    for (const char* image : {"c1.img", "c2.img", "bl.img"}) {
        SCOPED_TRACE(image);
        scan_result r = scan(image);
        ASSERT_EQ(r.rc, 0);
        const std::wstring docs = std::wstring(ROOT) + L"\\docs\\";
        // Created and deleted within the log: replayed into its record.
        const found_file_record* rebuilt = r.by_path[docs + L"rebuilt.txt"];
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->state, 2u);
        ASSERT_TRUE(rebuilt->inline_data);
        EXPECT_EQ(std::string(rebuilt->inline_data->begin(), rebuilt->inline_data->end()), "rebuilt from the log\n");
        EXPECT_EQ(rebuilt->time, 0x01D9111111111111ull);
        // Only its deletion is left: name from the deleted index entry, clusters
        // from the cleared bitmap bits.
        const found_file_record* guessed = r.by_path[docs + L"guessed.bin"];
        ASSERT_TRUE(guessed);
        EXPECT_EQ(guessed->state, 3u);
        EXPECT_EQ(guessed->size, 5000u);
        auto big = read_file(fixture_dir() + "/ntfs/expected/a-76.bin");
        big.resize(5000);
        EXPECT_EQ(recovered_bytes(image, *guessed), big);
        const found_file_record* unnamed = r.by_path[std::wstring(ROOT) + L"\\恢复的其他重要文件\\file_L         170"];
        ASSERT_TRUE(unnamed);
        EXPECT_EQ(unnamed->state, 3u);
        EXPECT_EQ(unnamed->size, 4096u);
        ASSERT_EQ(unnamed->extents.size(), 1u);
        EXPECT_EQ(unnamed->extents[0].offset, 2600ull * 4096);
    }
}

TEST(NtfsScan, OutOfMemoryInTheLogKeepsTheTablesFiles)
{
    // The heap runs out at the log's first rebuild: the table's files are
    // all reported, and nothing the log's analysis had begun.
    scan_result whole = scan("c1.img");
    ASSERT_EQ(whole.rc, 0);
    std::set<std::wstring> from_table;
    for (const auto& f : whole.found)
        if (f.state != 2 && f.state != 3)
            from_table.insert(f.path + f.name);
    ASSERT_GT(from_table.size(), 20u);
    ASSERT_GT(whole.found.size(), from_table.size()) << "the log adds files";
    scan_result starved;
    {
        struct unlimited_after {
            ~unlimited_after() { set_log_allocation_limit(~0ull); }
        } restore;
        set_log_allocation_limit(0);
        starved = scan("c1.img");
    }
    EXPECT_EQ(starved.rc, 0);
    std::set<std::wstring> found;
    for (const auto& f : starved.found) {
        EXPECT_TRUE(f.state != 2 && f.state != 3) << testing::PrintToString(f.name);
        found.insert(f.path + f.name);
    }
    EXPECT_EQ(found, from_table);
}

TEST(NtfsScan, FloodedLogStillGivesItsSixFilesByteForByte)
{
    // fl.img: six deleted files that only the log describes, then 2,000
    // deallocations chained by their previous LSNs to the sixth file's, half
    // of them initialised again afterwards.
    scan_result r = scan("fl.img");
    ASSERT_EQ(r.rc, 0);
    const std::wstring root = std::wstring(ROOT) + L"\\";
    struct Case { std::wstring path; uint32_t state; } cases[] = {
        {root + L"log resident.txt", 2},
        {root + L"log one run.bin", 2},
        {root + L"log two runs.bin", 2},
        {root + L"log guessed.bin", 3},
        {root + L"恢复的其他重要文件\\file_L        1004", 3},
        {root + L"log guessed two.bin", 3},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].path));
        ASSERT_TRUE(r.by_path.count(cases[i].path));
        const found_file_record* f = r.by_path[cases[i].path];
        EXPECT_EQ(f->state, cases[i].state);
        auto expected = read_file(fixture_dir() + "/ntfs/expected/fl-" + std::to_string(i) + ".bin");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(f->size, expected.size());
        EXPECT_EQ(recovered_bytes("fl.img", *f), expected);
    }
    size_t from_log = 0;
    for (const auto& f : r.found)
        from_log += f.state == 2 || f.state == 3;
    EXPECT_EQ(from_log, std::size(cases)) << "the flood adds no file";
}

namespace {

std::atomic<uint64_t> g_bytes_read{0};
disk_io g_counting_io;

BOOL WINAPI counting_read(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED overlapped)
{
    BOOL ok = win32_disk_io().ReadFile(file, buffer, length, done, overlapped);
    if (ok && done)
        g_bytes_read += *done;
    return ok;
}

}  // namespace

TEST(NtfsScan, LogIsReadNoFurtherThanItsRecordSays)
{
    // cx.img: $LogFile's runs and real size take in the whole 16 MiB volume
    // and its restart area claims 1 TiB; its record's allocated size is the
    // log's 2 MiB, which is all the analysis reads of it.
    g_counting_io = win32_disk_io();
    g_counting_io.ReadFile = counting_read;
    set_disk_io(&g_counting_io);
    g_bytes_read = 0;
    scan_result r = scan("cx.img");
    set_disk_io(nullptr);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.by_path.count(std::wstring(ROOT) + L"\\docs\\rebuilt.txt"));
    EXPECT_LT(g_bytes_read.load(), 4ull << 20) << "the table, the recycle bin's index files and the log's 2 MiB";
}

namespace {

size_t g_reported = 0;
size_t g_longest_path = 0;
std::wstring g_bottom_path;
std::wstring g_fourth_path;

void measure(found_file_record* record, int)
{
    if (++g_reported == 4)
        g_fourth_path = record->path;
    g_longest_path = std::max(g_longest_path, record->path.size());
    if (record->name == L"bottom.txt")
        g_bottom_path = record->path;
}

}  // namespace

TEST(NtfsScan, DeepChainOfFoldersIsReportedWithBoundedPaths)
{
    // 50,000 folders, each inside the one before, and a file at the bottom:
    // every node is reported, and no path grows past the depth the report
    // follows (the bottom file is shown in the deepest folder it reaches).
    auto node = [](const wchar_t* name, ntfs_tree_node* parent, bool folder) {
        auto* n = new ntfs_tree_node;
        n->name = name;
        n->record_flags = folder ? NTFS_RECORD_DIRECTORY : 0;
        n->parent = parent ? parent : n;
        if (parent)
            parent->children.push_back(n);
        return n;
    };
    ntfs_tree_node* root = node(ROOT, nullptr, true);
    ntfs_tree_node* at = root;
    const size_t depth = 50000;
    for (size_t i = 0; i < depth; ++i)
        at = node(L"d", at, true);
    node(L"bottom.txt", at, false);
    g_reported = 0;
    g_longest_path = 0;
    produce_ntfs_files(context_for("a.img", 0, ROOT), 4096, nullptr, root, measure, 1, ntfs_pass_control{});
    EXPECT_EQ(g_reported, depth + 2);
    const std::wstring top = std::wstring(ROOT) + L"\\";
    EXPECT_EQ(g_fourth_path, top + L"d\\d\\");
    std::wstring deepest = top;
    for (uint32_t i = 1; i < NTFS_MAX_FOLDER_DEPTH; ++i)
        deepest += L"d\\";
    ASSERT_EQ(g_longest_path, deepest.size());
    EXPECT_TRUE(g_bottom_path == deepest);
}

// A node's data read in place takes its extents at their VCNs, as the records
// reported for recovery do: clusters between them are lost bytes, read as
// zeros and marked in the read-problem word.
TEST(NtfsStream, ExtentsAtTheirStartVcn)
{
    const ntfs_scan_context c = context_for("a.img", 0, ROOT);
    const std::vector<uint8_t> image = read_file(fixture_dir() + "/ntfs/a.img");
    ntfs_tree_node node;
    node.file_name.real_size = 4 * 4096;
    // Clusters of the table: records, none alike.
    const ntfs_run first[] = {{5, 1}}, second[] = {{7, 1}, {9, 1}};
    ASSERT_TRUE(node.run_map.add(0, first));
    ASSERT_TRUE(node.run_map.add(2, second));
    std::vector<uint8_t> expected(image.begin() + 5 * 4096, image.begin() + 6 * 4096);
    expected.resize(2 * 4096);
    expected.insert(expected.end(), image.begin() + 7 * 4096, image.begin() + 8 * 4096);
    expected.insert(expected.end(), image.begin() + 9 * 4096, image.begin() + 10 * 4096);

    HANDLE device = dio().CreateFileW(c.partition.device_path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    g_read_problem.store(0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read_ntfs_node_bytes(device, c, &node, ~0ull, bytes), 0);
    dio().CloseHandle(device);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(g_read_problem.load(), 3u);
}

TEST(NtfsRecycle, FormerNamesComeOnlyFromIndexFilesOfTheirScheme)
{
    // A recycle folder holding a data file and the index file of its scheme,
    // both times with the bytes of a $I file naming "report.docx". An INFO2
    // file is no $I file: under scheme 0 the data file keeps its name.
    std::wstring path = L"C:\\Users\\me\\report.docx";
    std::vector<uint8_t> index(28 + 2 * (path.size() + 1));
    index[0] = 2;
    uint32_t units = uint32_t(path.size() + 1);
    memcpy(&index[24], &units, 4);
    memcpy(&index[28], path.data(), 2 * path.size());
    struct Case { recycle_format format; const wchar_t* data; const wchar_t* index; const wchar_t* expected; } cases[] = {
        {{1}, L"$RAB12CD.docx", L"$IAB12CD.docx", L"report.docx"},
        {{0}, L"Dc1.docx", L"INFO2", L"Dc1.docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.index)));
        auto node = [](const wchar_t* name, ntfs_tree_node* parent) {
            auto* n = new ntfs_tree_node;
            n->name = name;
            n->parent = parent ? parent : n;
            if (parent)
                parent->children.push_back(n);
            return n;
        };
        ntfs_tree_node* root = node(ROOT, nullptr);
        ntfs_tree_node* folder = node(L"RECYCLER", root);
        folder->record_flags = NTFS_RECORD_DIRECTORY;
        ntfs_tree_node* data = node(c.data, folder);
        node(c.index, folder)->resident_data = std::make_shared<const std::vector<uint8_t>>(index);
        ntfs_recycle_file_rename(folder, context_for("a.img", 0, ROOT), INVALID_HANDLE_VALUE, ntfs_pass_control{}, c.format);
        EXPECT_EQ(data->name, c.expected);
        delete_ntfs_subtree(root);
    }
}

TEST(NtfsRecycle, IndexFileOfTheLongestPathIsReadWhole)
{
    // An index file holds a 28-byte header and the counted path, up to
    // 32,767 units and the terminator: 65,564 bytes.
    for (size_t units : {size_t(100), size_t(32754), size_t(32768)}) {
        SCOPED_TRACE(units);
        std::wstring path = L"C:\\";
        const std::wstring tail = L"\\report.docx";
        while (path.size() + tail.size() < units - 1)
            path += L'd';
        path += tail;
        std::vector<uint8_t> index(28 + 2 * units);
        index[0] = 2;
        uint32_t count = uint32_t(units);
        memcpy(&index[24], &count, 4);
        memcpy(&index[28], path.data(), 2 * path.size());
        ntfs_tree_node* root = new ntfs_tree_node;
        root->name = ROOT;
        root->parent = root;
        ntfs_tree_node* folder = new ntfs_tree_node;
        folder->name = L"$RECYCLE.BIN";
        folder->record_flags = NTFS_RECORD_DIRECTORY;
        folder->parent = root;
        root->children.push_back(folder);
        ntfs_tree_node* data = new ntfs_tree_node;
        data->name = L"$RAB12CD.docx";
        ntfs_tree_node* info = new ntfs_tree_node;
        info->name = L"$IAB12CD.docx";
        info->resident_data = std::make_shared<const std::vector<uint8_t>>(index);
        for (ntfs_tree_node* n : {data, info}) {
            n->parent = folder;
            folder->children.push_back(n);
        }
        ntfs_recycle_file_rename(folder, context_for("a.img", 0, ROOT), INVALID_HANDLE_VALUE, ntfs_pass_control{},
                                 recycle_format{1});
        EXPECT_EQ(data->name, L"report.docx");
        delete_ntfs_subtree(root);
    }
}
