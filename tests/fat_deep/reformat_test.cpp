// Reformatted FAT32 and exFAT volumes through the whole partition scan: the
// old names come back on the surviving carved pictures, byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "carving/file_type_parse.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"
#include "support/test_paths.h"

namespace {

std::vector<found_file_record> g_found;
void collect(found_file_record* r, int) { g_found.push_back(*r); }

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> extent_bytes(const std::string& image, const found_file_record& r)
{
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> out;
    for (const auto& e : r.extents) {
        std::vector<uint8_t> part(e.length);
        in.seekg(std::streamoff(e.offset));
        in.read(reinterpret_cast<char*>(part.data()), std::streamsize(e.length));
        out.insert(out.end(), part.begin(), part.begin() + in.gcount());
    }
    return out;
}

std::wstring widen(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Scans sectors first to last of the image as one partition, without the
// carves of the scans or simulated cards before it.
void scan_image(const std::string& image, const wchar_t* letter, uint64_t first, uint64_t last)
{
    partion_record r;
    r.info.index = 0;
    wcscpy(r.info.name, letter);
    r.device_path = windows_path(image);
    r.sector_size = 512;
    r.first_sector = first;
    r.last_sector = last;
    set_partion_records({r});
    g_found.clear();
    clear_carved_file_starts();
    g_scan_flags = 0;
    g_scan_progress = 0;
    uint32_t final_progress = 0;
    scan_file_for_partion(0, collect, &final_progress);
}

// "name|source" lines: the name, and the source file in dir/src.
std::map<std::wstring, std::string> read_sources(const std::string& dir, const std::string& list)
{
    std::map<std::wstring, std::string> out;
    std::ifstream in(dir + list);
    for (std::string line; std::getline(in, line);)
        out[widen(line.substr(0, line.find('|')))] = dir + "src/" + line.substr(line.find('|') + 1);
    return out;
}

std::set<std::wstring> read_names(const std::string& path)
{
    std::set<std::wstring> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.insert(widen(line));
    return out;
}

}  // namespace

TEST(Reformat, OldNamesLandOnCarvedPictures)
{
    struct Case { const char* image; uint32_t state; } cases[] = {{"fat32", FAT_DEEP}, {"exfat", EXFAT_DEEP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string dir = fixture_dir() + "/reformat/";
        const std::string image = dir + c.image + ".img";
        partion_record r;
        r.info.index = 0;
        wcscpy(r.info.name, L"F:");
        r.device_path = windows_path(image);
        r.sector_size = 512;
        r.first_sector = 0;
        r.last_sector = file_bytes(image).size() / 512 - 1;
        set_partion_records({r});
        g_found.clear();
        clear_carved_file_starts();   // the carves of the cards simulated before are not this image's
        g_scan_flags = 0;
        g_scan_progress = 0;
        uint32_t final_progress = 0;
        scan_file_for_partion(0, collect, &final_progress);
        std::ifstream list(dir + c.image + ".txt");
        int checked = 0;
        for (std::string line; std::getline(list, line);) {
            const std::string name = line.substr(0, line.find('|'));
            const std::string source = dir + "src/" + line.substr(line.find('|') + 1);
            bool placed = false;
            for (const auto& f : g_found) {
                if (f.name != widen(name) || f.state != c.state)
                    continue;
                EXPECT_EQ(f.path, L"F:\\恢复的其他重要文件");
                if (extent_bytes(image, f) == file_bytes(source))
                    placed = true;
            }
            EXPECT_TRUE(placed) << name;
            ++checked;
        }
        EXPECT_GT(checked, 1);
    }
}

// A volume formatted again in its own layout whose new file took an old
// recording's clusters but its first: the recording's header stands with its
// size, yet the clusters after it are the new file's, as the volume's
// allocation bitmap says. No old name goes on them; the old photos that stand
// and the new volume's own photo are named on their bytes.
TEST(Reformat, NoOldNameOnClustersTheVolumeGivesToFiles)
{
    const std::string dir = fixture_dir() + "/live_data/";
    const std::string image = dir + "exfat.img";
    scan_image(image, L"F:", 0, file_bytes(image).size() / 512 - 1);
    const std::map<std::wstring, std::string> named = read_sources(dir, "named.txt");
    const std::set<std::wstring> unnamed = read_names(dir + "unnamed.txt");
    ASSERT_EQ(named.size(), 3u);
    std::set<std::wstring> seen;
    for (const auto& f : g_found) {
        if (f.state != EXFAT_DEEP)
            continue;
        const std::string shown = testing::PrintToString(f.name);
        EXPECT_FALSE(unnamed.count(f.name)) << "named on a live file's clusters: " << shown;
        auto it = named.find(f.name);
        if (it != named.end() && extent_bytes(image, f) == file_bytes(it->second))
            seen.insert(f.name);
    }
    for (const auto& [name, source] : named)
        EXPECT_TRUE(seen.count(name)) << "not named on its bytes: " << testing::PrintToString(name);
}

// A reformatted camera card written again: every name the exFAT deep detector
// gives lands on that file's own bytes, once, although smaller guessed cluster
// sizes put some entries exactly on other pictures of the same size. The card
// is made twice: with the formatter's default heap start, and with a 4 MiB
// boundary alignment that puts the heap where no guess does, so that only the
// old entries themselves tell where it is.
class ReformatCard : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Alignments, ReformatCard, testing::Values("card", "card_4M"));

TEST_P(ReformatCard, NamesEveryFileOnceOnItsOwnBytes)
{
    const std::string dir = fixture_dir() + "/" + GetParam() + "/";
    const std::string image = dir + "card.img";
    scan_image(image, L"G:", 0, (128ull << 20) / 512 - 1);
    const std::map<std::wstring, std::string> expected = read_sources(dir, "card.txt");
    const std::set<std::wstring> gone = read_names(dir + "card_gone.txt");
    ASSERT_GT(expected.size(), 100u);
    ASSERT_FALSE(gone.empty());

    std::set<std::wstring> named;
    std::set<uint64_t> starts;
    for (const auto& f : g_found) {
        if (f.state != EXFAT_DEEP)
            continue;
        const std::string shown = testing::PrintToString(f.name);
        EXPECT_TRUE(named.insert(f.name).second) << "named twice: " << shown;
        ASSERT_EQ(f.extents.size(), 1u) << shown;
        EXPECT_TRUE(starts.insert(f.extents[0].offset).second) << "two names at " << f.extents[0].offset;
        EXPECT_FALSE(gone.count(f.name)) << "written over, yet named: " << shown;
        auto it = expected.find(f.name);
        if (it != expected.end())
            EXPECT_TRUE(extent_bytes(image, f) == file_bytes(it->second)) << "wrong bytes: " << shown;
        else if (!gone.count(f.name))
            ADD_FAILURE() << "no such file: " << shown;
    }
    for (const auto& [name, source] : expected)
        EXPECT_TRUE(named.count(name)) << "not named: " << testing::PrintToString(name);
}

namespace {

// One file of a card's truth.tsv (bench/cards/make_card.py).
struct card_file {
    std::string name, age;
    bool recoverable;   // entry and bytes still stand
};

std::vector<card_file> read_truth(const std::string& path)
{
    std::vector<card_file> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        for (size_t at = 0, tab; at <= line.size(); at = tab + 1) {
            tab = line.find('\t', at);
            if (tab == std::string::npos)
                tab = line.size();
            f.push_back(line.substr(at, tab - at));
        }
        if (f.size() >= 6)
            out.push_back({f[0], f[1], f[2] == "1" && f[3] == "1" && f[4] == "1" && f[5] == "1"});
    }
    return out;
}

}  // namespace

// Camera cards in mkfs.fat's default layouts (no guessed layout reaches them),
// formatted again, and one whose earlier format had another cluster size:
// every old file whose entry and bytes survive is named once on its own bytes,
// a deleted one under its deleted short name, and no name lands on other bytes.
// A moved file (moved.txt) is named by its live entry where both its entries
// are found before its start is named; where the one left behind lies ahead of
// the file and the live one past it (in a folder made after the files), the
// one left behind names it first, under its deleted short name.
class ReformatFatCard : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Layouts, ReformatFatCard,
                         testing::Values("fat32", "fat16", "fat32_1k", "fat32_deleted", "fat32_moved"));

TEST_P(ReformatFatCard, NamesEveryOldFileOnceOnItsOwnBytes)
{
    const std::string dir = fixture_dir() + "/fat_cards/" + GetParam() + "/";
    const std::string image = dir + "card.img";
    scan_image(image, L"H:", 8192, file_bytes(image).size() / 512 - 1);   // the card's partition starts at 4 MiB

    std::map<std::wstring, card_file> truth;   // by the name the deep detector gives
    for (const card_file& f : read_truth(dir + "truth.tsv"))
        truth[widen(f.age == "deleted" ? "$" + f.name.substr(1) : f.name)] = f;
    ASSERT_GT(truth.size(), 300u);
    std::map<std::wstring, std::string> left_behind;   // the deleted short name of a moved file's old entry
    for (const std::wstring& moved : read_names(dir + "moved.txt"))
        if (auto it = truth.find(moved); it != truth.end())
            left_behind[L"$" + moved.substr(1)] = it->second.name;
    size_t moved_named = 0;
    std::set<std::string> named;
    for (const auto& f : g_found) {
        if (f.state != FAT_DEEP)
            continue;
        const std::string shown = testing::PrintToString(f.name);
        std::string file;
        if (auto it = truth.find(f.name); it != truth.end()) {
            file = it->second.name;
            moved_named += left_behind.count(L"$" + f.name.substr(1));
        } else if (auto m = left_behind.find(f.name); m != left_behind.end()) {
            file = m->second;
        } else {
            ADD_FAILURE() << "no such file: " << shown;
            continue;
        }
        EXPECT_TRUE(named.insert(file).second) << "named twice: " << shown;
        EXPECT_TRUE(extent_bytes(image, f) == file_bytes(dir + "src/" + file)) << "wrong bytes: " << shown;
    }
    int expected = 0;
    for (const auto& [name, f] : truth) {
        if (!f.recoverable || f.age == "new")
            continue;
        ++expected;
        EXPECT_TRUE(named.count(f.name)) << "not named: " << f.name;
    }
    EXPECT_GT(expected, 250);
    if (!left_behind.empty())
        EXPECT_GT(moved_named, 0u) << "no moved file named by its live entry";
}
