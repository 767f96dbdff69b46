#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "api/delver.h"
#include "api/fault_io.h"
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

} // namespace
