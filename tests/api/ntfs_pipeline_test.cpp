#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "api/delver.h"
#include "api/fault_io.h"
#include "ntfs/ntfs_log.h"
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

// Regular files that fls lists in the volume's root, deleted or not.
std::set<std::wstring> fls_root_files()
{
    std::ifstream in(fixture_dir() + "/ntfs/a.manifest");
    std::set<std::wstring> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, deleted, inode, size, path;
        std::getline(fields, type, '\t');
        std::getline(fields, deleted, '\t');
        std::getline(fields, inode, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, path, '\t');
        if (type == "r" && path.find('/') == std::string::npos && path.find(':') == std::string::npos &&
            path[0] != '$' && size != "0")
            out.insert(std::wstring(path.begin(), path.end()));
    }
    return out;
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

TEST(NtfsPipeline, OutOfMemoryInTheLogAnalysisEndsTheScanWithWhatItFound)
{
    // cd.img: a picture in its first MiB, then a volume whose log holds
    // deleted files. The deep pass carves the picture, then finds the volume
    // and analyses its log, where the heap runs out at the first rebuild.
    const std::wstring image = fixture_path("ntfs/cd.img");
    set_partion_records({image_record(image, 0, 17825792 / 512, L"D:")});
    g_reports.clear();
    set_log_allocation_limit(0);
    ASSERT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), 214u);
    set_log_allocation_limit(~0ull);
    EXPECT_EQ(stop_scan(), -1) << "the slot is free again";
    // What was found before stays in the table and is recovered.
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

} // namespace
