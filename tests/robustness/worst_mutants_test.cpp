// The worst FAT and exFAT mutants of the corrupted-image campaign
// (bench/robustness/campaign.py), made again from the small real volumes and
// scanned and recovered through the exports: every file written is no larger
// than its volume and has the size reported for it, a file whose cluster
// chain loops holds its clusters once and then zeros, not its clusters again,
// and a folder whose entry points at a file's data lists none of that data.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/delver.h"
#include "api/fault_io.h"
#include "volume/partion_records.h"
#include "support/test_paths.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads n bytes at `at` as a little-endian value by taking the highest byte first and shifting
// left, so bytes 0x34 0x12 with n = 2 give 0x1234; more than 4 bytes do not fit the result.
uint32_t le(const bytes& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// Writes the low n bytes of v little-endian, so put(b, at, 2, 0x1234) stores 0x34 then 0x12;
// higher bytes of v are dropped.
void put(bytes& b, size_t at, int n, uint64_t v)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Loads the whole fixture; a missing file yields an empty vector, which the test's size check then
// rejects.
bytes read_fixture(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/robustness/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// First 32-byte aligned offset at which the bytes hold `what` at `shift`.
size_t find_entry(const bytes& img, const bytes& what, size_t shift)
{
    // Only 32-byte steps are tried, the size of a directory entry, and the scan stops where a
    // whole entry no longer fits.
    for (size_t at = 0; at + 32 <= img.size(); at += 32)
        if (std::equal(what.begin(), what.end(), img.begin() + at + shift))
            return at;
    // The failure is recorded but 0 is still returned, so the mutation goes on at offset 0 and the
    // test fails instead of crashing.
    ADD_FAILURE() << "entry not found";
    return 0;
}

// A FAT12/16/32 volume's table and the short entry of one of its files.
struct fat_volume {
    bytes& img;
    size_t table;
    uint32_t bits;
    // table is the byte offset of the first FAT: the reserved sector count times the bytes per
    // sector.
    fat_volume(bytes& image) : img(image), table(le(image, 14, 2) * le(image, 11, 2))
    {
        // A zero 16-bit FAT size means FAT32; otherwise the character at 0x3A tells 12 from 16.
        bits = le(img, 22, 2) == 0 ? 32 : img[0x3A] == '2' ? 12 : 16;
    }
    uint32_t get(uint32_t c) const
    {
        // FAT12 packs two entries into three bytes: cluster 4 reads the word at offset 6 and keeps
        // its low 12 bits, cluster 5 reads the word at offset 7 and keeps its high 12.
        if (bits == 12) {
            const uint32_t w = le(img, table + c * 3 / 2, 2);
            return c & 1 ? w >> 4 : w & 0xFFF;
        }
        return le(img, table + c * bits / 8, bits / 8) & 0x0FFFFFFF;
    }
    void set(uint32_t c, uint32_t v)
    {
        if (bits == 12) {
            const size_t at = table + c * 3 / 2;
            const uint32_t w = le(img, at, 2);
            // Only this cluster's 12 bits change; the neighbour's nibble in the shared byte is
            // kept.
            put(img, at, 2, c & 1 ? (w & 0x000F) | (v << 4) : (w & 0xF000) | v);
        } else {
            put(img, table + c * bits / 8, bits / 8, v);
        }
    }
    // The data region starts after the reserved sectors, every FAT copy and the root directory
    // rounded up to whole sectors; data clusters are numbered from 2, so room for 100 clusters
    // gives 101.
    uint32_t last_cluster() const
    {
        const uint64_t bps = le(img, 11, 2), fats = img[16], roots = le(img, 17, 2);
        const uint64_t per_fat = le(img, 22, 2) ? le(img, 22, 2) : le(img, 36, 4);
        const uint64_t data = table + fats * per_fat * bps + (roots * 32 + bps - 1) / bps * bps;
        return uint32_t((img.size() - data) / (bps * img[13]) + 1);
    }
    size_t entry(const char* short_name) const { return find_entry(img, bytes(short_name, short_name + 11), 0); }
    // FAT32 adds the high 16 bits of the start cluster from entry offset 20; FAT12/16 use only the
    // low half at 26.
    uint32_t first(size_t entry) const { return le(img, entry + 26, 2) | (bits == 32 ? le(img, entry + 20, 2) << 16 : 0); }
    std::vector<uint32_t> chain(uint32_t c) const
    {
        std::vector<uint32_t> out;
        // Stops on a value below 2, on the end or bad markers for the width, or after 4096
        // clusters, so a looping chain still ends.
        while (c >= 2 && c < (bits == 12 ? 0xFF0u : bits == 16 ? 0xFFF0u : 0x0FFFFFF0u) && out.size() < 4096) {
            out.push_back(c);
            c = get(c);
        }
        return out;
    }
};

// An exFAT volume's table and the entry set of one of its files.
struct exfat_volume {
    bytes& img;
    size_t table;
    // The table offset is stored in sectors; shifting by the bytes-per-sector exponent turns it
    // into bytes.
    explicit exfat_volume(bytes& image) : img(image), table(size_t(le(image, 80, 4)) << image[108]) {}
    // Offset of the File entry whose set names the file.
    size_t set_of(const std::wstring& name) const
    {
        // The name is matched as little-endian UTF-16 at offset 2 of a name entry; the File entry
        // lies two entries, 64 bytes, before it.
        bytes units;
        for (wchar_t c : name) {
            units.push_back(uint8_t(c));
            units.push_back(uint8_t(c >> 8));
        }
        return find_entry(img, units, 2) - 64;
    }
    size_t stream(size_t set) const { return set + 32; }
    std::vector<uint32_t> chain(uint32_t c) const
    {
        std::vector<uint32_t> out;
        while (c >= 2 && c < 0xFFFFFFF7u && out.size() < 4096) {
            out.push_back(c);
            c = le(img, table + 4 * size_t(c), 4);
        }
        return out;
    }
    void set_next(uint32_t c, uint32_t v) { put(img, table + 4 * size_t(c), 4, v); }
    // The set's checksum made right again, so that the change is not noticed.
    void reseal(size_t set)
    {
        // The second byte counts the secondary entries, so the set spans that many plus one
        // entries of 32 bytes.
        const size_t length = (size_t(img[set + 1]) + 1) * 32;
        uint16_t sum = 0;
        for (size_t i = 0; i < length; ++i) {
            // Bytes 2 and 3 hold the checksum itself and are left out of the sum.
            if (i == 2 || i == 3)
                continue;
            const uint8_t b = i % 32 == 0 ? uint8_t(img[set + i] | 0x80) : img[set + i];
            // Each step rotates the 16-bit sum right by one bit before adding the byte.
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
        }
        put(img, set + 2, 2, sum);
    }
};

struct mutant {
    const char* name;
    const char* image;
    // Changes the image; the number of clusters the looped file's chain holds.
    std::function<size_t(bytes&)> mutate;
    const wchar_t* looped;   // a file whose chain loops, or null
    const wchar_t* no_listing = nullptr;   // a folder path under which nothing may be reported
};

// Each mutate returns how many distinct clusters the file's chain holds before it repeats; the
// test expects zeros past that many clusters in the recovered copy.
const mutant mutants[] = {
    {"fat32_chain_loops_to_its_start", "fat32.img",
     [](bytes& img) {
         fat_volume v(img);
         const size_t e = v.entry("BIG     BIN");
         const auto chain = v.chain(v.first(e));
         // The last cluster now points back at the first, and the size becomes 0xFFFFFFFF, so the
         // size cannot stop the reading.
         v.set(chain.back(), chain.front());
         put(img, e + 28, 4, 0xFFFFFFFF);
         return chain.size();
     },
     L"big.bin"},
    {"fat16_cluster_follows_itself", "fat16.img",
     [](bytes& img) {
         fat_volume v(img);
         const size_t e = v.entry("BIG     BIN");
         // The start cluster points to itself, so the file owns exactly one cluster.
         v.set(v.first(e), v.first(e));
         put(img, e + 28, 4, 0xFFFFFFFF);
         return size_t(1);
     },
     L"big.bin"},
    {"fat12_chain_loops_into_its_middle", "fat12.img",
     [](bytes& img) {
         fat_volume v(img);
         const size_t e = v.entry("BIG     BIN");
         const auto chain = v.chain(v.first(e));
         // The tail points into the chain's middle; all chain.size() clusters come once before the
         // repeat.
         v.set(chain.back(), chain[chain.size() / 2]);
         put(img, e + 28, 4, 0xFFFFFFFF);
         return chain.size();
     },
     L"big.bin"},
    {"fat12_deleted_size_huge_at_the_last_cluster", "fat12.img",
     [](bytes& img) {
         // A deleted short entry (first byte 0xE5) gets the volume's last cluster as its start and
         // the largest size, so reading on would run past the image's end.
         const size_t e = find_entry(img, {0xE5, 'L', 'O', 'N', 'G', 'F', '~', '1', 'T', 'X', 'T'}, 0);
         put(img, e + 26, 2, fat_volume(img).last_cluster());
         put(img, e + 28, 4, 0xFFFFFFFF);
         return size_t(0);
     },
     nullptr},
    {"fat16_folder_points_at_file_data", "fat16.img",
     [](bytes& img) {
         fat_volume v(img);
         // The folder's start cluster is replaced by the file's, so the file's bytes would be read
         // as directory entries.
         put(img, v.entry("DEEPER     ") + 26, 2, v.first(v.entry("BIG     BIN")));
         return size_t(0);
     },
     nullptr, L"E:\\Docs\\Deeper\\"},
    {"exfat_chain_loops_lengths_2_40", "exfat.img",
     [](bytes& img) {
         exfat_volume v(img);
         const size_t set = v.set_of(L"frag.bin");
         const auto chain = v.chain(le(img, v.stream(set) + 20, 4));
         // Both lengths in the stream entry become 2^40 bytes, and reseal keeps the set's checksum
         // valid so the changed set is still read.
         v.set_next(chain.back(), chain.front());
         put(img, v.stream(set) + 8, 8, 1ull << 40);
         put(img, v.stream(set) + 24, 8, 1ull << 40);
         v.reseal(set);
         return chain.size();
     },
     L"frag.bin"},
    {"exfat_contiguous_valid_length_2_62", "exfat.img",
     [](bytes& img) {
         exfat_volume v(img);
         const size_t set = v.set_of(L"note.txt");
         // Only the valid length at stream offset 8 is raised to 2^62; the data length is kept.
         put(img, v.stream(set) + 8, 8, 1ull << 62);
         v.reseal(set);
         return size_t(0);
     },
     nullptr},
};

// gtest prints the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const mutant& m, std::ostream* os) { *os << m.name; }

std::vector<scan_file_info> g_reports;
void collect(scan_file_info* info) { g_reports.push_back(*info); }

bool zeros_from(const bytes& file, size_t at)
{
    // False when at is past the end, so the file must be at least as long as the looped clusters;
    // an empty tail counts as zeros.
    return at <= file.size() && std::all_of(file.begin() + at, file.end(), [](uint8_t b) { return b == 0; });
}

class WorstMutants : public ::testing::TestWithParam<mutant> {};

TEST_P(WorstMutants, RecoverNoMoreThanTheDiskHolds)
{
    const mutant& m = GetParam();
    bytes img = read_fixture(m.image);
    ASSERT_GE(img.size(), 64u * 512) << m.image;
    // Mutations change bytes only, so the size taken next is the fixture's.
    const size_t looped_clusters = m.mutate(img);
    const uint64_t volume = img.size();
    // exFAT is told by its jump byte and name at offset 3, with a cluster of 2 to the sum of its
    // two shift exponents; FAT multiplies bytes per sector by sectors per cluster.
    const uint32_t cluster = img[0] == 0xEB && !memcmp(img.data() + 3, "EXFAT", 5) ? 1u << (img[108] + img[109])
                                                                                   : le(img, 11, 2) * img[13];
    set_partion_records({image_record(write_image(m.name + std::string(".img"), img), 0, volume / 512, L"E:")});
    // g_reports is global, so the previous mutant's reports are cleared first.
    g_reports.clear();
    ASSERT_EQ(start_scan_partion(0, collect), 0);
    ASSERT_EQ(wait_scan_final(60000), 100u);
    if (m.no_listing) {
        for (const scan_file_info& r : g_reports)
            ASSERT_NE(std::wstring(r.path).rfind(m.no_listing, 0), 0u) << testing::PrintToString(std::wstring(r.name));
    }

    const std::wstring dir = scratch_dir(std::string("worst_") + m.name);
    bool looped_seen = false;
    // Loops over a copy, so its iterators stay valid even if collect appends to g_reports while
    // files are recovered.
    for (const scan_file_info& r : std::vector<scan_file_info>(g_reports)) {
        if (r.folder)
            continue;
        const std::wstring name = r.name;
        // No size may exceed the volume, even with the 0xFFFFFFFF and 2^40 sizes planted above.
        EXPECT_LE(r.size, volume) << testing::PrintToString(name);
        const std::wstring target = dir + L"\\" + std::to_wstring(r.id) + L".bin";
        ASSERT_EQ(start_recover_file(r.id, target.c_str()), 0);
        EXPECT_EQ(wait_recover_final(60000), 100u) << testing::PrintToString(name);
        const bytes written = read_file(target);
        EXPECT_EQ(written.size(), r.size) << testing::PrintToString(name);
        if (m.looped && name == m.looped) {
            looped_seen = true;
            // For example, a chain of 3 clusters of 4096 bytes: everything from byte 12288 on must
            // be zero.
            EXPECT_TRUE(zeros_from(written, looped_clusters * cluster)) << testing::PrintToString(name);
        }
    }
    // The looped file must have been reported, or its check never ran.
    EXPECT_TRUE(!m.looped || looped_seen);
}

INSTANTIATE_TEST_SUITE_P(Campaign, WorstMutants, ::testing::ValuesIn(mutants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
