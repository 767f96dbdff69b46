#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "api/delver.h"
#include "api/fault_io.h"
#include "ntfs/ntfs_log.h"
#include "api/file_recovery.h"
#include "volume/partion_records.h"
#include "support/test_paths.h"

// The partition scan around the NTFS analyser and the deep finder, on the
// NTFS fixtures made with mkntfs (fls lists their files).
namespace {

std::vector<scan_file_info> g_reports;
void collect(scan_file_info* info) { g_reports.push_back(*info); }

std::map<uint32_t, size_t> states_of_scan(const std::wstring& image, uint64_t sectors)
{
    set_partion_records({image_record(image, 0, sectors, L"D:")});
    g_reports.clear();
    EXPECT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), 100u);
    std::map<uint32_t, size_t> states;
    for (const auto& r : g_reports)
        ++states[r.state];
    return states;
}

std::set<std::wstring> names_with_state(uint32_t state)
{
    std::set<std::wstring> out;
    for (const auto& r : g_reports)
        if (r.state == state && !r.folder)
            out.insert(r.name);
    return out;
}

struct fls_entry {
    std::string type, deleted, inode, size, path;
};

// What fls lists in a.img.
std::vector<fls_entry> fls_entries()
{
    std::ifstream in(fixture_dir() + "/ntfs/a.manifest");
    std::vector<fls_entry> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fls_entry e;
        std::getline(fields, e.type, '\t');
        std::getline(fields, e.deleted, '\t');
        std::getline(fields, e.inode, '\t');
        std::getline(fields, e.size, '\t');
        std::getline(fields, e.path, '\t');
        out.push_back(e);
    }
    return out;
}

// Regular files that fls lists in the volume's root, deleted or not.
std::set<std::wstring> fls_root_files()
{
    std::set<std::wstring> out;
    for (const fls_entry& e : fls_entries())
        if (e.type == "r" && e.path.find('/') == std::string::npos && e.path.find(':') == std::string::npos &&
            e.path[0] != '$' && e.size != "0")
            out.insert(std::wstring(e.path.begin(), e.path.end()));
    return out;
}

std::string inode_of(const std::string& path)
{
    for (const fls_entry& e : fls_entries())
        if (e.path == path)
            return e.inode;
    return "";
}

TEST(NtfsPipeline, OwnMftIsNotFoundAgain)
{
    auto states = states_of_scan(fixture_path("ntfs/a.img"), 16777216 / 512);
    EXPECT_GT(states[0], 0u);
    EXPECT_EQ(states.count(4), 0u) << "the deep pass rescanned the partition's own $MFT";
}

TEST(NtfsPipeline, FileSystemFoundByTheDeepPass)
{
    // The whole disk as one entry: its first sector is the table, so only the
    // deep pass can find the NTFS volume at sector 2048.
    auto states = states_of_scan(fixture_path("ntfs/p.img"), 17825792 / 512);
    // Every file of the found volume is state 4; the folder that gathers its
    // orphans is no file of it.
    for (const auto& r : g_reports) {
        if (r.state == 0) {
            EXPECT_EQ(std::wstring(r.name), L"恢复的其他重要文件");
            EXPECT_EQ(r.folder, 1u);
        }
    }
    EXPECT_GT(states[4], 0u);
    std::set<std::wstring> expected = fls_root_files();
    ASSERT_FALSE(expected.empty());
    std::set<std::wstring> found = names_with_state(4);
    for (const auto& name : expected)
        EXPECT_TRUE(found.count(name)) << testing::PrintToString(name);
}

TEST(NtfsPipeline, OutOfMemoryInTheLogAnalysisLosesOnlyWhatTheLogAdds)
{
    // cd.img: a picture in its first MiB, then a volume whose log holds
    // deleted files. The deep pass carves the picture, then finds the volume
    // and analyses its log, where the heap runs out at the first rebuild:
    // the volume's table still gives its files and the pass goes on to the end.
    const std::wstring image = fixture_path("ntfs/cd.img");
    set_partion_records({image_record(image, 0, 17825792 / 512, L"D:")});
    g_reports.clear();
    set_log_allocation_limit(0);
    ASSERT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), 100u);
    set_log_allocation_limit(~0ull);
    EXPECT_EQ(stop_scan(), -1) << "the slot is free again";
    // c1.img is a.img with a log: the root's files of a.img.
    const std::set<std::wstring> expected = fls_root_files();
    ASSERT_FALSE(expected.empty());
    std::set<std::wstring> found = names_with_state(4);
    for (const auto& name : expected)
        EXPECT_TRUE(found.count(name)) << testing::PrintToString(name);
    for (const auto& r : g_reports)
        EXPECT_TRUE(r.state != 2 && r.state != 3) << testing::PrintToString(std::wstring(r.name));
    const auto picture = read_file(fixture_path("ntfs/expected/cd-picture.png"));
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(get_can_recover_file_count(), g_reports.size());
    auto it = std::find_if(g_reports.begin(), g_reports.end(), [&](const scan_file_info& r) {
        return r.state == 30 && r.size == picture.size();
    });
    ASSERT_NE(it, g_reports.end());
    const std::wstring target = scratch_dir("ntfs_out_of_memory") + L"\\picture.png";
    ASSERT_EQ(start_recover_file(it->id, target.c_str()), 0);
    ASSERT_EQ(wait_recover_final(), 100u);
    EXPECT_EQ(read_file(target), picture);
}

// claims.img: a.img whose $Secure has a file name saying 1 TiB, and whose
// docs/live.txt has one cluster of data saying 2^62 bytes. Nothing reported
// or recovered is larger than the 16 MiB volume.
TEST(NtfsPipeline, SizesBeyondTheVolumeAreNotBelieved)
{
    constexpr uint64_t volume = 16777216;
    states_of_scan(fixture_path("ntfs/claims.img"), volume / 512);
    ASSERT_GT(g_reports.size(), 20u);
    for (const auto& r : g_reports)
        ASSERT_LE(r.size, volume) << testing::PrintToString(std::wstring(r.name));
    // Without unnamed data $Secure has no byte on the disk to recover.
    for (const auto& r : g_reports)
        EXPECT_NE(std::wstring(r.name), L"$Secure");

    // A size that escaped the bound must end a recovery with 108, not fill the disk.
    set_target_write_limit(2 * volume);
    const std::wstring dir = scratch_dir("claims");
    size_t recovered = 0;
    for (const auto& r : g_reports) {
        if (r.folder)
            continue;
        const std::wstring target = dir + L"\\" + std::to_wstring(r.id) + L".bin";
        ASSERT_EQ(start_recover_file(r.id, target.c_str()), 0);
        EXPECT_EQ(wait_recover_final(), 100u) << testing::PrintToString(std::wstring(r.name));
        const std::vector<uint8_t> bytes = read_file(target);
        EXPECT_EQ(bytes.size(), r.size) << testing::PrintToString(std::wstring(r.name));
        if (std::wstring(r.name) == L"live.txt") {
            // Its one allocated cluster: the 3000 bytes written, then the rest of the cluster.
            EXPECT_EQ(r.size, 4096u);
            const std::string expected = "ntfs/expected/a-" + inode_of("docs/live.txt") + ".bin";
            const std::vector<uint8_t> written = read_file(fixture_path(expected));
            ASSERT_EQ(written.size(), 3000u);
            ASSERT_GE(bytes.size(), written.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
        }
        ++recovered;
    }
    set_target_write_limit(0);
    EXPECT_GT(recovered, 10u);
}

} // namespace
