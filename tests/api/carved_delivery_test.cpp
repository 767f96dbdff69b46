/*
 * Tests how carved finds reach the scan callback: naming of files without a name, filtering,
 * duplicates, clamping at the partition end, and parsed batches. Each test in the fixture starts
 * with two partition records (indices 0 and 1, 100000 sectors each), an empty last-scan list and
 * collect as the callback. Tests then feed carve_result values through on_carved_file and check
 * the copies in g_seen against the found file table.
 */
#include <gtest/gtest.h>

#include "api/carved_delivery.h"
#include "api/fault_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "util/engine_util.h"

namespace {

// Holds a copy of every reported info, so tests can check reports after the pointer's call has
// returned.
std::vector<scan_file_info> g_seen;
void collect(scan_file_info* info) { g_seen.push_back(*info); }

class CarvedDelivery : public testing::Test {
protected:
    void SetUp() override
    {
        set_partion_records({image_record(L"Z:\\c.img", 0, 100000, L"C:", 0),
                             image_record(L"Z:\\d.img", 0, 100000, L"D:", 1)});
        clear_last_scan_files_info();
        g_seen.clear();
        g_scan_callback.store(collect);
    }
    // Stores null so collect is not called outside this fixture.
    void TearDown() override { g_scan_callback.store(nullptr); }
};

// An empty name is passed as is, which is how a carve without a name is given.
void carve(uint64_t start, uint64_t size, const wchar_t* extension, uint32_t partition, std::wstring name = L"")
{
    carve_result r;
    r.start = start;
    r.size = size;
    r.extension = extension;
    r.partition_index = partition;
    on_carved_file(&r, &name);
}

TEST_F(CarvedDelivery, NamelessNameCarriesTheId)
{
    // The 123 carves at distinct starts take ids 0 to 122, so the .jpg gets id 123, zero-padded to
    // seven digits in its name.
    for (int i = 0; i < 123; ++i)
        carve(512 * (i + 1), 1000, L".bmp", 1);
    carve(1 << 20, 5000, L".jpg", 1);
    ASSERT_EQ(g_seen.size(), 124u);
    EXPECT_EQ(g_seen.back().id, 123u);
    EXPECT_EQ(std::wstring(g_seen.back().name), L"文件名丢失的恢复文件0000123.jpg");
    EXPECT_EQ(std::wstring(g_seen.back().path), L"D:\\恢复的其他重要文件");
    EXPECT_EQ(g_seen.back().time, local_time_to_filetime(2020, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(g_seen.back().state, 30u);
}

// Ids count every file of a scan; past 2^31 they must not wrap or turn negative.
TEST(NamelessName, CarriesTheWholeId)
{
    struct { uint64_t id; const wchar_t* name; } cases[] = {
        {0, L"文件名丢失的恢复文件0000000.png"},
        {9999999, L"文件名丢失的恢复文件9999999.png"},
        {10000000, L"文件名丢失的恢复文件10000000.png"},
        {2147483647, L"文件名丢失的恢复文件2147483647.png"},
        {2147483648ull, L"文件名丢失的恢复文件2147483648.png"},
        {4294967296ull, L"文件名丢失的恢复文件4294967296.png"},
        {UINT64_MAX, L"文件名丢失的恢复文件18446744073709551615.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameless_file_name(c.id, L".png"), c.name) << c.id;
}

TEST_F(CarvedDelivery, FiltersAndNames)
{
    struct Case { uint64_t size; const wchar_t* extension; uint32_t partition; const wchar_t* name; bool reported; } cases[] = {
        {3000, L".png", 0, L"", false},            // a small picture of the system drive
        {3000, L".png", 1, L"", true},
        {5000, L".png", 0, L"", true},
        {3000, L".PNG", 0, L"", true},
        {9000, L".doc", 1, L"Report", true},
        {9000, L".docx", 1, L"Minutes", true},     // named at once
        {9000, L".docx", 1, L"", false},           // waits for the name parser
        {9000, L".jpg", 5, L"", false},            // no partition record
    };
    // Starts are 64 KiB apart so every case has its own start.
    uint64_t start = 0;
    for (const auto& c : cases) {
        size_t before = g_seen.size();
        carve(start += 65536, c.size, c.extension, c.partition, c.name);
        EXPECT_EQ(g_seen.size(), before + (c.reported ? 1 : 0)) << c.size << " " << testing::PrintToString(std::wstring(c.extension));
    }
    // The reported rows (1 to 5) fill g_seen[0] to g_seen[4], so the .doc row is index 3 and the
    // named .docx row is index 4.
    EXPECT_EQ(std::wstring(g_seen[3].name), L"Report.doc");
    EXPECT_EQ(std::wstring(g_seen[4].name), L"Minutes.docx");
}

TEST_F(CarvedDelivery, DuplicatesOfEarlierFinds)
{
    found_file_record live;
    live.size = 7000;
    live.extents.push_back({8192, 7000});
    live.name = L"live.jpg";
    live.partition_index = 1;
    // Reported first, so its extent at 8192 of 7000 bytes is known when the carves at the same
    // start arrive.
    report_found_file(&live, PRIORITY_METADATA);
    carve(8192, 7000, L".jpg", 1);
    carve(8192, 7001, L".jpg", 1);
    carve(8192, 7001, L".jpg", 1);
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(CarvedDelivery, SizesPastThePartitionEndAreClamped)
{
    // The partition ends at 100000 sectors × 512 = 51,200,000 bytes.
    const uint64_t end = 100000ull * 512;
    // Starts 4096 bytes before the end, so its size is clamped to 4096 in both the report and the
    // stored extent.
    carve(end - 4096, 0xFFFFFFFFFFFFFFull, L".mkv", 1);
    // Starts at the end itself and is not reported.
    carve(end, 10, L".jpg", 1);
    carve(end - 512, 512, L".bmp", 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].size, 4096u);
    file_table_record stored;
    // Id 0 is the .mkv, the first record stored.
    ASSERT_EQ(found_file_table_get(0, &stored), 0);
    EXPECT_EQ(stored.extents[0].length, 4096u);
    EXPECT_EQ(g_seen[1].size, 512u);
}

TEST_F(CarvedDelivery, ParsedBatchStopsAtTheFirstFailedAppend)
{
    set_found_file_segment_limit(1);
    std::vector<found_file_record> batch(4);
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i].size = 10;
        batch[i].extents.push_back({512 * i, 10});
        batch[i].name = L"n" + std::to_wstring(i) + L".docx";
    }
    deliver_parsed_files(batch);
    // Reset before the checks so the limit does not carry into later tests.
    set_found_file_segment_limit(0);
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(found_file_table_count(), 2u);
}

} // namespace
