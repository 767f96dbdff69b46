// FAT tables, chains, directory parsers and whole-volume scans of images made
// by mkfs.fat and mtools, checked against the generator's manifest and TSK's fls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "found/found_file_table.h"
#include "found/scan_state.h"
#include "fat/fat_dir.h"
#include "fat/fat_records.h"
#include "fat/fat_scan.h"
#include "fat/current_allocation.h"
#include "fat/fat_table.h"
#include "image_helper.h"
#include "support/test_paths.h"

namespace {

fat_volume_context geometry(uint32_t bits, uint32_t limit, uint16_t spc = 8)
{
    fat_volume_context c{};
    c.partition.sector_size = 512;
    c.partition.first_sector = 0;
    c.sectors_per_cluster = spc;
    c.fat_bits = bits;
    c.data_start_sector = 100;
    c.partition.last_sector = c.data_start_sector + uint64_t(limit - 2) * spc - 1;
    return c;
}

fat_table_data table(std::vector<uint8_t> bytes)
{
    fat_table_data t;
    t.len = static_cast<uint32_t>(bytes.size());
    t.bytes.reset(new uint8_t[bytes.size()]);
    memcpy(t.bytes.get(), bytes.data(), bytes.size());
    return t;
}

void put32(fat_table_data& t, uint32_t cluster, uint32_t v) { memcpy(t.bytes.get() + 4 * cluster, &v, 4); }

}  // namespace

TEST(FatTable, NextClusterTable)
{
    // FAT12: cluster 2 = low 12 bits of the word at byte 3, cluster 3 = high 12 bits of the word at byte 4.
    auto f12 = table({0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xF7, 0x0F, 0x00});
    // FAT16 boundaries at clusters 0..6.
    std::vector<uint8_t> b16;
    for (uint16_t v : {0xFFEF, 0xFFF0, 0xFFF6, 0xFFF7, 0xFFF8, 0x0001, 0x0000}) {
        b16.push_back(uint8_t(v));
        b16.push_back(uint8_t(v >> 8));
    }
    auto f16 = table(b16);
    auto f32 = table(std::vector<uint8_t>(32, 0));
    put32(f32, 0, 0x0FFFFFF8);
    put32(f32, 1, 0x1FFFFFF8);
    put32(f32, 2, 7);
    put32(f32, 3, 0x0FFFFFF7);
    put32(f32, 4, 0xF0000005);
    put32(f32, 5, 1);
    struct Case { uint32_t bits; fat_table_data* t; uint32_t cluster; int32_t result; uint32_t value; } cases[] = {
        {12, &f12, 2, 0, 0x003}, {12, &f12, 3, 0, 0x004}, {12, &f12, 4, 3, 0xFF7}, {12, &f12, 5, 2, 0x000},
        {12, &f12, 6, -1, 0},
        {16, &f16, 0, 0, 0xFFEF}, {16, &f16, 1, 4, 0xFFF0}, {16, &f16, 2, 4, 0xFFF6}, {16, &f16, 3, 3, 0xFFF7},
        {16, &f16, 4, 1, 0xFFF8}, {16, &f16, 5, 4, 1}, {16, &f16, 6, 2, 0}, {16, &f16, 7, -1, 0},
        {32, &f32, 0, 1, 0x0FFFFFF8}, {32, &f32, 1, 4, 0x1FFFFFF8}, {32, &f32, 2, 0, 7}, {32, &f32, 3, 3, 0x0FFFFFF7},
        {32, &f32, 4, 4, 0xF0000005}, {32, &f32, 5, 4, 1}, {32, &f32, 6, 2, 0}, {32, &f32, 8, -1, 0},
        {24, &f32, 2, -1, 0},
    };
    for (const auto& c : cases) {
        auto ctx = geometry(c.bits, 100);
        uint32_t v = 0;
        EXPECT_EQ(get_next_cluster_no(c.cluster, &ctx, c.t, &v), c.result) << c.bits << " cluster " << c.cluster;
        if (c.result != -1)
            EXPECT_EQ(v, c.value) << c.bits << " cluster " << c.cluster;
    }
}

TEST(FatTable, FileRunsAndCycles)
{
    auto ctx = geometry(32, 64);   // 4096-byte clusters
    auto fat = table(std::vector<uint8_t>(64 * 4, 0));
    put32(fat, 9, 10); put32(fat, 10, 11); put32(fat, 11, 0x0FFFFFFF);
    put32(fat, 30, 31); put32(fat, 31, 40); put32(fat, 40, 0x0FFFFFFF);
    put32(fat, 50, 51); put32(fat, 51, 50);   // a damaged table: a two-cluster cycle
    put32(fat, 20, 20);                       // a cluster that follows itself
    put32(fat, 33, 34); put32(fat, 34, 35); put32(fat, 35, 36); put32(fat, 36, 34);   // back into its middle
    put32(fat, 60, 62); put32(fat, 62, 61); put32(fat, 61, 0x0FFFFFFF);              // fragments, no loop
    struct Case { uint32_t first; uint64_t size; std::vector<std::pair<uint32_t, uint32_t>> runs; } cases[] = {
        {9, 5000, {{9, 3}}},              // stops once two clusters cover the size, keeping the third
        {9, 20000, {{9, 3}}},
        {30, 10000, {{30, 2}, {40, 1}}},
        {0, 5000, {}}, {1, 5000, {}}, {64, 5000, {}},
        // A loop ends the file where the chain comes back, whatever the size
        // says: no cluster is taken twice.
        {50, ~0ull, {{50, 2}}},
        {20, 0xFFFFFFFF, {{20, 1}}},
        {33, 1ull << 40, {{33, 4}}},
        {60, 20000, {{60, 1}, {62, 1}, {61, 1}}},
    };
    for (const auto& c : cases) {
        auto runs = fat_file_runs(&ctx, &fat, c.first, c.size);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (auto r : runs)
            got.push_back({r.first, r.count});
        EXPECT_EQ(got, c.runs) << "first " << c.first;
    }
    // A cycle ends the folder walk too, at the first cluster seen twice.
    used_clusters used;
    auto folder = fat_folder_chain(&ctx, &fat, 50, &used);
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].count, 2u);
    EXPECT_EQ(used, (used_clusters{50, 51}));
}

// Cluster numbers and sizes come from entries: the look-up stays inside the
// volume and the part of the table that was read, and takes only real marks.
TEST(FatTable, FirstAllocatedIsBounded)
{
    auto ctx = geometry(32, 64);
    auto fat = table(std::vector<uint8_t>(48 * 4, 0));   // the rest of the table was not read
    put32(fat, 0, 0x0FFFFFF8); put32(fat, 1, 0x0FFFFFFF);
    put32(fat, 9, 10); put32(fat, 10, 0x0FFFFFFF);
    put32(fat, 20, 0xF0000000);   // only the bits FAT32 keeps for itself: free
    put32(fat, 40, 0x0FFFFFF7);   // bad
    put32(fat, 45, 0x0FFFFFF0);   // reserved
    struct Case { uint32_t first; uint64_t count; uint32_t want; } cases[] = {
        {9, 3, 9}, {5, 10, 9}, {11, 9, 0}, {20, 1, 0}, {38, 5, 40}, {41, 4, 0}, {41, 5, 45},
        {0, 100, 0}, {1, 100, 0}, {46, ~0ull, 0}, {64, 5, 0}, {0xFFFFFFFF, ~0ull, 0}, {3, ~0ull, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fat_first_allocated(&ctx, &fat, c.first, c.count), c.want) << c.first << "+" << c.count;
    // The memo over overlapping ranges, in an order that splits and joins its
    // free stretches, answers as the plain look-up does.
    cluster_range_memo memo;
    auto allocated = [&](uint32_t c) { return fat_cluster_allocated(&ctx, &fat, c); };
    for (int round = 0; round < 2; ++round)
        for (uint32_t first : {30u, 12u, 2u, 41u, 11u, 25u, 46u, 3u, 40u, 0u, 63u})
            for (uint64_t count : {1ull, 4ull, 17ull, ~0ull})
                EXPECT_EQ(memo.first_allocated(first, count, 64, allocated), fat_first_allocated(&ctx, &fat, first, count))
                    << first << "+" << count;
    auto f12ctx = geometry(12, 6);
    auto f12 = table({0xF8, 0xFF, 0xFF, 0x00, 0x70, 0xFF});   // 2 free, 3 bad, 4 and 5 not read
    EXPECT_EQ(fat_first_allocated(&f12ctx, &f12, 2, 1), 0u);
    EXPECT_EQ(fat_first_allocated(&f12ctx, &f12, 2, 9), 3u);
}

TEST(FatTable, MergeFillsOnlyZeroBlocks)
{
    std::vector<uint8_t> main(2048, 0), backup(2048, 0);
    main[0] = 1;  backup[0] = 2;      // both hold data: main wins
    backup[512 + 7] = 9;              // main block zero: taken from the backup
    main[1024 + 3] = 4;               // backup zero: main stays
    EXPECT_EQ(merge_fat_copies(main.data(), 2048, backup.data(), 2048, 512), 512u);
    EXPECT_EQ(main[0], 1);
    EXPECT_EQ(main[512 + 7], 9);
    EXPECT_EQ(main[1024 + 3], 4);
    EXPECT_EQ(merge_fat_copies(main.data(), 2048, backup.data(), 1000, 512), 0u);
}

TEST(FatTable, TableSizeFromGarbageBootSectorIsClamped)
{
    test_image img(fixture_path("fat/fat32.img"));
    ASSERT_TRUE(img.ok());
    fat_volume_context ctx;
    ASSERT_TRUE(build_fat_volume_context(img.record(), img.boot().data(), &ctx));
    const uint32_t need = ((cluster_limit(ctx) * 4) + 511) / 512 * 512;
    ctx.sectors_per_fat = 0xFFFFFFF0u;   // 2 TB of table, claimed by a damaged boot sector
    fat_table_data fat;
    g_read_problem = 0;
    set_fat_allocation_limit(64u << 20);
    read_fat_data(img.handle(), &ctx, &fat, 0);
    EXPECT_EQ(fat.len, need);
    EXPECT_EQ(g_read_problem & 6u, 0u);

    // A real allocation failure: the 64 MiB cap is tried, then nothing.
    ctx.sectors_per_fat = 300000;
    set_fat_allocation_limit(1024);
    EXPECT_EQ(read_fat_data(img.handle(), &ctx, &fat, 0), 0u);
    EXPECT_FALSE(fat.bytes);
    EXPECT_EQ(g_read_problem & 3u, 3u);
    set_fat_allocation_limit(0);
}

// The deep pass's one read of the current table takes its sizes from a boot
// sector that may be damaged: a table or data area outside the partition
// gives no allocation, and a huge table is read only as far as the clusters go.
TEST(FatTable, CurrentAllocationFromGarbageBootSectors)
{
    test_image img(fixture_path("fat/fat32.img"));
    ASSERT_TRUE(img.ok());
    struct garbage {
        uint32_t offset, value, bytes;
        bool read;
    } cases[] = {
        {0x24, 0xFFFFFFF0u, 4, false},   // sectors per table: the data area past the partition
        {0x24, 0, 4, false},             // no table: the data area where the table begins
        {0x0E, 0, 2, true},              // no reserved sectors: the table over the boot sector
        {0x0D, 0, 1, false},             // no sectors per cluster
    };
    for (const garbage& g : cases) {
        SCOPED_TRACE(g.offset);
        std::vector<uint8_t> boot = img.boot();
        memcpy(&boot[g.offset], &g.value, g.bytes);
        set_fat_allocation_limit(8u << 20);
        const auto map = read_current_allocation(img.handle(), img.record(), boot.data());
        set_fat_allocation_limit(0);
        EXPECT_EQ(map != nullptr, g.read);
        if (map)
            EXPECT_LE(map->clusters(), img.record().last_sector - img.record().first_sector + 1);
    }
}

namespace {

std::vector<uint8_t> short_entry(const char name11[12], uint8_t attr, uint8_t case_flags, uint32_t cluster,
                                 uint32_t size, uint16_t date = 0x5264 /* 2021-03-04 */)
{
    std::vector<uint8_t> e(32, 0);
    memcpy(e.data(), name11, 11);
    e[0x0B] = attr;
    e[0x0C] = case_flags;
    e[0x0D] = 100;
    auto put16 = [&](int o, uint16_t v) { e[o] = uint8_t(v); e[o + 1] = uint8_t(v >> 8); };
    put16(0x0E, 0x28C4);
    put16(0x10, date);
    put16(0x12, date);
    put16(0x14, uint16_t(cluster >> 16));
    put16(0x16, 0x28C4);
    put16(0x18, date);
    put16(0x1A, uint16_t(cluster));
    memcpy(&e[0x1C], &size, 4);
    return e;
}

std::vector<uint8_t> long_part(uint8_t seq, const std::wstring& text13, uint8_t checksum)
{
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint8_t> e(32, 0xFF);
    e[0] = seq;
    e[0x0B] = 0x0F;
    e[0x0C] = 0;
    e[0x0D] = checksum;
    e[0x1A] = e[0x1B] = 0;
    for (int i = 0; i < 13; ++i) {
        uint16_t u = i < int(text13.size()) ? text13[i] : (i == int(text13.size()) ? 0 : 0xFFFF);
        e[offsets[i]] = uint8_t(u);
        e[offsets[i] + 1] = uint8_t(u >> 8);
    }
    return e;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::wstring> lenient_names(const std::vector<uint8_t>& bytes)
{
    fat_node_list nodes;
    parse_fat_dir_entries(bytes.data(), uint32_t(bytes.size()), &nodes);
    std::vector<std::wstring> names;
    for (auto& n : nodes)
        names.push_back(n->name);
    return names;
}

std::vector<std::wstring> strict_names(const std::vector<uint8_t>& bytes)
{
    fat_node_list nodes;
    std::vector<std::wstring> pending;
    uint8_t sum = 0;
    try_parse_fdt(bytes.data(), uint32_t(bytes.size()), &nodes, 1000, 4096, &pending, &sum);
    std::vector<std::wstring> names;
    for (auto& n : nodes)
        names.push_back(n->name);
    return names;
}

using names = std::vector<std::wstring>;

}  // namespace

TEST(FatDir, ShortAndLongNames)
{
    auto deleted = short_entry("\xE5OO     TXT", 0x20, 0, 5, 10);
    auto deleted_lower = short_entry("\xE5OO     TXT", 0x20, 0x18, 5, 10);
    auto no_ext = short_entry("README     ", 0x20, 0, 5, 10);
    auto ctrl = short_entry("A\x01" "B     TXT", 0x20, 0, 5, 10);
    auto bad_chars = short_entry("A*B     TXT", 0x20, 0, 5, 10);
    auto dots = join({short_entry(".          ", 0x10, 0, 5, 0), short_entry("..         ", 0x10, 0, 0, 0)});
    EXPECT_EQ(lenient_names(deleted), names{L"$OO.TXT"});
    EXPECT_EQ(lenient_names(deleted_lower), names{L"$oo.txt"});
    EXPECT_EQ(lenient_names(no_ext), names{L"README"});
    EXPECT_EQ(lenient_names(ctrl), names{L"A_B.TXT"});
    EXPECT_EQ(lenient_names(bad_chars), names{L"A_B.TXT"});
    EXPECT_EQ(lenient_names(dots), (names{L".", L".."}));

    // A name over three parts, last part first on disk, checksum of its short entry.
    auto shortname = short_entry("LONGFI~1TXT", 0x20, 0, 5, 10);
    const uint8_t sum = short_name_checksum(shortname.data());
    auto three = join({long_part(0x43, L"part.txt", sum), long_part(2, L"NOPQRSTUVWXYZ", sum),
                       long_part(1, L"ABCDEFGHIJKLM", sum), shortname});
    const std::wstring full = L"ABCDEFGHIJKLMNOPQRSTUVWXYZpart.txt";
    EXPECT_EQ(lenient_names(three), names{full});
    EXPECT_EQ(strict_names(three), names{full});
    // A stray part of another name: joined by the lenient parser, dropped by the strict one.
    auto stray = join({long_part(0x41, L"stray", uint8_t(sum + 1)), shortname});
    EXPECT_EQ(lenient_names(stray), names{L"stray"});
    EXPECT_EQ(strict_names(stray), names{L"LONGFI~1.TXT"});
}

TEST(FatDir, Cp936ShortNames)
{
    // A GBK short name (照片.JPG) reads as Chinese under code page 936; the
    // strict parser accepts it only as part of a long name (bytes above 0x7E).
    auto gbk = short_entry("\xD5\xD5\xC6\xAC    JPG", 0x20, 0, 5, 10);
    if (GetACP() != 936) {
        EXPECT_EQ(lenient_names(gbk).size(), 1u);
        GTEST_SKIP() << "needs LC_ALL=zh_CN.UTF-8";
    }
    EXPECT_EQ(lenient_names(gbk), names{L"照片.JPG"});
    EXPECT_TRUE(strict_names(gbk).empty());
    EXPECT_TRUE(is_ansi_round_trip(gbk.data(), 8));
}

TEST(FatDir, StrictParserChecks)
{
    struct Case { std::vector<uint8_t> entry; bool accepted; const char* what; } cases[] = {
        {short_entry("GOOD    TXT", 0x20, 0, 5, 10), true, "plain entry"},
        {short_entry("GOOD    TXT", 0x20, 0, 5, 10, 0x565D /* 2023-02-29 */), false, "2023-02-29"},
        {short_entry("GOOD    TXT", 0x20, 0, 5, 10, 0x585D /* 2024-02-29 */), true, "2024-02-29"},
        {short_entry("GOOD    TXT", 0x20, 0x20, 5, 10), false, "case byte 0x20"},
        {short_entry("GOOD    TXT", 0x20, 0x18, 5, 10), true, "case byte 0x18"},
        {short_entry("good    txt", 0x20, 0, 5, 10), false, "lower-case bytes"},
        {short_entry("GOOD    TXT", 0x20, 0, 1000, 10), false, "cluster at the limit"},
        {short_entry("GOOD    TXT", 0x20, 0, 5, 998u * 4096 + 1), false, "size past the volume"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strict_names(c.entry).size(), c.accepted ? 1u : 0u) << c.what;
    auto no_access = short_entry("GOOD    TXT", 0x20, 0, 5, 10);
    no_access[0x12] = no_access[0x13] = 0;
    EXPECT_TRUE(strict_names(no_access).empty());

    // The lenient parser stops at a zero entry; the strict one sees the stale entries behind it.
    auto stale = join({short_entry("LIVE    TXT", 0x20, 0, 5, 10), std::vector<uint8_t>(32, 0),
                       short_entry("\xE5TALE   TXT", 0x20, 0, 6, 10)});
    EXPECT_EQ(lenient_names(stale), names{L"LIVE.TXT"});
    EXPECT_EQ(strict_names(stale), (names{L"LIVE.TXT", L"$TALE.TXT"}));
}

namespace {

std::vector<found_file_record> g_found;
void collect(found_file_record* r, int priority)
{
    EXPECT_EQ(priority, PRIORITY_METADATA);
    g_found.push_back(*r);
}

struct scan_case {
    const char* image;
    const char* manifest;
    const char* fls;   // TSK's listing of the same volume, or null
};

void scan_image(test_image& img)
{
    g_found.clear();
    g_scan_flags = 0;
    g_scan_progress = 0;
    ASSERT_EQ(scan_fat_partion(&img.record(), img.boot().data(), collect, 30, img.handle()), 0);
    EXPECT_EQ(g_scan_progress.load(), 30u);
}

}  // namespace

TEST(FatScan, ImagesMatchManifestAndFls)
{
    const scan_case cases[] = {
        {"fat12.img", "fat12.txt", "fat12.fls"},     {"fat16.img", "fat16.txt", "fat16.fls"},
        {"fat32.img", "fat32.txt", "fat32.fls"},     {"fat12-part.img", "fat12.txt", nullptr},
        {"fat16-part.img", "fat16.txt", nullptr},    {"fat32-part.img", "fat32.txt", nullptr},
        {"fat32-high.img", "fat32-high.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        test_image img(fixture_path(std::string("fat/") + c.image));
        ASSERT_TRUE(img.ok());
        scan_image(img);
        ASSERT_NE(find_record(g_found, L"", L"D:"), nullptr);
        for (const auto& m : read_manifest(fixture_dir() + "/fat/" + c.manifest)) {
            const std::wstring path = m.folder.empty() ? L"D:\\" : L"D:\\" + m.folder + L"\\";
            const found_file_record* r = find_record(g_found, path, m.name);
            ASSERT_NE(r, nullptr) << testing::PrintToString(path + m.name);
            EXPECT_EQ(r->state, m.state) << testing::PrintToString(m.name);
            EXPECT_EQ(r->in_recycle_bin, m.folder.rfind(L"回收站", 0) == 0 || m.name == L"回收站");
            EXPECT_EQ(r->partition_index, 7u);
            EXPECT_EQ(r->size, m.size) << testing::PrintToString(m.name);
            EXPECT_EQ(r->time, m.size ? 0x01D710B416006000ull : r->time) << testing::PrintToString(m.name);
            // Deleted entries whose high word is gone carry the relocation hint.
            // (every cluster of these small volumes has a zero high word).
            const bool hint = m.state == FAT_DELETED;
            if (!r->folder)
                EXPECT_EQ(r->lost_high_cluster_size != 0, hint) << testing::PrintToString(m.name);
            if (!m.content.empty())
                EXPECT_EQ(img.read_extents(*r), read_file_bytes(fixture_dir() + "/fat/src/" + m.content))
                    << testing::PrintToString(m.name);
        }
        for (const auto& r : g_found)
            EXPECT_EQ(r.name.rfind(L"$I", 0), std::wstring::npos) << "index files are dropped";
        // A live folder that holds only "." and ".." is kept as an empty folder.
        EXPECT_NE(find_record(g_found, L"D:\\", L"Empty"), nullptr);
        for (const auto& r : g_found)
            EXPECT_TRUE(r.name != L"." && r.name != L"..");
        if (!c.fls)
            continue;
        check_against_fls(fixture_dir() + "/fat/" + c.fls, g_found, true);
    }
}

// The deleted OLD.LOG with its cluster field cleared on real volumes: on
// FAT12/16 it has no extent (and no bytes to be listed with); FAT32 keeps
// the extent before the data area with the relocation hint.
TEST(FatScan, DeletedEntryWithoutAClusterOnRealVolumes)
{
    for (uint32_t bits : {12u, 16u, 32u}) {
        const std::string image = "fat/fat" + std::to_string(bits) + "-zero-part.img";
        SCOPED_TRACE(image);
        test_image img(fixture_path(image));
        ASSERT_TRUE(img.ok());
        scan_image(img);
        const found_file_record* r = find_record(g_found, L"D:\\", L"$LD.LOG");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->state, uint32_t(FAT_DELETED));
        found_file_record copy = *r;
        if (bits < 32) {
            EXPECT_TRUE(r->extents.empty());
            EXPECT_EQ(r->lost_high_cluster_size, 0u);
            EXPECT_FALSE(accept_found_record(&copy)) << "not listed";
            continue;
        }
        const uint8_t* b = img.boot().data();
        uint32_t fat_sectors;
        memcpy(&fat_sectors, b + 36, 4);
        const uint64_t cluster = uint64_t(b[11] | b[12] << 8) * b[13];
        const uint64_t data_start =
            (img.record().first_sector + (b[14] | b[15] << 8) + uint64_t(b[16]) * fat_sectors) * 512;
        ASSERT_EQ(r->extents.size(), 1u);
        EXPECT_EQ(r->extents[0].offset, data_start - 2 * cluster);
        EXPECT_EQ(r->lost_high_cluster_size, cluster);
        EXPECT_TRUE(accept_found_record(&copy));
        EXPECT_EQ(copy.size, 900u);
    }
}

// A loop recorder's volumes (see make_reuse_images.sh): a deleted entry whose
// clusters the table now gives to a file is not listed under its old name;
// one whose clusters are all free still is, with its own bytes.
TEST(FatScan, ClustersTakenByLiveFilesGetNoOldName)
{
    for (const char* image : {"fat12.img", "fat16.img", "fat32.img"}) {
        SCOPED_TRACE(image);
        test_image img(fixture_path(std::string("fat_reuse/") + image));
        ASSERT_TRUE(img.ok());
        scan_image(img);
        // Overwritten whole, overwritten in its first clusters, moved to NEW.
        check_listed(img, g_found, L"D:\\DCIM\\", {L"$EC1.BIN", L"$EC3.BIN", L"$EC4.BIN"},
                     {{L"D:\\DCIM\\", L"$EC2.BIN", "rec2.bin"}, {L"D:\\DCIM\\", L"$EC5.BIN", "rec5.bin"},
                      {L"D:\\DCIM\\", L"REC0.BIN", "rec0.bin"}, {L"D:\\NEW\\", L"NEWA.BIN", "rec6.bin"},
                      {L"D:\\NEW\\", L"NEWB.BIN", "part.bin"}, {L"D:\\NEW\\", L"REC4.BIN", "rec4.bin"}},
                     fixture_dir() + "/fat_reuse/src/");
    }
}

// The allocation the deep pass reads once (the table, in pieces) gives the
// clusters The Sleuth Kit shows allocated, sector by sector of the data area.
TEST(FatScan, CurrentAllocationAgreesWithTheSleuthKit)
{
    for (const char* image : {"fat12", "fat16", "fat32"}) {
        SCOPED_TRACE(image);
        test_image img(fixture_path(std::string("fat_reuse/") + image + ".img"));
        ASSERT_TRUE(img.ok());
        const auto map = read_current_allocation(img.handle(), img.record(), img.boot().data());
        ASSERT_TRUE(map);
        std::ifstream in(fixture_dir() + "/fat_reuse/" + image + ".alloc");
        std::string tsk;
        std::getline(in, tsk);
        const uint64_t first = map->data_start() / 512, end = first + map->clusters() * (map->cluster_size() / 512);
        size_t checked = 0, differ = 0, allocated = 0;
        for (uint64_t s = first; s < end && s < tsk.size(); ++s, ++checked) {
            const bool a = map->any_allocated(s * 512, s * 512 + 512);
            differ += a != (tsk[s] == 'a');
            allocated += a;
            EXPECT_EQ(map->any_free(s * 512, s * 512 + 512), !a);
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(checked, 1000u);
        EXPECT_GT(allocated, 100u);
        EXPECT_TRUE(map->current_at(first * 512 - 1));   // its tables or root folder
    }
}

// A live file that holds a copy of a deleted folder's cluster, in that
// cluster: its bytes are not read as the deleted folder's entries.
TEST(FatScan, DeletedFolderOnALiveFilesClusterIsNotRead)
{
    test_image img(fixture_path("fat_reuse/folder32.img"));
    ASSERT_TRUE(img.ok());
    scan_image(img);
    EXPECT_NE(find_record(g_found, L"D:\\NEW\\", L"NEWC.BIN"), nullptr);
    for (const auto& r : g_found)
        EXPECT_NE(r.path, L"D:\\$LD\\") << testing::PrintToString(r.name);
}

// Deleted folders whose high cluster word was cleared, several candidates in
// play (see the fixture script for the layout).
TEST(FatScan, DeletedFolderHighWordSearch)
{
    test_image img(fixture_path("fat/fat32-search.img"));
    ASSERT_TRUE(img.ok());
    scan_image(img);
    auto children = [](const std::wstring& folder) {
        std::vector<std::wstring> names;
        for (const auto& r : g_found)
            if (r.path == L"D:\\" + folder + L"\\" && r.name != L"." && r.name != L"..")
                names.push_back(r.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    using list = std::vector<std::wstring>;
    EXPECT_EQ(children(L"LIVE"), (list{L"L1.TXT", L"L2.TXT", L"L3.TXT", L"L4.TXT", L"L5.TXT"}));
    EXPECT_EQ(children(L"$1"), (list{L"B1.TXT", L"B2.TXT", L"B3.TXT"})) << "the richest candidate, the first of equals";
    EXPECT_EQ(children(L"$2"), (list{L"A1.TXT"})) << "the largest candidate left, without comparing";
    EXPECT_EQ(children(L"$3"), (list{L"G1.TXT", L"G2.TXT", L"G3.TXT"}));
    EXPECT_EQ(find_record(g_found, L"D:\\", L"$4"), nullptr) << "no candidate left: empty, and pruned";
    for (const wchar_t* folder : {L"$1", L"$2", L"$3"}) {
        const found_file_record* r = find_record(g_found, L"D:\\", folder);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->state, uint32_t(FAT_DELETED));
    }
    // Their files are the copies' bytes: small.txt each.
    const found_file_record* b2 = find_record(g_found, L"D:\\$1\\", L"B2.TXT");
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(img.read_extents(*b2), read_file_bytes(fixture_dir() + "/fat/src/small.txt"));
}

TEST(FatScan, DamagedTreeWithLoopsEnds)
{
    test_image img(fixture_path("fat/fat32-loop.img"));
    ASSERT_TRUE(img.ok());
    scan_image(img);
    EXPECT_NE(find_record(g_found, L"D:\\", L"SMALL.TXT"), nullptr);
    EXPECT_NE(find_record(g_found, L"D:\\Docs\\", L"Long_File_Name_Over_Thirteen.dat"), nullptr);
    EXPECT_LT(g_found.size(), 200u);
}

TEST(FatScan, StopEndsThePassWithoutReports)
{
    test_image img(fixture_path("fat/fat16.img"));
    ASSERT_TRUE(img.ok());
    g_found.clear();
    g_scan_flags = SCAN_FLAG_STOP;
    g_scan_progress = 0;
    EXPECT_EQ(scan_fat_partion(&img.record(), img.boot().data(), collect, 30, img.handle()), -1);
    EXPECT_TRUE(g_found.empty());
    EXPECT_EQ(g_scan_progress.load(), 30u);
    g_scan_flags = 0;
}

TEST(FatScan, RecordBuilder)
{
    fat_node n;
    auto e = short_entry("A       BIN", 0x20, 0, 9, 10000);
    memcpy(n.entry, e.data(), 32);
    n.name = L"A.BIN";
    n.runs = {{9, 2}, {20, 1}};
    found_file_record r;
    const uint64_t ds = 1000 * 512;
    build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, 32);
    ASSERT_EQ(r.extents.size(), 2u);
    EXPECT_EQ(r.extents[0].offset, ds + 7 * 4096);
    EXPECT_EQ(r.extents[0].length, 8192u);
    EXPECT_EQ(r.extents[1].offset, ds + 18 * 4096);
    EXPECT_EQ(r.extents[1].length, 1808u);
    EXPECT_EQ(r.lost_high_cluster_size, 0u);

    // Live with its cluster field cleared: no extent, no bytes.
    n.runs.clear();
    n.entry[0x1A] = n.entry[0x1B] = 0;
    build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, 32);
    EXPECT_TRUE(r.extents.empty());

    // Deleted, cluster 0: the extent starts two clusters before the data area.
    n.runs.clear();
    n.kind = NODE_DELETED;
    n.entry[0x1A] = n.entry[0x1B] = 0;
    build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, 32);
    EXPECT_EQ(r.extents[0].offset, ds - 2 * 4096);
    EXPECT_EQ(r.lost_high_cluster_size, 4096u);
    // FAT12/16 have no high word to lose: cluster 0 or 1 names no data
    // cluster, and the entry gets no extent (nor the hint), as a live one.
    for (uint32_t bits : {12u, 16u}) {
        for (uint8_t cluster : {0, 1}) {
            n.entry[0x1A] = cluster;
            build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, bits);
            EXPECT_TRUE(r.extents.empty()) << bits << " " << int(cluster);
            EXPECT_EQ(r.lost_high_cluster_size, 0u);
        }
    }
    // FAT16 ignores the high word: a deleted entry with garbage there still
    // points inside the volume.
    n.entry[0x1A] = 9;
    n.entry[0x14] = 0x34;
    build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, 16);
    EXPECT_EQ(r.extents[0].offset, ds + 7 * 4096);
    // An invalid date gives time 0.
    n.entry[0x18] = n.entry[0x19] = 0;
    build_fat_found_record(&n, &r, ds, 4096, L"D:\\", false, 16);
    EXPECT_EQ(r.time, 0u);
}

namespace {

// A read layer that fails chosen synchronous reads, the way a bad sector or a
// vanished device answers.
std::function<DWORD(uint64_t offset, DWORD length)> g_fail;
uint64_t g_position = 0;
disk_io g_faulty;

BOOL WINAPI faulty_seek(HANDLE h, LARGE_INTEGER to, PLARGE_INTEGER out, DWORD how)
{
    BOOL ok = win32_disk_io().SetFilePointerEx(h, to, out, how);
    if (ok && how == FILE_BEGIN)
        g_position = uint64_t(to.QuadPart);
    return ok;
}

BOOL WINAPI faulty_read(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED ov)
{
    if (!ov && g_fail) {
        if (DWORD error = g_fail(g_position, length)) {
            if (got)
                *got = 0;
            SetLastError(error);
            return FALSE;
        }
    }
    return win32_disk_io().ReadFile(h, buffer, length, got, ov);
}

struct fault_scope {
    explicit fault_scope(std::function<DWORD(uint64_t, DWORD)> fail)
    {
        g_faulty = win32_disk_io();
        g_faulty.SetFilePointerEx = faulty_seek;
        g_faulty.ReadFile = faulty_read;
        g_fail = std::move(fail);
        set_disk_io(&g_faulty);
    }
    ~fault_scope()
    {
        set_disk_io(nullptr);
        g_fail = nullptr;
    }
};

bool overlaps(uint64_t offset, DWORD length, uint64_t bad) { return bad >= offset && bad < offset + length; }

}  // namespace

TEST(FatScan, ReadFailures)
{
    const std::wstring path = fixture_path("fat/fat16.img");
    std::vector<uint8_t> fragment = read_file_bytes(fixture_dir() + "/fat/src/fragment.bin");
    uint64_t fat1 = 0, docs = 0;
    {
        test_image img(path);
        ASSERT_TRUE(img.ok());
        scan_image(img);
        const auto& b = img.boot();
        fat1 = uint64_t(b[0x0E] | (b[0x0F] << 8)) * 512;
        const found_file_record* d = find_record(g_found, L"D:\\", L"Docs");
        ASSERT_NE(d, nullptr);
        docs = d->extents[0].offset;
    }
    // An unreadable sector of the main table is taken from the backup table.
    {
        test_image img(path);
        fault_scope faults([&](uint64_t offset, DWORD length) -> DWORD {
            return overlaps(offset, length, fat1) ? 31 : 0;
        });
        g_read_problem = 0;
        scan_image(img);
        EXPECT_NE(g_read_problem.load(), 0u);
        const found_file_record* r = find_record(g_found, L"D:\\", L"FRAGMENT.BIN");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(img.read_extents(*r), fragment);
    }
    // A folder sector answering with a device-loss code while the device still
    // answers: only that folder's entries are missing.
    {
        test_image img(path);
        fault_scope faults([&](uint64_t offset, DWORD length) -> DWORD {
            return overlaps(offset, length, docs) ? 21 : 0;
        });
        scan_image(img);
        EXPECT_NE(find_record(g_found, L"D:\\", L"SMALL.TXT"), nullptr);
        EXPECT_NE(find_record(g_found, L"D:\\Trash\\", L"$ONE.DAT"), nullptr);
        EXPECT_EQ(find_record(g_found, L"D:\\Docs\\", L"Long_File_Name_Over_Thirteen.dat"), nullptr);
    }
    // The device gone: the pass reports nothing and still hands on its share.
    {
        test_image img(path);
        fault_scope faults([](uint64_t, DWORD) -> DWORD { return 21; });
        g_found.clear();
        g_scan_progress = 0;
        EXPECT_EQ(scan_fat_partion(&img.record(), img.boot().data(), collect, 30, img.handle()), -1);
        EXPECT_TRUE(g_found.empty());
        EXPECT_EQ(g_scan_progress.load(), 30u);
    }
}
