// FAT and exFAT deep detectors fed synthetic sectors, with the carved-start
// registry filled by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/exfat_dir.h"
#include "fat/fat_deep_scan.h"
#include "fat/entry_lanes.h"
#include "fat/fat_dir.h"
#include "fat/layout_vote.h"

namespace {

std::vector<found_file_record> g_found;
std::vector<int> g_priority;
void collect(found_file_record* r, int priority)
{
    g_found.push_back(*r);
    g_priority.push_back(priority);
}

partion_record partition(uint64_t sectors, uint64_t first = 0)
{
    partion_record p;
    p.first_sector = first;
    p.last_sector = first + sectors - 1;
    p.sector_size = 512;
    p.info.index = 3;
    wcscpy(p.info.name, L"E:");
    return p;
}

std::vector<uint8_t> short_entry(const char name11[12], uint32_t cluster, uint32_t size)
{
    std::vector<uint8_t> e(32, 0);
    memcpy(e.data(), name11, 11);
    e[0x0B] = 0x20;
    e[0x0D] = 100;
    auto put16 = [&](int o, uint16_t v) { e[o] = uint8_t(v); e[o + 1] = uint8_t(v >> 8); };
    for (int o : {0x0E, 0x16})
        put16(o, 0x28C4);
    for (int o : {0x10, 0x12, 0x18})
        put16(o, 0x5264);
    put16(0x14, uint16_t(cluster >> 16));
    put16(0x1A, uint16_t(cluster));
    memcpy(&e[0x1C], &size, 4);
    return e;
}

std::vector<uint8_t> long_part(uint8_t seq, const std::wstring& text, uint8_t checksum)
{
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint8_t> e(32, 0xFF);
    e[0] = seq;
    e[0x0B] = 0x0F;
    e[0x0C] = 0;
    e[0x0D] = checksum;
    e[0x1A] = e[0x1B] = 0;
    for (int i = 0; i < 13; ++i) {
        uint16_t u = i < int(text.size()) ? text[i] : (i == int(text.size()) ? 0 : 0xFFFF);
        e[offsets[i]] = uint8_t(u);
        e[offsets[i] + 1] = uint8_t(u >> 8);
    }
    return e;
}

// Feeds sectors until `bytes` (a multiple of 512) have gone in; `content`
// fills the first sectors.
template <class Detector> void feed(Detector& d, const std::vector<uint8_t>& content, uint64_t bytes)
{
    std::vector<uint8_t> sector(512);
    for (uint64_t pos = 0; pos < bytes; pos += 512) {
        std::fill(sector.begin(), sector.end(), 0);
        if (pos < content.size())
            memcpy(sector.data(), content.data() + pos, std::min<size_t>(512, content.size() - pos));
        d.do_scan(sector.data(), 512);
    }
}

void reset()
{
    g_found.clear();
    g_priority.clear();
    clear_carved_file_starts();
}

}  // namespace

// First FAT32 data start a formatter would choose: two tables and 32 reserved
// sectors before a data area on the 2048-sector grid.
static uint64_t fat32_first_ds(uint64_t n, uint32_t spc)
{
    for (uint64_t ds = 2048; ds < n; ds += 2048) {
        uint64_t f = (4 * ((n - ds) / spc) + 8 + 511) / 512;
        if (2 * (f + 16) <= ds)
            return ds;
    }
    return 0;
}

TEST(FatDeep, PlacesHighWordCandidatesOnCarvedStarts)
{
    const uint64_t n = 0x100000;
    struct Case { const char* name; uint32_t spc; uint32_t q; uint32_t size; const wchar_t* carved_ext; bool placed; } cases[] = {
        {"PHOTO   JPG", 8, 0, 5000, L".jpg", true},     // q = 0 keeps the relocation hint
        {"PHOTO   JPG", 8, 1, 5000, L".jpg", true},
        {"PHOTO   JPG", 8, 0, 5000, L".png", false},    // another type's start does not place it
        {"DSC0002 JPG", 8, 0, 5000, L".JPG", true},
        // The base fits the partition, but the file at the matched start would run past its end.
        {"MOVIE   MOV", 1, 15, 30u << 20, L".mov", false},
        {"MOVIE   MOV", 1, 14, 30u << 20, L".mov", true},
    };
    for (const auto& c : cases) {
        reset();
        const uint64_t d = fat32_first_ds(n, c.spc) * 512, cs = 512 * c.spc;
        const uint64_t start = d + (0x123 - 2) * cs + uint64_t(c.q) * cs * 0x10000;
        add_carved_file_start(c.carved_ext, start, c.size);
        partion_record p = partition(n);
        fat_deep_scan scan(&p, collect);
        feed(scan, short_entry(c.name, 0x0123, c.size), 0x400000);
        scan.finish();   // a lone entry's own guess names it once nothing more can land
        bool found = false;
        for (size_t i = 0; i < g_found.size(); ++i) {
            const auto& r = g_found[i];
            if (r.extents.size() == 1 && r.extents[0].offset == start) {
                found = true;
                EXPECT_EQ(r.extents[0].length, c.size);
                EXPECT_EQ(r.state, uint32_t(FAT_DEEP));
                EXPECT_EQ(g_priority[i], int(PRIORITY_FAT_DEEP));
                EXPECT_EQ(r.path, L"E:\\恢复的其他重要文件");
                EXPECT_EQ(r.partition_index, 3u);
                EXPECT_EQ(r.lost_high_cluster_size != 0, c.q == 0);
            }
        }
        EXPECT_EQ(found, c.placed) << c.name << " q=" << c.q;
        for (const auto& r : g_found)
            EXPECT_LE(r.extents[0].offset + r.extents[0].length, n * 512) << c.name << " q=" << c.q;
    }
}

TEST(FatDeep, Fat16PlacementReportsTheMatchedCluster)
{
    reset();
    const uint64_t n = 0x40000;   // 128 MiB: FAT16 layouts apply
    // A FAT16 entry whose 0x14 field holds other data: only the low word counts.
    auto entry = short_entry("CARD    JPG", (1u << 16) | 0x0040, 3000);
    uint64_t ds = 40;
    for (; ds < n; ds += 8) {
        uint64_t f = (2 * ((n - ds) / 4) + 4 + 511) / 512;
        if (2 * (f + 16) <= ds)
            break;
    }
    const uint64_t start = ds * 512 + (0x40 - 2) * 2048;
    add_carved_file_start(L".jpg", start, 3000);
    partion_record p = partition(n);
    fat_deep_scan scan(&p, collect);
    feed(scan, entry, 0x400000);
    scan.finish();
    ASSERT_FALSE(g_found.empty());
    bool matched = false;
    for (const auto& r : g_found) {
        EXPECT_LE(r.extents[0].offset + r.extents[0].length, n * 512);
        matched |= r.extents[0].offset == start;
    }
    EXPECT_TRUE(matched);
}

// Under 4 GiB both FAT32 and FAT16 layouts are guessed; the FAT16 ones are
// only for what no FAT32 layout places, so one entry never names two files.
TEST(FatDeep, Fat16LayoutsOnlyForWhatFat32LeavesUnplaced)
{
    reset();
    const uint64_t n = 0x40000;
    uint64_t ds16 = 40;
    for (; ds16 < n; ds16 += 8)
        if (2 * ((2 * ((n - ds16) / 4) + 4 + 511) / 512 + 16) <= ds16)
            break;
    const uint64_t at32 = fat32_first_ds(n, 4) * 512 + (0x40 - 2) * 2048;
    const uint64_t at16 = ds16 * 512 + (0x40 - 2) * 2048;
    add_carved_file_start(L".jpg", at32, 3000);
    add_carved_file_start(L".jpg", at16, 3000);
    partion_record p = partition(n);
    fat_deep_scan scan(&p, collect);
    feed(scan, short_entry("CARD    JPG", 0x0040, 3000), 0x400000);
    scan.finish();
    ASSERT_EQ(g_found.size(), 1u);
    EXPECT_EQ(g_found[0].extents[0].offset, at32);
}

TEST(FatDeep, LongNameAcrossSectorsAndCadence)
{
    reset();
    const uint64_t n = 0x100000;
    const uint64_t d = fat32_first_ds(n, 8) * 512;
    auto shortname = short_entry("HOLIDA~1JPG", 0x0200, 4000);
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortname[i]);
    // Sector 0 ends with the long-name parts; sector 1 begins with the short entry.
    std::vector<uint8_t> content(512 - 64, 0xF6);   // filler that no parser accepts
    auto p2 = long_part(0x42, L"re 2023.jpg", sum), p1 = long_part(1, L"Holiday Pictu", sum);
    content.insert(content.end(), p2.begin(), p2.end());
    content.insert(content.end(), p1.begin(), p1.end());
    content.insert(content.end(), shortname.begin(), shortname.end());
    // A second entry that lands under the same layout, so that it is shared.
    auto other = short_entry("OTHER   JPG", 0x0300, 5000);
    content.insert(content.end(), other.begin(), other.end());
    add_carved_file_start(L".jpg", d + (0x200 - 2) * 4096, 4000);
    add_carved_file_start(L".jpg", d + (0x300 - 2) * 4096, 5000);
    partion_record p = partition(n);
    fat_deep_scan scan(&p, collect);
    feed(scan, content, 0x400000 - 512);
    EXPECT_TRUE(g_found.empty()) << "no placement before 4 MiB have been fed";
    feed(scan, {}, 512);
    ASSERT_EQ(g_found.size(), 2u);
    EXPECT_EQ(g_found[0].name, L"Holiday Picture 2023.jpg");
}

TEST(FatDeep, PartitionSizeLimits)
{
    // FAT16 layouts only below 0x800000 sectors; FAT32 ones only above 2048.
    auto fat16_ds = [](uint64_t n) {
        uint64_t ds = 40;
        for (; ds < n; ds += 8)
            if (2 * ((2 * (n - ds) + 4 + 511) / 512 + 16) <= ds)
                break;
        return ds;
    };
    struct Case { uint64_t n; uint64_t start; bool placed; } cases[] = {
        {0x7FFFFF, fat16_ds(0x7FFFFF) * 512 + (0x10 - 2) * 512, true},
        {0x800000, fat16_ds(0x800000) * 512 + (0x10 - 2) * 512, false},
        {2048, 2048 * 512 + (0x10 - 2) * 512, false},
    };
    for (const auto& c : cases) {
        reset();
        add_carved_file_start(L".jpg", c.start, 100);
        partion_record p = partition(c.n);
        fat_deep_scan scan(&p, collect);
        feed(scan, short_entry("A       JPG", 0x0010, 100), 0x400000);
        scan.finish();
        bool placed = false;
        for (const auto& r : g_found)
            placed |= r.extents[0].offset == c.start;
        EXPECT_EQ(placed, c.placed) << c.n;
    }
}

namespace {

// A FAT boot sector as mkfs.fat writes it: 512-byte sectors, two tables.
std::vector<uint8_t> boot_sector(uint32_t fat_bits, uint8_t spc, uint16_t reserved, uint32_t fat_sectors)
{
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
    b[11] = 0x00, b[12] = 0x02;
    b[13] = spc;
    b[14] = uint8_t(reserved), b[15] = uint8_t(reserved >> 8);
    b[16] = 2;
    b[21] = 0xF8;
    if (fat_bits == 16) {
        b[17] = 0x00, b[18] = 0x02;   // 512 root entries: 32 sectors
        b[22] = uint8_t(fat_sectors), b[23] = uint8_t(fat_sectors >> 8);
        memcpy(&b[0x36], "FAT16   ", 8);
    } else {
        memcpy(&b[0x24], &fat_sectors, 4);
        memcpy(&b[0x52], "FAT32   ", 8);
    }
    b[510] = 0x55, b[511] = 0xAA;
    return b;
}

}  // namespace

// Two old entries of a volume formatted again the same way, in a layout no
// guess reaches: the boot sector at the partition's start tells it, so they
// are named by the run that finds their files. Without it two entries are too
// few to agree on a layout of their own.
TEST(FatDeep, TheCurrentVolumesOwnLayout)
{
    struct Case { uint32_t fat_bits; uint64_t sectors; uint8_t spc; uint16_t reserved; uint32_t fat_sectors; } cases[] = {
        {32, 0x100000, 8, 32, 3059},   // data at sector 6150
        {16, 0x40000, 4, 4, 200},      // data at sector 436
    };
    for (const auto& c : cases) {
        for (const bool boot : {true, false}) {
            SCOPED_TRACE(testing::Message() << "FAT" << c.fat_bits << (boot ? " with" : " without") << " its boot sector");
            reset();
            const uint64_t data = c.reserved + 2 * c.fat_sectors + (c.fat_bits == 16 ? 32 : 0);
            const uint64_t cs = 512 * c.spc;
            add_carved_file_start(L".jpg", data * 512 + (0x0200 - 2) * cs, 4000);
            add_carved_file_start(L".jpg", data * 512 + (0x0300 - 2) * cs, 5000);
            partion_record p = partition(c.sectors);
            const std::vector<uint8_t> sector = boot_sector(c.fat_bits, c.spc, c.reserved, c.fat_sectors);
            fat_deep_scan scan(&p, collect, boot ? sector.data() : nullptr);
            std::vector<uint8_t> content = short_entry("ONE     JPG", 0x0200, 4000);
            auto two = short_entry("TWO     JPG", 0x0300, 5000);
            content.insert(content.end(), two.begin(), two.end());
            feed(scan, content, 0x400000);
            EXPECT_EQ(g_found.size(), boot ? 2u : 0u);
            scan.finish();
            EXPECT_EQ(g_found.size(), boot ? 2u : 0u);
            for (const auto& r : g_found)
                EXPECT_EQ(r.extents[0].offset, data * 512 + ((r.name == L"ONE.JPG" ? 0x0200 : 0x0300) - 2) * cs);
        }
    }
}

TEST(FatDeep, OldestCandidatesGoPastTheCap)
{
    reset();
    add_carved_file_start(L".jpg", 1);   // something to compare with, never matching
    partion_record p = partition(0x100000);
    fat_deep_scan scan(&p, collect);
    std::vector<uint8_t> entries;
    for (int i = 0; i <= int(layout_vote::MAX_HELD); ++i) {
        // Only the two oldest are pictures, so that no other candidate lands on their starts.
        char name[12];
        snprintf(name, sizeof name, i < 2 ? "F%06d JPG" : "F%06d PNG", i);
        auto e = short_entry(name, 0x0100 + i, 1000 + i);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    feed(scan, entries, 0x400000);
    // The first candidate (F000000) went; placing it now finds nothing. The
    // carves end where the files do, so that the second one lands only on its own.
    const uint64_t d = fat32_first_ds(0x100000, 8) * 512;
    add_carved_file_start(L".jpg", d + (0x0100 - 2) * 4096, 1000);
    add_carved_file_start(L".jpg", d + (0x0101 - 2) * 4096, 1001);
    feed(scan, {}, 0x400000);
    scan.finish();
    bool first = false, second = false;
    for (const auto& r : g_found) {
        first |= r.name == L"F000000.JPG";
        second |= r.name == L"F000001.JPG";
    }
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

namespace {

std::vector<uint8_t> exfat_set(const std::wstring& name, uint64_t length, uint32_t first, bool deleted)
{
    const uint32_t parts = uint32_t((name.size() + 14) / 15);
    std::vector<uint8_t> s((2 + parts) * 32, 0);
    s[0] = 0x85;
    s[1] = uint8_t(1 + parts);
    s[4] = 0x20;
    s[32] = 0xC0;
    s[33] = 3;
    s[35] = uint8_t(name.size());
    memcpy(&s[40], &length, 8);
    memcpy(&s[52], &first, 4);
    memcpy(&s[56], &length, 8);
    for (uint32_t p = 0; p < parts; ++p) {
        s[64 + 32 * p] = 0xC1;
        for (uint32_t i = 0; i < 15 && p * 15 + i < name.size(); ++i) {
            uint16_t u = uint16_t(name[p * 15 + i]);
            memcpy(&s[64 + 32 * p + 2 + 2 * i], &u, 2);
        }
    }
    uint16_t sum = exfat_set_checksum(s.data(), uint32_t(s.size()));
    memcpy(&s[2], &sum, 2);
    if (deleted)
        for (size_t i = 0; i < s.size(); i += 32)
            s[i] &= 0x7F;
    return s;
}

}  // namespace

TEST(ExfatDeep, LayoutExampleCarryAndLaterPlacement)
{
    reset();
    // 0x100000 sectors, spc 8: F = 1025, F' = 1032, heap at 4096.
    const uint64_t want = 4096ull * 512 + 8 * 4096;
    // A 96-byte deleted set starting 64 bytes before the end of sector 1.
    std::vector<uint8_t> content(512 + 512 - 64, 0);
    auto set = exfat_set(L"照片.jpg", 7000, 10, true);
    content.insert(content.end(), set.begin(), set.end());
    partion_record p = partition(0x100000);
    exfat_deep_scan scan(&p, collect);
    feed(scan, content, 0x400000);
    EXPECT_TRUE(g_found.empty()) << "no carved start yet";
    add_carved_file_start(L".jpg", want, 7000);
    feed(scan, {}, 0x400000);
    scan.finish();
    ASSERT_EQ(g_found.size(), 1u);
    EXPECT_EQ(g_found[0].name, L"照片.jpg");
    EXPECT_EQ(g_found[0].extents[0].offset, want);
    EXPECT_EQ(g_found[0].extents[0].length, 7000u);
    EXPECT_EQ(g_found[0].state, uint32_t(EXFAT_DEEP));
    EXPECT_EQ(g_priority[0], int(PRIORITY_EXFAT_DEEP));
}

namespace {

// On a partition of 0x100000 sectors every guessed cluster size from 4 KiB to
// 64 KiB puts the heap at sector 4096.
constexpr uint64_t HEAP = 4096 * 512;
uint64_t at(uint32_t cluster, uint64_t cs) { return HEAP + uint64_t(cluster - 2) * cs; }

struct entry_set {
    const wchar_t* name;
    uint32_t cluster;
    uint64_t size;
};

std::vector<uint8_t> sets(std::initializer_list<entry_set> list)
{
    std::vector<uint8_t> out;
    for (const auto& e : list) {
        auto s = exfat_set(e.name, e.size, e.cluster, true);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::map<std::wstring, std::vector<uint64_t>> placements()
{
    std::map<std::wstring, std::vector<uint64_t>> out;
    for (const auto& r : g_found)
        out[r.name].push_back(r.extents[0].offset);
    return out;
}

}  // namespace

// 32 KiB clusters. Under 8 KiB clusters X (cluster 42) lands exactly on Y
// (cluster 12), a picture of the same size, before X's own picture is carved:
// the other entries agree on 32 KiB, so X waits for its own.
TEST(ExfatDeep, VolumeLayoutOutvotesACoincidence)
{
    reset();
    const uint64_t cs = 32768;
    partion_record p = partition(0x100000);
    exfat_deep_scan scan(&p, collect);
    add_carved_file_start(L".jpg", at(10, cs), 40000);
    add_carved_file_start(L".jpg", at(20, cs), 50000);
    add_carved_file_start(L".jpg", at(12, cs), 30000);
    ASSERT_EQ(at(42, 8192), at(12, cs));
    feed(scan, sets({{L"X.jpg", 42, 30000}, {L"A.jpg", 10, 40000}, {L"B.jpg", 20, 50000}, {L"Y.jpg", 12, 30000}}),
         0x400000);
    auto placed = placements();
    EXPECT_EQ(placed[L"A.jpg"], std::vector<uint64_t>{at(10, cs)});
    EXPECT_EQ(placed[L"Y.jpg"], std::vector<uint64_t>{at(12, cs)});
    EXPECT_EQ(placed.count(L"X.jpg"), 0u);
    add_carved_file_start(L".jpg", at(42, cs), 30000);
    feed(scan, {}, 0x400000);
    placed = placements();
    EXPECT_EQ(placed[L"X.jpg"], std::vector<uint64_t>{at(42, cs)});
    EXPECT_EQ(g_found.size(), 4u);
}

// Entries of an earlier format of the card agree on another layout (4 KiB
// clusters). They are placed by it once the pass has gone past the place where
// the card's own layout puts them and no file turned up there.
TEST(ExfatDeep, SecondSharedLayoutOnceTheVolumeLayoutIsRuledOut)
{
    reset();
    const uint64_t cs = 32768;
    partion_record p = partition(0x100000);
    exfat_deep_scan scan(&p, collect);
    add_carved_file_start(L".jpg", at(10, cs), 40000);
    add_carved_file_start(L".jpg", at(20, cs), 50000);
    add_carved_file_start(L".jpg", at(12, cs), 30000);
    add_carved_file_start(L".jpg", at(50, 4096), 10000);
    add_carved_file_start(L".jpg", at(60, 4096), 12000);
    feed(scan, sets({{L"A.jpg", 10, 40000}, {L"B.jpg", 20, 50000}, {L"Y.jpg", 12, 30000}, {L"P.jpg", 50, 10000},
                     {L"Q.jpg", 60, 12000}}),
         0x400000);
    EXPECT_EQ(g_found.size(), 3u) << "P and Q may still be carved at 32 KiB places (below 4 MiB)";
    add_carved_file_start(L".png", 1);   // something new, so that a run happens
    feed(scan, {}, 0x400000);
    auto placed = placements();
    EXPECT_EQ(placed[L"P.jpg"], std::vector<uint64_t>{at(50, 4096)});
    EXPECT_EQ(placed[L"Q.jpg"], std::vector<uint64_t>{at(60, 4096)});
    EXPECT_EQ(g_found.size(), 5u);
}

// The previous test with P and Q at the partition's end: under the card's own
// layout their files could lie there until the last sector, so only the run
// at the end of the pass names them.
TEST(ExfatDeep, TheEndOfThePassNamesWhatWaitedForIt)
{
    reset();
    const uint64_t cs = 32768, sectors = 0x100000;
    partion_record p = partition(sectors);
    exfat_deep_scan scan(&p, collect);
    add_carved_file_start(L".jpg", at(10, cs), 40000);
    add_carved_file_start(L".jpg", at(20, cs), 50000);
    add_carved_file_start(L".jpg", at(12, cs), 30000);
    add_carved_file_start(L".jpg", at(16321, 4096), 10000);
    add_carved_file_start(L".jpg", at(16318, 4096), 8000);
    ASSERT_LE(at(16321, cs) + 10000, sectors * 512);
    feed(scan, sets({{L"A.jpg", 10, 40000}, {L"B.jpg", 20, 50000}, {L"Y.jpg", 12, 30000}, {L"P.jpg", 16321, 10000},
                     {L"Q.jpg", 16318, 8000}}),
         sectors * 512);
    EXPECT_EQ(g_found.size(), 3u);
    scan.finish();
    auto placed = placements();
    EXPECT_EQ(placed[L"P.jpg"], std::vector<uint64_t>{at(16321, 4096)});
    EXPECT_EQ(placed[L"Q.jpg"], std::vector<uint64_t>{at(16318, 4096)});
    EXPECT_EQ(g_found.size(), 5u);
}

// Two entries land under 4 KiB clusters (guessed before 32 KiB), each on a
// picture whose carve did not find its end; two under 32 KiB, on carves of
// their own size. The evidence, not the order of the guesses, picks the card's
// layout; without it nothing is named until another entry agrees, and no
// entry is named on a carve of unknown end.
TEST(ExfatDeep, ATieGoesToTheEvidenceNotToTheFirstGuess)
{
    const uint64_t cs = 32768;
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "carves of the entries' own size" : "carves of unknown size");
        reset();
        partion_record p = partition(0x100000);
        exfat_deep_scan scan(&p, collect);
        add_carved_file_start(L".jpg", at(100, 4096));
        add_carved_file_start(L".jpg", at(200, 4096));
        add_carved_file_start(L".jpg", at(10, cs), exact ? 40000 : 0);
        add_carved_file_start(L".jpg", at(20, cs), exact ? 50000 : 0);
        feed(scan, sets({{L"X1.jpg", 100, 1000}, {L"X2.jpg", 200, 2000}, {L"Y1.jpg", 10, 40000}, {L"Y2.jpg", 20, 50000}}),
             0x400000);
        EXPECT_EQ(g_found.size(), exact ? 2u : 0u);
        add_carved_file_start(L".jpg", at(100, cs), 1000);
        add_carved_file_start(L".jpg", at(200, cs), 2000);
        feed(scan, {}, 0x400000);
        scan.finish();
        auto placed = placements();
        EXPECT_EQ(placed[L"X1.jpg"], std::vector<uint64_t>{at(100, cs)});
        EXPECT_EQ(placed[L"X2.jpg"], std::vector<uint64_t>{at(200, cs)});
        // A carve whose end is unknown could be any entry's file: it names none.
        EXPECT_EQ(placed[L"Y1.jpg"], exact ? std::vector<uint64_t>{at(10, cs)} : std::vector<uint64_t>{});
        EXPECT_EQ(placed[L"Y2.jpg"], exact ? std::vector<uint64_t>{at(20, cs)} : std::vector<uint64_t>{});
        EXPECT_EQ(g_found.size(), exact ? 4u : 2u);
    }
}

// Three named entries make 32 KiB the card's layout. Three entries of an
// earlier format then imply a data start of their own; the named entries still
// count, so a later entry under 32 KiB is named, with the group or without it.
TEST(ExfatDeep, NamedEntriesKeepCountingWhenALayoutIsFound)
{
    const uint64_t cs = 32768, earlier = HEAP + (6ull << 20);
    auto earlier_at = [&](uint32_t cluster) { return earlier + uint64_t(cluster - 2) * cs; };
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "with the group" : "without it");
        reset();
        partion_record p = partition(0x100000);
        exfat_deep_scan scan(&p, collect);
        add_carved_file_start(L".jpg", at(100, cs), 11000);
        add_carved_file_start(L".jpg", at(130, cs), 12000);
        add_carved_file_start(L".jpg", at(170, cs), 13000);
        feed(scan, sets({{L"A.jpg", 100, 11000}, {L"B.jpg", 130, 12000}, {L"D.jpg", 170, 13000}}), 0x400000);
        ASSERT_EQ(g_found.size(), 3u);
        std::vector<uint8_t> old_sets;
        if (group) {
            add_carved_file_start(L".jpg", earlier_at(5), 21000);
            add_carved_file_start(L".jpg", earlier_at(9), 22000);
            add_carved_file_start(L".jpg", earlier_at(14), 23000);
            old_sets = sets({{L"G1.jpg", 5, 21000}, {L"G2.jpg", 9, 22000}, {L"G3.jpg", 14, 23000}});
        }
        feed(scan, old_sets, 0x400000);
        add_carved_file_start(L".jpg", at(220, cs), 14000);
        feed(scan, sets({{L"C.jpg", 220, 14000}}), 0x400000);
        EXPECT_EQ(placements()[L"C.jpg"], std::vector<uint64_t>{at(220, cs)});
    }
}

// Memory running out inside the vote (here after its second landing) drops
// the entries it holds; the scan goes on and names the entries found after.
TEST(ExfatDeep, OutOfMemoryInTheVoteKeepsTheScan)
{
    const uint64_t cs = 32768;
    reset();
    partion_record p = partition(0x100000);
    exfat_deep_scan scan(&p, collect);
    add_carved_file_start(L".jpg", at(100, cs), 11000);
    add_carved_file_start(L".jpg", at(130, cs), 12000);
    add_carved_file_start(L".jpg", at(170, cs), 13000);
    set_vote_landing_limit(2);
    feed(scan, sets({{L"A.jpg", 100, 11000}, {L"B.jpg", 130, 12000}, {L"D.jpg", 170, 13000}}), 0x400000);
    set_vote_landing_limit(0);
    EXPECT_TRUE(g_found.empty());
    add_carved_file_start(L".jpg", at(220, cs), 14000);
    add_carved_file_start(L".jpg", at(260, cs), 15000);
    feed(scan, sets({{L"E.jpg", 220, 14000}, {L"F.jpg", 260, 15000}}), 0x400000);
    scan.finish();
    auto placed = placements();
    EXPECT_EQ(placed[L"E.jpg"], std::vector<uint64_t>{at(220, cs)});
    EXPECT_EQ(placed[L"F.jpg"], std::vector<uint64_t>{at(260, cs)});
    EXPECT_TRUE(placed[L"A.jpg"].empty());
}

// A carve that found its file's end names only an entry of that size; one
// whose end is not known names none, as it would fit any entry.
TEST(ExfatDeep, ExactCarveSizeMustMatch)
{
    struct Case { uint64_t carved_size; bool placed; } cases[] = {{0, false}, {5000, true}, {4999, false}, {5001, false}};
    for (const auto& c : cases) {
        reset();
        partion_record p = partition(0x100000);
        exfat_deep_scan scan(&p, collect);
        add_carved_file_start(L".jpg", at(10, 32768), c.carved_size);
        feed(scan, sets({{L"lone.jpg", 10, 5000}}), 0x400000);
        scan.finish();
        EXPECT_EQ(g_found.size(), c.placed ? 1u : 0u) << c.carved_size;
    }
}

// A folder grows into the next free cluster, after the files written since,
// so a set that crosses from one of its clusters into the next is cut where
// the first ends: the file entry (and what else fits) ends one cluster, the
// rest begins another one further on, or earlier where a freed cluster was
// reused. Both parts stand; joined, the set names its file. Sectors are fed
// as the deep pass's survey would mark them, so a part alone in its sector
// comes in without a file entry to start a set.
TEST(ExfatDeep, SetCutWhereAFolderClusterEndsIsJoined)
{
    const uint64_t cs = 32768;
    struct Case {
        const wchar_t* name;
        uint32_t head;      // entries of the set in the first part
        bool tail_first;    // the rest lies before the part with the file entry
        bool tail_alone;    // nothing follows the rest in its folder cluster
        bool deleted;
        bool same_set;      // false: the rest is another set's, with the other sum
    } cases[] = {
        {L"IMG_0342.JPG", 1, false, false, false, true},
        {L"IMG_0342.JPG", 2, false, false, true, true},
        {L"IMG_0342.JPG", 1, false, true, false, true},
        {L"A longer picture name.jpg", 3, false, false, true, true},
        {L"IMG_0342.JPG", 1, true, false, true, true},
        {L"IMG_0342.JPG", 2, true, true, false, true},
        {L"IMG_0342.JPG", 1, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << (c.tail_first ? ", rest first" : "")
                                        << (c.tail_alone ? ", rest alone" : "") << (c.same_set ? "" : ", other set"));
        reset();
        partion_record p = partition(0x100000);
        exfat_deep_scan scan(&p, collect);
        const uint32_t head_cluster = c.tail_first ? 30 : 10, tail_cluster = c.tail_first ? 10 : 21;
        const uint32_t file_cluster = tail_cluster + 1;
        std::vector<uint8_t> content(at(40, cs), 0x11);   // the files' bytes
        auto set = exfat_set(c.name, 80640, file_cluster, c.deleted);
        auto rest = c.same_set ? set : exfat_set(L"IMG_0343.JPG", 80640, file_cluster, c.deleted);
        // The cut set ends its cluster behind three whole sets.
        auto before = sets({{L"IMG_0339.JPG", 300, 5000}, {L"IMG_0340.JPG", 301, 6000}, {L"IMG_0341.JPG", 302, 7000}});
        const uint64_t head_at = at(head_cluster + 1, cs) - 32 * c.head;
        std::fill(content.begin() + at(head_cluster, cs), content.begin() + at(head_cluster + 1, cs), 0);
        std::copy(before.begin(), before.end(), content.begin() + (head_at - before.size()));
        std::copy(set.begin(), set.begin() + 32 * c.head, content.begin() + head_at);
        std::fill(content.begin() + at(tail_cluster, cs), content.begin() + at(tail_cluster + 1, cs), 0);
        std::copy(rest.begin() + 32 * c.head, rest.end(), content.begin() + at(tail_cluster, cs));
        if (!c.tail_alone) {
            auto after = sets({{L"IMG_0344.JPG", 303, 8000}});
            std::copy(after.begin(), after.end(), content.begin() + at(tail_cluster, cs) + (rest.size() - 32 * c.head));
        }
        add_carved_file_start(L".jpg", at(file_cluster, cs), 80640);
        std::vector<uint8_t> sector(512);
        for (uint64_t pos = 0; pos < 0x400000; pos += 512) {
            std::fill(sector.begin(), sector.end(), 0);
            if (pos < content.size())
                memcpy(sector.data(), content.data() + pos, 512);
            scan.do_scan(sector.data(), 512, exfat_may_hold_entries_exact(sector.data(), 512));
        }
        scan.finish();
        const auto placed = placements();
        if (c.same_set) {
            EXPECT_EQ(placed.count(c.name), 1u);
            if (placed.count(c.name))
                EXPECT_EQ(placed.at(c.name), std::vector<uint64_t>{at(file_cluster, cs)});
        } else {
            EXPECT_EQ(placed.count(c.name), 0u);
            EXPECT_EQ(placed.count(L"IMG_0343.JPG"), 0u);
        }
    }
}

TEST(ExfatDeep, FindEntrySetsLeftover)
{
    auto set = exfat_set(L"a.jpg", 10, 5, false);
    std::vector<uint8_t> block(128, 0);
    block.insert(block.end(), set.begin(), set.begin() + 64);   // cut after two entries
    exfat_node_list out;
    EXPECT_EQ(find_exfat_entry_sets(block.data(), uint32_t(block.size()), &out), 64u);
    EXPECT_TRUE(out.empty());
    auto bad = set;
    bad[70] ^= 1;   // wrong checksum: stepped over, the good set behind it is found
    bad.insert(bad.end(), set.begin(), set.end());
    out.clear();
    EXPECT_EQ(find_exfat_entry_sets(bad.data(), uint32_t(bad.size()), &out), 0u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->name, L"a.jpg");
}

namespace {

// The placement rule written out directly: every candidate against every
// carved start, for every guessed layout, with the evidence for each layout
// counted from scratch.
struct naive_fat_placer {
    uint64_t n;
    struct layout_guess {
        uint32_t spc;
        uint64_t ds;
        bool fat16;
    };
    struct hit {
        size_t layout;
        uint64_t start;
        uint32_t q;
        bool exact;
    };
    std::vector<layout_guess> layouts;
    std::map<size_t, uint32_t> support, exact_support;
    std::map<std::pair<size_t, size_t>, uint32_t> both;   // entries landing under two layouts
    std::map<std::wstring, std::set<size_t>> counted, counted_exact;
    std::set<std::wstring> placed;
    std::set<uint64_t> claimed;
    std::map<std::pair<uint64_t, size_t>, std::set<std::vector<uint8_t>>> landed;   // (start, layout) -> entries

    // Entries alike in size and cluster describe one file.
    static std::vector<uint8_t> signature(const std::vector<uint8_t>& e)
    {
        return {e[0x14], e[0x15], e[0x1A], e[0x1B], e[0x1C], e[0x1D], e[0x1E], e[0x1F]};
    }

    explicit naive_fat_placer(uint64_t sectors) : n(sectors)
    {
        for (uint32_t spc = 1; spc <= 128; spc *= 2) {
            const uint64_t ds0 = fat32_first_ds(n, spc);
            for (uint64_t ds = ds0; ds0 && ds < ds0 + 4 * 2048 && ds < n; ds += 2048)
                layouts.push_back({spc, ds, false});
        }
        for (uint32_t spc = 1; spc <= 128 && n < 0x800000; spc *= 2) {
            uint64_t ds = 40;
            for (; ds < n; ds += 8)
                if (2 * ((2 * ((n - ds) / spc) + 4 + 511) / 512 + 16) <= ds)
                    break;
            if (ds < n)
                layouts.push_back({spc, ds, true});
        }
    }

    // Every place where a layout may put the entry: (layout, first start, last start, period).
    struct place_rule {
        size_t layout;
        int64_t first, last, period;
    };
    std::vector<place_rule> rules(const std::vector<uint8_t>& e) const
    {
        std::vector<place_rule> out;
        const int64_t end = int64_t(n) * 512;
        const int64_t size = int64_t(uint32_t(e[0x1C]) | (uint32_t(e[0x1D]) << 8) | (uint32_t(e[0x1E]) << 16));
        const int64_t lo = uint16_t(e[0x1A] | (e[0x1B] << 8)), hi = uint16_t(e[0x14] | (e[0x15] << 8));
        uint32_t skip_spc = 0;
        for (size_t i = 0; i < layouts.size(); ++i) {
            const auto& l = layouts[i];
            const int64_t cs = 512 * l.spc, d = int64_t(l.ds) * 512;
            if (l.fat16) {
                const int64_t o = d + (lo - 2) * cs;
                if (o >= 0 && o + size <= end)
                    out.push_back({i, o, o, 0});
            } else if (hi == 0) {
                const int64_t o = d + (lo - 2) * cs;
                if (o >= 0 && o + size <= end)
                    out.push_back({i, o, std::min(end - size, o + 0xFFFF * cs * 0x10000), cs * 0x10000});
            } else if (l.spc != skip_spc) {
                const int64_t o = d + (((hi << 16) | lo) - 2) * cs;
                if (o > end || o + size > end)
                    skip_spc = l.spc;   // later tries of this cluster size lie further out
                else
                    out.push_back({i, o, o, 0});
            }
        }
        return out;
    }

    static uint64_t size_of(const std::vector<uint8_t>& e)
    {
        return uint32_t(e[0x1C]) | (uint32_t(e[0x1D]) << 8) | (uint32_t(e[0x1E]) << 16);
    }

    // Evidence for a layout: support, then exact sizes, then FAT32 before FAT16.
    std::tuple<uint32_t, uint32_t, bool> evidence(size_t l) { return {support[l], exact_support[l], !layouts[l].fat16}; }

    void run(const std::vector<std::pair<std::wstring, std::vector<uint8_t>>>& cands,
             const std::map<uint64_t, uint64_t>& starts, uint64_t position, bool final,
             std::set<std::pair<std::wstring, uint64_t>>* out)
    {
        std::map<std::wstring, std::vector<hit>> hits;
        for (const auto& [name, e] : cands) {
            if (placed.count(name))
                continue;
            const uint64_t size = size_of(e);
            for (const auto& r : rules(e))
                for (const auto& [s, exact] : starts) {
                    const int64_t at = int64_t(s);
                    if (at < r.first || at > r.last || (r.period ? (at - r.first) % r.period : at - r.first) != 0)
                        continue;
                    if (exact != size)   // a carve of unknown end or of another size tells nothing
                        continue;
                    hits[name].push_back({r.layout, s, r.period ? uint32_t((at - r.first) / r.period) : 0, true});
                    landed[{s, r.layout}].insert(signature(e));
                    if (!counted[name].count(r.layout)) {
                        for (size_t other : counted[name]) {
                            ++both[{other, r.layout}];
                            ++both[{r.layout, other}];
                        }
                        counted[name].insert(r.layout);
                        ++support[r.layout];
                    }
                    if (exact && counted_exact[name].insert(r.layout).second)
                        ++exact_support[r.layout];
                }
        }
        // The volume layout: the unique best by evidence, shared by two entries
        // (one at the end of the pass); a tie at the top names nothing.
        size_t volume = SIZE_MAX;
        bool tie = false;
        for (const auto& [l, c] : support) {
            if (c < (final ? 1u : 2u))
                continue;
            if (volume == SIZE_MAX || evidence(l) > evidence(volume)) {
                volume = l;
                tie = false;
            } else if (evidence(l) == evidence(volume)) {
                tie = true;
            }
        }
        if (tie)
            volume = SIZE_MAX;
        // Layouts that name whatever the others say: the volume's, and one
        // that three entries show on carves of their own size.
        auto names = [&](size_t l) { return l == volume || exact_support[l] >= 3; };
        for (const auto& [name, e] : cands) {
            if (placed.count(name))
                continue;
            std::vector<hit> open;
            for (const auto& h : hits[name])
                if (!claimed.count(h.start))
                    open.push_back(h);
            // Or another layout that entries the volume's does not explain
            // share, once the volume's layout can no longer take the entry.
            bool later = false;
            for (const auto& r : rules(e))
                if (r.layout == volume) {
                    const int64_t latest = r.period ? r.first + (r.last - r.first) / r.period * r.period : r.first;
                    later |= uint64_t(latest) + size_of(e) + 0x400000 > position;
                }
            auto apart = [&](size_t l) { return support[l] - both[{l, volume}]; };
            auto may_name = [&](size_t l) {
                return names(l) || (volume != SIZE_MAX && apart(l) >= 2 && (final || !later));
            };
            // The volume's layout first, then the one with more entries on carves of their size.
            auto rank = [&](const hit& h) {
                return std::make_tuple(h.layout == volume, exact_support[h.layout], support[h.layout]);
            };
            const hit* best = nullptr;
            bool tied = false;
            for (const auto& h : open) {
                if (!may_name(h.layout))
                    continue;
                if (!best || rank(h) > rank(*best)) {
                    best = &h;
                    tied = false;
                } else if (rank(h) == rank(*best) && h.start != best->start) {
                    tied = true;
                }
            }
            if (!best || tied)
                continue;
            // Another entry on the same start under a layout that names.
            bool contested = false;
            for (const auto& [at, signatures] : landed)
                if (at.first == best->start && (at.second == best->layout || names(at.second)))
                    contested |= signatures.size() > 1 || !signatures.count(signature(e));
            // Another file's carved start inside the bytes, on a cluster
            // boundary of the layout or of the volume's.
            auto boundary = [&](size_t l, uint64_t at) {
                const uint64_t d = layouts[l].ds * 512, cs = 512ull * layouts[l].spc;
                return at >= d && (at - d) % cs == 0;
            };
            for (auto it = starts.upper_bound(best->start); it != starts.end() && it->first < best->start + size_of(e);
                 ++it)
                contested |= boundary(best->layout, it->first) || (volume != SIZE_MAX && boundary(volume, it->first));
            if (contested)
                continue;
            out->insert({name, best->start});
            claimed.insert(best->start);
            placed.insert(name);
        }
    }
};

}  // namespace

TEST(FatDeep, IndexedPlacementEqualsTheDirectRule)
{
    reset();
    const uint64_t n = 0x100000;
    std::mt19937 rng(7);
    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> cands;
    std::vector<uint8_t> content;
    for (int i = 0; i < 300; ++i) {
        char name[12];
        snprintf(name, sizeof name, "C%06d JPG", i);
        const uint32_t cluster = (i % 5 == 0) ? (1u << 16) | (rng() % 0xFFFF) : 2 + rng() % 0xFFF0;
        auto e = short_entry(name, cluster % (n + 2), 1000 + rng() % 50000);
        wchar_t wname[16];
        swprintf(wname, 16, L"C%06d.JPG", i);
        cands.push_back({wname, e});
        content.insert(content.end(), e.begin(), e.end());
    }
    // Starts that some layouts reach, and noise, carved in three batches; some
    // carves know their size (the candidate's, or another).
    std::vector<std::pair<uint64_t, uint64_t>> all;
    for (int i = 0; i < 900; ++i) {
        const auto& e = cands[rng() % cands.size()].second;
        const uint32_t spc = (i % 2) ? 8 : 1u << (rng() % 8);   // one layout more often than the others
        const uint64_t ds = fat32_first_ds(n, spc) + 2048 * ((i % 2) ? 0 : rng() % 4);
        const uint64_t lo = uint16_t(e[0x1A] | (e[0x1B] << 8));
        uint64_t s = ds * 512 + (lo - 2) * 512 * spc;
        uint64_t exact = 0;
        if (i % 3 == 0)
            s = uint64_t(rng()) * 512 % (n * 512);
        else if (i % 4 == 1)
            exact = uint32_t(e[0x1C]) | (uint32_t(e[0x1D]) << 8) | (uint32_t(e[0x1E]) << 16);
        else if (i % 4 == 2)
            exact = 777;
        all.push_back({s, exact});
    }
    partion_record p = partition(n);
    fat_deep_scan scan(&p, collect);
    naive_fat_placer naive(n);
    std::set<std::pair<std::wstring, uint64_t>> expected, got;
    std::map<uint64_t, uint64_t> so_far;
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = batch * 300; i < (batch + 1) * 300; ++i) {
            add_carved_file_start(L".jpg", all[i].first, all[i].second);
            so_far[all[i].first] = all[i].second;
        }
        feed(scan, batch == 0 ? content : std::vector<uint8_t>{}, 0x400000);
        naive.run(cands, so_far, uint64_t(batch + 1) * 0x400000, false, &expected);
    }
    scan.finish();
    naive.run(cands, so_far, 3 * 0x400000, true, &expected);
    std::set<std::wstring> names;
    for (const auto& r : g_found) {
        got.insert({r.name, r.extents[0].offset});
        EXPECT_TRUE(names.insert(r.name).second) << "placed twice: " << testing::PrintToString(r.name);
    }
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(got, expected);
}

namespace {

// The survey's four questions of a run of bytes, asked through the fast
// tests (which rule out whole 512-byte blocks on a few bytes of each entry)
// and entry by entry; they must agree.
struct entry_answers {
    bool fat_hold, fat_leave, exfat_hold, exfat_sets;
    bool operator==(const entry_answers&) const = default;
};

constexpr uint32_t LIMIT = 0x100000 + 3;   // a 512 MiB partition of 512-byte sectors

entry_answers fast_answers(const exfat_deep_scan& exfat, const uint8_t* p, uint32_t length, uint32_t after)
{
    return {fdt_bytes_may_hold_entries(p, length, LIMIT, 512), fdt_bytes_may_leave_entries(p, length, LIMIT, 512),
            exfat.may_hold_entries(p, length), exfat.may_begin_sets(p, length, after)};
}

entry_answers exact_answers(const uint8_t* p, uint32_t length, uint32_t after)
{
    return {fdt_bytes_may_hold_entries_exact(p, length, LIMIT, 512),
            fdt_bytes_may_leave_entries_exact(p, length, LIMIT, 512), exfat_may_hold_entries_exact(p, length),
            exfat_may_begin_sets_exact(p, length, after)};
}

std::ostream& operator<<(std::ostream& os, const entry_answers& a)
{
    return os << "FAT hold " << a.fat_hold << " leave " << a.fat_leave << ", exFAT hold " << a.exfat_hold
              << " sets " << a.exfat_sets;
}

}  // namespace

// Each kind of entry the detectors take (a deleted short entry, one that
// counts only after long-name parts, a part, a part followed by its entry,
// exFAT sets in use and deleted, one cut by the end of what is readable, the
// rest of one cut before the run) is put at every entry of runs of 512, 1024,
// 4096 and 608 bytes over zeros and over noise, with every value of each byte
// the fast tests look at (0, 0x0B, 0x0C) and of the bytes the exact tests look
// at next (0x0D, the cluster's high word); every answer must be the exact one.
TEST(SurveyEntryTests, FastTestsAgreeWithTheExactOnes)
{
    partion_record p = partition(LIMIT - 3);
    exfat_deep_scan exfat(&p, nullptr);
    std::vector<uint8_t> deleted = short_entry("\xE5HOTO   JPG", 100, 5000);
    std::vector<uint8_t> after_parts = short_entry("photo   jpg", 100, 5000);   // lower case: only with parts
    after_parts[0x0C] = 0;
    std::vector<uint8_t> part = long_part(0x41, L"Holiday.jpg", short_name_checksum(after_parts.data()));
    std::vector<uint8_t> named = part;
    named.insert(named.end(), after_parts.begin(), after_parts.end());
    std::vector<uint8_t> set = exfat_set(L"holiday.jpg", 5000, 100, false);
    std::vector<uint8_t> deleted_set = exfat_set(L"holiday.jpg", 5000, 100, true);
    std::vector<uint8_t> rest(set.begin() + 32, set.end());   // a set's stream and name without its file entry
    const std::vector<uint8_t>* plants[] = {&deleted, &after_parts, &part, &named, &set, &deleted_set, &rest};
    // the bytes of the planted run's first entry to vary, and the entry they lie in
    const uint32_t varied[] = {0x00, 0x0B, 0x0C, 0x0D, 0x14, 0x15, 32 + 0x00, 32 + 0x0B, 32 + 0x0C};

    // every value of the bytes the fast tests look at; a few of the others
    const std::vector<uint32_t> every = [] {
        std::vector<uint32_t> v(256);
        for (uint32_t i = 0; i < 256; ++i)
            v[i] = i;
        return v;
    }();
    const std::vector<uint32_t> some = {0, 1, 0x0F, 0x10, 0x80, 199, 200, 255};

    std::mt19937 rng(11);
    size_t compared = 0, held = 0;
    uint32_t seen = 0;   // bit per answer: some case said true for it
    for (uint32_t length : {512u, 1024u, 4096u, 608u}) {
        for (bool noisy : {false, true}) {
            std::vector<uint8_t> base(length + 512, 0);
            if (noisy)
                for (auto& b : base)
                    b = uint8_t(rng());
            for (size_t kind = 0; kind < std::size(plants); ++kind) {
                const std::vector<uint8_t>* plant = plants[kind];
                const bool exfat_plant = kind >= 4;
                for (uint32_t at = 0; at + 32 <= length; at += 32) {
                    // every entry of the first block; those at the edges of the others
                    const uint32_t in_block = at % ENTRY_BLOCK;
                    if (at >= ENTRY_BLOCK && in_block >= 64 && in_block < ENTRY_BLOCK - 64 && at + 64 < length)
                        continue;
                    std::vector<uint8_t> run = base;
                    const uint32_t n = std::min<uint32_t>(uint32_t(plant->size()), length + 512 - at);
                    memcpy(run.data() + at, plant->data(), n);
                    for (uint32_t byte : varied) {
                        if (byte >= plant->size() || at + byte >= length)
                            continue;
                        const bool looked_at_first = byte % 32 == 0 || byte % 32 == 0x0B || byte % 32 == 0x0C;
                        for (uint32_t value : looked_at_first ? every : some) {
                            run[at + byte] = uint8_t(value);
                            // a set cut by the end of the readable bytes, and one whole
                            for (uint32_t after : {0u, 512u}) {
                                if (after != 0 && !exfat_plant)
                                    continue;
                                const entry_answers fast = fast_answers(exfat, run.data(), length, after);
                                ASSERT_EQ(fast, exact_answers(run.data(), length, after))
                                    << "length " << length << (noisy ? " noise" : " zeros") << ", plant "
                                    << kind << " at " << at << ", byte " << byte << " = " << value
                                    << ", readable after " << after;
                                seen |= fast.fat_hold | fast.fat_leave << 1 | fast.exfat_hold << 2 |
                                        fast.exfat_sets << 3;
                                held += fast.fat_hold;
                                ++compared;
                            }
                        }
                        run[at + byte] = (*plant)[byte];
                    }
                }
            }
        }
    }
    EXPECT_EQ(seen, 15u);   // every answer was true somewhere: the cases reach the exact tests
    EXPECT_GT(held, compared / 20);
}
