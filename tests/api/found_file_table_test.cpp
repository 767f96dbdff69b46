/*
 * Tests report_found_file and the table it fills. It checks which report of the same extents wins
 * by priority, how inline files, folders and empty files get ids, and how a segment limit caps the
 * table. It also covers how fill_scan_file_info cuts names and paths, when an extension is
 * derived, and how extents and sizes are clipped to the partition. Each test starts with no
 * partitions, an empty table, limit 0 and collect as the callback. Reports are counted in g_seen,
 * and stored entries are read back with found_file_table_get.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "api/delver.h"
#include "api/directory_scan.h"
#include "found/found_file_table.h"
#include "found/scan_state.h"
#include "volume/partion_records.h"

namespace {

std::vector<scan_file_info> g_seen;
void collect(scan_file_info* info) { g_seen.push_back(*info); }

// One extent covering the whole size at offset, on partition 0. Two records made with the same
// offset and size meet as one file in the priority tests.
found_file_record file_at(uint64_t offset, uint64_t size, const wchar_t* name = L"a.jpg")
{
    found_file_record r;
    r.size = size;
    r.extents.push_back({offset, size});
    r.name = name;
    r.path = L"D:\\x";
    r.partition_index = 0;
    return r;
}

class FoundFileTable : public testing::Test {
protected:
    void SetUp() override
    {
        set_partion_records({});   // no partition: extents are taken as they come
        clear_last_scan_files_info();
        set_found_file_segment_limit(0);
        g_scan_callback.store(collect);
        g_seen.clear();
    }
    void TearDown() override
    {
        set_found_file_segment_limit(0);
        g_scan_callback.store(nullptr);
        clear_last_scan_files_info();
    }
};

TEST_F(FoundFileTable, PrioritySequences)
{
    // A lower number wins. The second report goes out when its priority is below the first's, or
    // when both are 1; otherwise it is dropped and the stored priority stays. For example, 4 then
    // 5 keeps 4, and 3 then 2 stores 2.
    struct Case { int first, second; bool second_reported; int stored; } cases[] = {
        {4, 5, false, 4}, {5, 1, true, 1}, {1, 1, true, 1}, {1, 2, false, 1}, {3, 2, true, 2}, {2, 2, false, 2},
    };
    for (const auto& c : cases) {
        clear_last_scan_files_info();
        g_seen.clear();
        auto r = file_at(4096, 100);
        report_found_file(&r, c.first);
        report_found_file(&r, c.second);
        EXPECT_EQ(g_seen.size(), c.second_reported ? 2u : 1u) << c.first << " then " << c.second;
        // stored priority p: a report at p (not 1) is dropped, one at p - 1 is reported
        auto probe = file_at(4096, 100);
        size_t before = g_seen.size();
        // Probes at the stored value, or at 2 when 1 is stored, since repeats at 1 go out. After 3
        // then 2, a probe at 2 is dropped and one at 1 is reported.
        report_found_file(&probe, c.stored == 1 ? 2 : c.stored);
        EXPECT_EQ(g_seen.size(), before) << "stored priority after " << c.first << "," << c.second;
        if (c.stored > 1) {
            report_found_file(&probe, c.stored - 1);
            EXPECT_EQ(g_seen.size(), before + 1) << "stored priority after " << c.first << "," << c.second;
        }
    }
}

TEST_F(FoundFileTable, InlineFoldersAndEmptyFiles)
{
    // An inline file is reported every time, here three times at one priority and extent, so it is
    // not merged by offset.
    auto resident = file_at(4096, 3);
    resident.inline_data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    for (int i = 0; i < 3; ++i)
        report_found_file(&resident, 5);
    EXPECT_EQ(g_seen.size(), 3u);

    found_file_record folder;
    folder.folder = 1;
    folder.name = L"dir";
    // The folder is reported with no extents, while the empty file is not, giving 4 reports.
    report_found_file(&folder, 1);
    auto empty = file_at(8192, 0);
    report_found_file(&empty, 1);
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen.back().folder, 1u);
    // Ids run 0 to 3 in report order, so the dropped empty file took no id.
    for (size_t i = 0; i < g_seen.size(); ++i)
        EXPECT_EQ(g_seen[i].id, i);
}

TEST_F(FoundFileTable, SparseFilesWithLeadingHoleAreNotMerged)
{
    // Nor files whose first bytes are lost: their start is no place on the disk.
    for (uint64_t lead : {EXTENT_HOLE, EXTENT_MISSING}) {
        clear_last_scan_files_info();
        g_seen.clear();
        found_file_record a = file_at(lead, 65536, L"a.vhd");
        found_file_record b = file_at(lead, 65536, L"b.vhd");
        report_found_file(&a, 1);
        report_found_file(&b, 4);
        EXPECT_EQ(g_seen.size(), 2u) << lead;
    }
}

TEST_F(FoundFileTable, SegmentSwitchKeepsIds)
{
    // At two records per segment, five reports fill two segments and the fifth is dropped
    // silently, yet ids stay continuous across the switch.
    set_found_file_segment_limit(2);
    for (uint64_t i = 0; i < 5; ++i) {
        auto r = file_at(4096 * (i + 1), 10);
        report_found_file(&r, 1);
    }
    // two in segment 0, two in segment 1, the fifth dropped without a report
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[3].id, 3u);
    EXPECT_EQ(get_can_recover_file_count(), 4u);
    file_table_record out;
    // 77 is a marker: the failed lookup of id 4 must leave the output untouched.
    out.size = 77;
    ASSERT_EQ(found_file_table_get(3, &out), 0);
    EXPECT_EQ(out.extents[0].offset, 4096u * 4);
    out.size = 77;
    EXPECT_EQ(found_file_table_get(4, &out), -1);
    EXPECT_EQ(out.size, 77u);
    // After the clear the table starts over at id 0 with a count of 1.
    clear_last_scan_files_info();
    auto r = file_at(4096, 10);
    report_found_file(&r, 1);
    ASSERT_EQ(found_file_table_get(0, &out), 0);
    EXPECT_EQ(get_can_recover_file_count(), 1u);
}

TEST_F(FoundFileTable, NameAndPathTruncation)
{
    struct Case { size_t name_len, path_len, name_kept, path_kept; } cases[] = {
        {299, 33791, 299, 33791}, {300, 33792, 299, 33791}, {1000, 40000, 299, 33791}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = file_at(512, 1);
        r.inline_data = std::make_shared<const std::vector<uint8_t>>(1, 0);
        r.name.assign(c.name_len, L'n');
        r.path.assign(c.path_len, L'p');
        // guard patterns must survive where nothing is to be written
        memset(&g_scan_file_info, 0xAB, sizeof(g_scan_file_info));
        fill_scan_file_info(r, 9);
        EXPECT_EQ(wcslen(g_scan_file_info.name), c.name_kept);
        EXPECT_EQ(wcslen(g_scan_file_info.path), c.path_kept);
        // The slot after the terminator must keep the 0xAB fill. The check is skipped when the
        // terminator is the last slot, as when 299 are kept.
        if (c.name_kept + 1 < 300) {
            EXPECT_EQ(g_scan_file_info.name[c.name_kept + 1], wchar_t(0xABAB));
        }
        if (c.path_kept + 1 < 33792) {
            EXPECT_EQ(g_scan_file_info.path[c.path_kept + 1], wchar_t(0xABAB));
        }
        // The id is stored as passed, and the size comes from the record.
        EXPECT_EQ(g_scan_file_info.id, 9u);
        EXPECT_EQ(g_scan_file_info.size, 1u);
    }
}

TEST_F(FoundFileTable, ExtensionOnlyForLostHighCluster)
{
    struct Case { const wchar_t* name; uint32_t lost; const wchar_t* extension; } cases[] = {
        {L"a.b.jpg", 4096, L".jpg"}, {L"noext", 4096, L""}, {L"a.jpg", 0, L""}, {L".hidden", 512, L".hidden"},
    };
    // The extension is derived only when lost_high_cluster_size is nonzero, and then runs from the
    // last dot. So a.b.jpg gives .jpg, noext gives nothing, and .hidden gives the whole name.
    for (const auto& c : cases) {
        auto r = file_at(512, 1, c.name);
        r.lost_high_cluster_size = c.lost;
        EXPECT_EQ(convert_to_table_record(r).extension, c.extension) << testing::PrintToString(std::wstring(c.name));
    }
}

TEST_F(FoundFileTable, InlineDataOutlivesTheReset)
{
    auto r = file_at(512, 4);
    r.inline_data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{9, 8, 7, 6});
    report_found_file(&r, 1);
    file_table_record held;
    // The entry handed out shares the inline bytes, so they survive both the record's reset and
    // the table's clear.
    ASSERT_EQ(found_file_table_get(0, &held), 0);
    r.inline_data.reset();
    clear_last_scan_files_info();
    ASSERT_TRUE(held.inline_data);
    EXPECT_EQ((*held.inline_data)[3], 6);
}

TEST_F(FoundFileTable, NullCallbackStillStores)
{
    // Storing does not depend on the callback; the record is kept and counted with none set.
    g_scan_callback.store(nullptr);
    auto r = file_at(512, 4);
    report_found_file(&r, 1);
    EXPECT_EQ(get_can_recover_file_count(), 1u);
    uint32_t state = 99, folder = 99;
    EXPECT_EQ(get_file_info(0, &state, &folder), 0);
    // file_at sets no state, and the entry reads back 0; index 1 is past the only entry and fails
    // with -1.
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(get_file_info(1, &state, &folder), -1);
}

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

// A partition from 1 MiB to 5 MiB of its device.
partion_record one_to_five_mib()
{
    // Sectors 2048 to 10239 of 512 bytes cover byte 1 MiB up to, not including, 5 MiB: a 4 MiB
    // partition.
    partion_record p;
    p.info.index = 0;
    p.first_sector = 2048;
    p.last_sector = 2048 + 8192 - 1;
    p.sector_size = 512;
    return p;
}

found_file_record with_extents(std::vector<file_extent> extents, uint64_t size, uint32_t folder = 0)
{
    found_file_record r;
    r.size = size;
    r.extents = std::move(extents);
    r.name = L"f.bin";
    r.folder = folder;
    r.partition_index = 0;
    return r;
}

} // namespace

TEST_F(FoundFileTable, ExtentsAreBoundedByThePartition)
{
    set_partion_records({one_to_five_mib()});
    // The first byte past the partition.
    constexpr uint64_t end = 5 * MiB;
    struct Case {
        const char* what;
        found_file_record record;
        bool stored;
        std::vector<file_extent> extents;
        uint64_t size;
    } cases[] = {
        {"inside", with_extents({{2 * MiB, 100}}, 100), true, {{2 * MiB, 100}}, 100},
        {"ends at the end", with_extents({{end - 512, 512}}, 512), true, {{end - 512, 512}}, 512},
        {"a deleted entry whose size reads 0xFFFFFFFF", with_extents({{4 * MiB, 0xFFFFFFFFull}}, 0xFFFFFFFFull), true,
         {{4 * MiB, MiB}}, MiB},
        {"a stream length of 2^40", with_extents({{3 * MiB, 1ull << 40}}, 1ull << 40), true, {{3 * MiB, 2 * MiB}},
         2 * MiB},
        {"starts at the end", with_extents({{end, 4096}}, 4096), false, {}, 0},
        {"starts before the partition", with_extents({{512 * KiB, 4096}}, 4096), false, {}, 0},
        {"second run passes the end",
         with_extents({{2 * MiB, 8 * KiB}, {end - 4 * KiB, 8 * KiB}}, 16 * KiB), true,
         {{2 * MiB, 8 * KiB}, {end - 4 * KiB, 4 * KiB}}, 12 * KiB},
        {"a later run outside is dropped with what follows",
         with_extents({{2 * MiB, 8 * KiB}, {9 * MiB, 8 * KiB}, {3 * MiB, 8 * KiB}}, 24 * KiB), true,
         {{2 * MiB, 8 * KiB}}, 8 * KiB},
        {"runs beyond the size keep the size", with_extents({{2 * MiB, 8 * KiB}, {end - 512, 4096}}, 8 * KiB), true,
         {{2 * MiB, 8 * KiB}, {end - 512, 512}}, 8 * KiB},
        {"sparse file larger than its partition",
         with_extents({{2 * MiB, 4 * KiB}, {EXTENT_HOLE, 1ull << 40}}, (1ull << 40) + 4 * KiB), true,
         {{2 * MiB, 4 * KiB}, {EXTENT_HOLE, 1ull << 40}}, (1ull << 40) + 4 * KiB},
        {"short runs under a huge size", with_extents({{2 * MiB, 4 * KiB}}, 0xFFFFFFFFull), true, {{2 * MiB, 4 * KiB}},
         4 * MiB},
        {"folder outside keeps its record", with_extents({{9 * MiB, 4096}}, 0, 1), true, {}, 0},
        {"no extents: nothing on the disk", with_extents({}, 1ull << 40), false, {}, 0},
        {"folder without extents", with_extents({}, 1ull << 40, 1), true, {}, 0},
        {"lost bytes keep their place",
         with_extents({{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 8 * KiB}, {3 * MiB, 4 * KiB}}, 16 * KiB), true,
         {{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 8 * KiB}, {3 * MiB, 4 * KiB}}, 16 * KiB},
        {"lost bytes beyond the partition's size",
         with_extents({{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 3 * MiB}, {3 * MiB, 4 * KiB}, {EXTENT_MISSING, 1ull << 40}},
                      (1ull << 40) + 3 * MiB + 8 * KiB),
         true, {{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 3 * MiB}, {3 * MiB, 4 * KiB}, {EXTENT_MISSING, MiB}},
         4 * MiB + 8 * KiB},
        {"a lost range longer than the partition keeps the extents after it",
         with_extents({{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 70 * MiB}, {3 * MiB, 4 * KiB}}, 70 * MiB + 8 * KiB), true,
         {{2 * MiB, 4 * KiB}, {EXTENT_MISSING, 4 * MiB}, {3 * MiB, 4 * KiB}}, 4 * MiB + 8 * KiB},
        {"zeros spent, later lost ranges take none and the extents stay",
         with_extents({{EXTENT_MISSING, 9 * MiB}, {2 * MiB, 4 * KiB}, {EXTENT_MISSING, MiB}, {3 * MiB, 4 * KiB}},
                      11 * MiB), true,
         {{EXTENT_MISSING, 4 * MiB}, {2 * MiB, 4 * KiB}, {EXTENT_MISSING, 0}, {3 * MiB, 4 * KiB}}, 4 * MiB + 8 * KiB},
    };
    // By the cases, a file is dropped when its first run starts before 1 MiB or at end and beyond.
    // A later run outside is dropped with every run after it. A run crossing end is cut there, and
    // once runs are cut, the size shrinks to what they keep: 0xFFFFFFFF bytes at 4 MiB become 1
    // MiB. Uncut runs under a huge size keep their lengths, with the size capped at 4 MiB.
    for (auto& c : cases) {
        clear_last_scan_files_info();
        report_found_file(&c.record, 1);
        file_table_record stored;
        // Missing ranges share one budget of 4 MiB: 3 MiB then 1 << 40 keep 3 MiB and 1 MiB, and
        // one after the budget is spent keeps 0. Holes are not bounded. Folders are stored with no
        // extents, and a file with no extents is not stored.
        ASSERT_EQ(found_file_table_get(0, &stored) == 0, c.stored) << c.what;
        if (!c.stored)
            continue;
        EXPECT_EQ(stored.size, c.size) << c.what;
        ASSERT_EQ(stored.extents.size(), c.extents.size()) << c.what;
        for (size_t i = 0; i < c.extents.size(); ++i) {
            EXPECT_EQ(stored.extents[i].offset, c.extents[i].offset) << c.what << " " << i;
            EXPECT_EQ(stored.extents[i].length, c.extents[i].length) << c.what << " " << i;
        }
    }
    // The folder and recycle-bin filters take the same bounds.
    clear_last_scan_files_info();
    // The recycle filter clips the same way: the 0xFFFFFFFF run at 4 MiB is stored with size 1
    // MiB.
    auto huge = with_extents({{4 * MiB, 0xFFFFFFFFull}}, 0xFFFFFFFFull);
    huge.in_recycle_bin = 1;
    on_recycle_scan_file(&huge, 1);
    file_table_record stored;
    ASSERT_EQ(found_file_table_get(0, &stored), 0);
    EXPECT_EQ(stored.size, MiB);
}

} // namespace
