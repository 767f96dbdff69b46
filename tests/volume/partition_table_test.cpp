/*
 * Unit tests of the partition table parsers. They run against crafted_disk, an in-memory map of
 * sectors behind a sector_reader callback, so each layout is built byte by byte with put, mbr,
 * gpt_header and gpt_slot. The tests cover MBR classification, the sector range set's merging and
 * subtraction, extent checks against a disk limit, GPT header and entry parsing with its size
 * limits, and the extended-partition chain walk, including links past sector 2^32, loops and long
 * chains. The sectors_read counter lets a test bound how much a parser reads before it gives up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "volume/partition_table.h"

namespace {

using sector = std::vector<uint8_t>;

// Stores v little-endian in `bytes` bytes starting at `at`.
void put(sector& s, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + i] = uint8_t(v >> (8 * i));
}

// Writes one 16-byte MBR slot at 446 + 16 × slot: boot flag at +0, type at +4, start at +8 and
// count at +12.
void mbr_slot(sector& s, int slot, uint8_t boot, uint8_t type, uint32_t start, uint32_t count)
{
    const size_t at = 446 + 16 * slot;
    s[at] = boot;
    s[at + 4] = type;
    put(s, at + 8, start, 4);
    put(s, at + 12, count, 4);
}

// The signature is optional, so the same builder makes EBR sectors, which the tests leave
// unsigned, and the unsigned-MBR case.
sector mbr(std::initializer_list<std::tuple<int, uint8_t, uint8_t, uint32_t, uint32_t>> slots, bool signature = true)
{
    sector s(512, 0);
    for (auto [slot, boot, type, start, count] : slots)
        mbr_slot(s, slot, boot, type, start, count);
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

// A disk of crafted sectors; sectors not given read as zeros, reads beyond
// `size` fail. Counts the sectors asked for.
struct crafted_disk {
    // Sparse contents keyed by sector index. size is the disk length in sectors, and sectors_read
    // totals every sector asked for.
    std::map<uint64_t, sector> sectors;
    uint64_t size = 1 << 20;
    uint64_t sectors_read = 0;

    sector_reader reader()
    {
        // Captures this, so the crafted_disk must outlive each reader it hands out. Every sector
        // is copied as 512 bytes.
        return [this](uint64_t at, uint32_t count, uint8_t* out) {
            // Counted before the bounds check, so refused reads count toward the limits the tests
            // assert.
            sectors_read += count;
            // at >= size is tested first, so size - at cannot underflow. Comparing count against
            // it avoids the overflow that at + count could hit.
            if (at >= size || count > size - at)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                auto it = sectors.find(at + i);
                if (it == sectors.end())
                    memset(out + 512 * i, 0, 512);
                else
                    memcpy(out + 512 * i, it->second.data(), 512);
            }
            return true;
        };
    }
};

// Fills the GPT header fields at their standard offsets: signature at 0, header size at 12,
// alternate header at 32, first and last usable sectors at 40 and 48, entry array sector at 72,
// and entry count and size at 80 and 84. The CRC fields stay zero.
sector gpt_header(uint32_t header_size, uint64_t alternate, uint64_t first_usable, uint64_t last_usable,
                  uint64_t entries_start, uint32_t entry_count, uint32_t entry_size)
{
    sector s(512, 0);
    memcpy(s.data(), "EFI PART", 8);
    put(s, 12, header_size, 4);
    put(s, 32, alternate, 8);
    put(s, 40, first_usable, 8);
    put(s, 48, last_usable, 8);
    put(s, 72, entries_start, 8);
    put(s, 80, entry_count, 4);
    put(s, 84, entry_size, 4);
    return s;
}

// Fills the 16 type bytes with one byte value and writes the first and last sector, both
// inclusive, at +32 and +40 of the 128-byte slot.
void gpt_slot(sector& s, int slot, uint8_t type_byte, uint64_t start, uint64_t end)
{
    const size_t at = 128 * slot;
    memset(s.data() + at, type_byte, 16);
    put(s, at + 32, start, 8);
    put(s, at + 40, end, 8);
}

} // namespace

TEST(PartitionTableKind, Classification)
{
    struct Case { const char* what; sector s; int kind; } cases[] = {
        {"no signature", mbr({{0, 0, 7, 2048, 100}}, false), TABLE_UNUSABLE},
        {"protective entry alone", mbr({{0, 0, 0xEE, 1, 0xFFFFFFFF}}), TABLE_GPT},
        {"0xEE beside another entry", mbr({{0, 0, 0xEE, 1, 100}, {1, 0, 7, 2048, 100}}), TABLE_MBR},
        {"LDM", mbr({{0, 0, 0x42, 63, 100}}), TABLE_MBR_DYNAMIC},
        {"boot flag 0x01", mbr({{0, 1, 7, 2048, 100}}), TABLE_UNUSABLE},
        {"active primary", mbr({{0, 0x80, 7, 2048, 100}}), TABLE_MBR},
        {"0x0F in slot 2 stops before a bad flag in slot 3",
         mbr({{0, 0, 7, 2048, 100}, {1, 0, 0x0F, 4096, 100}, {2, 0x33, 7, 9000, 1}}), TABLE_EXTENDED},
        {"empty table", mbr({}), TABLE_MBR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_partion_table_type(c.s.data()), c.kind) << c.what;
}

TEST(SectorRangeSet, MergeAndSubtract)
{
    sector_range_set set;
    // Trace: 10–14 and 15–19 merge into 10–19, and 30–34 stays separate. Then 18–31 bridges both
    // into 10–34, which is {10, 25}.
    set.insert({10, 5});
    set.insert({15, 5});  // touching merges
    set.insert({40, 0});  // count 0 changes nothing
    set.insert({30, 5});
    EXPECT_EQ(set.ranges(), (std::vector<extent>{{10, 10}, {30, 5}}));
    set.insert({18, 14});  // bridges both
    EXPECT_EQ(set.ranges(), (std::vector<extent>{{10, 25}}));
    set.subtract({15, 5});  // a middle cut splits
    EXPECT_EQ(set.ranges(), (std::vector<extent>{{10, 5}, {20, 15}}));
    sector_range_set other;
    other.insert({0, 12});
    other.insert({30, 100});
    // Removing 0–11 and 30–129 from 10–14 and 20–34 leaves 12–14 and 20–29.
    set.subtract(other);
    EXPECT_EQ(set.ranges(), (std::vector<extent>{{12, 3}, {20, 10}}));
}

TEST(PartitionExtents, CheckTable)
{
    const uint64_t unknown = unknown_disk_size_limit;
    // The limit is a sector count, so the last sector must lie below it. {2048, 1000} ends at
    // 3047, inside a limit of 3048. A count of 1001 ends at 3048, one sector past.
    struct Case { const char* what; std::vector<extent> e; uint64_t limit; bool ok; } cases[] = {
        {"ends exactly at the limit", {{2048, 1000 - 2048 + 2048}}, 3048, true},
        {"one past the limit", {{2048, 1001}}, 3048, false},
        {"count 0", {{2048, 0}}, 4000, false},
        {"first above the limit", {{5000, 1}}, 4000, false},
        {"touching pass", {{100, 100}, {200, 100}}, 4000, true},
        {"overlap by one", {{100, 100}, {199, 100}}, 4000, false},
        {"containment", {{100, 1000}, {200, 10}}, 4000, false},
        {"wraps at an unknown size", {{5, unknown - 4}}, unknown, false},
        {"largest at an unknown size", {{5, unknown - 5}}, unknown, true},
        {"empty list", {}, 4000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_partion_extents(c.e, c.limit), c.ok) << c.what;

    // A GPT entry covering every sector wraps its count to 0.
    std::vector<gpt_entry> whole(1);
    sector slot(128 * 4, 0);
    // Last sector ~0 from first 0 makes last − first + 1 wrap to a count of 0. An end below its
    // start, as in 10 to 9, is refused in the same way.
    gpt_slot(slot, 0, 0x11, 0, ~uint64_t(0));
    memcpy(whole[0].bytes, slot.data(), 128);
    std::vector<extent> out;
    EXPECT_EQ(gpt_entries_to_extents(whole, out, unknown), -1);
    gpt_slot(slot, 0, 0x11, 10, 9);
    memcpy(whole[0].bytes, slot.data(), 128);
    EXPECT_EQ(gpt_entries_to_extents(whole, out, unknown), -1);
}

TEST(GptTable, HeaderAndEntries)
{
    crafted_disk disk;
    sector table(512, 0);
    // Three used slots in sector 2. Slot 3 there is all zeros, which ends the list before the
    // entry placed in sector 3.
    gpt_slot(table, 0, 0x11, 34, 99);
    gpt_slot(table, 1, 0x22, 100, 199);
    gpt_slot(table, 2, 0x33, 200, 299);
    sector after_gap(512, 0);
    gpt_slot(after_gap, 0, 0x44, 400, 499);  // behind a zero slot: never listed
    disk.sectors[2] = table;
    disk.sectors[3] = after_gap;

    std::vector<gpt_entry> entries;
    // 128 entries of 128 bytes fill the 32 sectors from 2 to 33, and three entries are expected.
    disk.sectors[1] = gpt_header(92, 1000, 34, 900, 2, 128, 128);
    ASSERT_EQ(parse_gpt_data(disk.reader(), 512, entries), 3);
    EXPECT_EQ(entries[2].start(), 200u);
    EXPECT_EQ(entries[2].end(), 299u);

    // An entry array start at or past the alternate header is read from sector 2.
    entries.clear();
    disk.sectors[1] = gpt_header(92, 1000, 34, 900, 5000, 128, 128);
    EXPECT_EQ(parse_gpt_data(disk.reader(), 512, entries), 3);

    // 2^24 entries × 128 bytes is 2 GiB. The last case puts the array at sector 2^25, beyond the
    // 2^20-sector disk.
    struct Case { const char* what; sector header; } invalid[] = {
        {"header size 93", gpt_header(93, 1000, 34, 900, 2, 128, 128)},
        {"last usable below first", gpt_header(92, 1000, 34, 33, 2, 128, 128)},
        {"entry size 256", gpt_header(92, 1000, 34, 900, 2, 128, 256)},
        {"2^24 entries", gpt_header(92, 1000, 34, 900, 2, 1u << 24, 128)},
        {"table read fails", gpt_header(92, 1u << 30, 34, 900, 1u << 25, 128, 128)},
    };
    for (auto& c : invalid) {
        disk.sectors[1] = c.header;
        disk.sectors_read = 0;
        entries.clear();
        EXPECT_EQ(parse_gpt_data(disk.reader(), 512, entries), -1) << c.what;
        // An oversized table is refused before it is read.
        EXPECT_LE(disk.sectors_read, 33u) << c.what;
    }
    disk.sectors[1] = gpt_header(92, 1000, 34, 900, 2, 32768, 128);  // 4 MiB: the largest accepted
    EXPECT_EQ(parse_gpt_data(disk.reader(), 512, entries), 3);
}

// Found by fuzzing: a header announcing no entries gives a sample of the header alone.
TEST(GptTable, SampleOfHeaderWithoutEntries)
{
    crafted_disk disk;
    disk.sectors[1] = gpt_header(92, 1000, 34, 900, 2, 0, 128);
    // The sample buffer is filled with 0xCC, so byte 512 shows that nothing was written after the
    // 512-byte header.
    std::vector<uint8_t> sample(4092, 0xCC);
    ASSERT_EQ(get_gpt_data(disk.reader(), 512, sample.data(), uint32_t(sample.size())), 512u);
    EXPECT_TRUE(std::equal(disk.sectors[1].begin(), disk.sectors[1].end(), sample.begin()));
    EXPECT_EQ(sample[512], 0xCC);
}

TEST(ExtendedChain, LogicalPartitionsAndLinks)
{
    crafted_disk disk;
    // The extended entry spans 90000–689999, and the primary at 700000 follows it. EBR links are
    // relative to 90000, while each logical start is relative to its own EBR.
    disk.sectors[0] = mbr({{0, 0x80, 7, 2048, 10000}, {1, 0, 5, 90000, 600000}, {2, 0, 7, 700000, 100}});
    // First EBR at 90,000: a logical at +63 and a link to 90,000 + 10,000.
    disk.sectors[90000] = mbr({{0, 0, 7, 63, 5000}, {1, 0, 5, 10000, 6000}}, false);
    // Links: 90000 + 10000 reaches 100000, and 90000 + 500000 reaches 590000. Logical starts then
    // come to 90063, 100063 and 590063.
    disk.sectors[100000] = mbr({{0, 0, 7, 63, 5000}, {1, 0, 5, 500000, 6000}}, false);
    disk.sectors[590000] = mbr({{0, 0, 0x0B, 63, 5000}}, false);
    std::vector<mbr_entry> entries;
    ASSERT_EQ(parse_extend_partion_header(disk.reader(), 512, entries), 4);
    std::vector<uint64_t> starts;
    for (const mbr_entry& e : entries)
        starts.push_back(e.start());
    // The primary after the extended entry is not listed.
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 90063, 100063, 590063}));
    EXPECT_EQ(entries[3].type(), 0x0B);

    uint8_t sample[4092];
    // The whole sample is the MBR and three EBRs, 4 × 512 bytes. A 1024-byte buffer takes only the
    // first two sectors.
    EXPECT_EQ(get_extend_partion_data(disk.reader(), 512, sample, sizeof(sample)), 4u * 512);
    EXPECT_EQ(get_extend_partion_data(disk.reader(), 512, sample, 1024), 1024u);

    // A failed read anywhere in the chain leaves nothing of it.
    disk.size = 590000;
    entries.clear();
    EXPECT_EQ(parse_extend_partion_header(disk.reader(), 512, entries), -1);
    EXPECT_TRUE(entries.empty());
}

// An extended partition near sector 2^32 whose link leads past it (a large
// disk of 4096-byte sectors, or a crafted chain): its logical partitions are
// listed where they lie, never wrapped onto low sectors that pass the checks.
TEST(ExtendedChain, LogicalPartitionsPastSector2To32)
{
    crafted_disk disk;
    disk.size = 1ull << 33;
    const uint32_t extended = 0xFFFF0000u;
    disk.sectors[0] = mbr({{0, 0x80, 7, 2048, 10000}, {1, 0, 5, extended, 0x40000}});
    // The logical partition lands at 0xFFFF0000 + 63 = 0xFFFF003F. The link reaches 0xFFFF0000 +
    // 0x20000 = 0x100010000, whose logical partition starts at 0x10001003F.
    disk.sectors[extended] = mbr({{0, 0, 7, 63, 5000}, {1, 0, 5, 0x20000, 10000}}, false);
    disk.sectors[extended + 0x20000ull] = mbr({{0, 0, 7, 63, 5000}}, false);
    std::vector<mbr_entry> entries;
    ASSERT_EQ(parse_extend_partion_header(disk.reader(), 512, entries), 3);
    std::vector<extent> extents;
    ASSERT_EQ(mbr_entries_to_extents(entries, extents, disk.size), 0);
    EXPECT_EQ(extents, (std::vector<extent>{{2048, 10000}, {0xFFFF003Full, 5000}, {0x10001003Full, 5000}}));
    // A disk that ends before the second one holds no such chain.
    extents.clear();
    // A 2^32-sector disk ends before 0x10001003F, so the extents are refused.
    EXPECT_EQ(mbr_entries_to_extents(entries, extents, 1ull << 32), -1);
}

TEST(ExtendedChain, LoopsAndLongChainsEnd)
{
    crafted_disk self_link;
    self_link.sectors[0] = mbr({{0, 0, 5, 1000, 100000}});
    // The link at relative 0 returns to the EBR at 1000, and the walk must stop within three
    // sector reads.
    self_link.sectors[1000] = mbr({{0, 0, 7, 63, 10}, {1, 0, 5, 0, 100}}, false);
    std::vector<mbr_entry> entries;
    EXPECT_EQ(parse_extend_partion_header(self_link.reader(), 512, entries), -1);
    EXPECT_LE(self_link.sectors_read, 3u);

    crafted_disk two_cycle;
    two_cycle.sectors[0] = mbr({{0, 0, 5, 1000, 100000}});
    // 1000 links to 1500 (1000 + 500), which links back to 1000.
    two_cycle.sectors[1000] = mbr({{0, 0, 7, 63, 10}, {1, 0, 5, 500, 100}}, false);
    two_cycle.sectors[1500] = mbr({{0, 0, 7, 63, 10}, {1, 0, 5, 0, 100}}, false);
    EXPECT_EQ(parse_extend_partion_header(two_cycle.reader(), 512, entries), -1);

    // 300 distinct EBRs: longer than any chain followed.
    crafted_disk long_chain;
    long_chain.sectors[0] = mbr({{0, 0, 5, 1000, 900000}});
    for (uint32_t i = 0; i < 300; ++i)
        long_chain.sectors[1000 + 100 * i] = mbr({{0, 0, 7, 1, 10}, {1, 0, 5, 100 * (i + 1), 100}}, false);
    EXPECT_EQ(parse_extend_partion_header(long_chain.reader(), 512, entries), -1);
    EXPECT_LE(long_chain.sectors_read, 258u);
    // 255 EBRs are followed to the end.
    long_chain.sectors[1000 + 100 * 254] = mbr({{0, 0, 7, 1, 10}}, false);
    entries.clear();
    EXPECT_EQ(parse_extend_partion_header(long_chain.reader(), 512, entries), 255);

    uint8_t sample[4092];
    // The looping chain's sample holds the MBR and its single EBR once each.
    EXPECT_EQ(get_extend_partion_data(self_link.reader(), 512, sample, sizeof(sample)), 2u * 512);
}

TEST(DynamicGpt, LdmTypes)
{
    const uint8_t ldm_data[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                  0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
    std::vector<gpt_entry> entries(2);
    memset(entries[0].bytes, 0x11, sizeof(entries[0].bytes));
    memset(entries[1].bytes, 0x22, sizeof(entries[1].bytes));
    // Entries filled with filler bytes are not dynamic. Copying the given 16 bytes into the type
    // of just one entry is enough to make the list dynamic.
    EXPECT_FALSE(is_gpt_dynamic_disk(entries));
    memcpy(entries[1].bytes, ldm_data, 16);
    EXPECT_TRUE(is_gpt_dynamic_disk(entries));
}
