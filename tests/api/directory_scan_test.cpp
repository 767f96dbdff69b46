/*
 * Tests the folder and recycle-bin filters and the scans built on them. FolderFilters feeds
 * hand-made records straight to the filters and to on_carved_file, with one image partition named
 * D: and the folder D:\photos. FolderScans runs whole scans over image files and polls until the
 * progress is final. Both fixtures send reports through collect into g_seen, and each test clears
 * it before counting.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "api/carved_delivery.h"
#include "api/delver.h"
#include "api/directory_scan.h"
#include "api/engine_threads.h"
#include "api/fault_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "support/test_paths.h"

namespace {

// Every report copied by collect, in order.
std::vector<scan_file_info> g_seen;
void collect(scan_file_info* info) { g_seen.push_back(*info); }

// Builds a record with one extent that spans its whole size at offset, on partition 0; each case
// below uses its own offset.
found_file_record make(const wchar_t* path, const wchar_t* name, uint64_t size, uint64_t offset,
                       uint32_t state = FAT_DELETED, uint8_t recycled = 0)
{
    found_file_record r;
    r.path = path;
    r.name = name;
    r.size = size;
    r.extents.push_back({offset, size});
    r.state = state;
    r.in_recycle_bin = recycled;
    r.partition_index = 0;
    return r;
}

class FolderFilters : public testing::Test {
protected:
    void SetUp() override
    {
        clear_last_scan_files_info();
        g_seen.clear();
        g_scan_callback.store(collect);
        g_scan_folder = L"D:\\photos";
        // 1 << 20 sectors of 512 bytes make a 512 MiB partition, so every case offset up to 13 MiB
        // lies inside it.
        set_partion_records({image_record(L"Z:\\d.img", 0, 1 << 20, L"D:")});
    }
    void TearDown() override { g_scan_callback.store(nullptr); }
};

TEST_F(FolderFilters, WhatAFolderScanKeeps)
{
    const std::wstring other = std::wstring(L"D:\\") + OTHER_FILES_FOLDER + L"\\";
    // Each case says whether the folder filter and the recycle filter report the record. By these
    // cases, $R names in the bin need an extension other than .tmp, and empty files are dropped. A
    // 300-byte .css is also dropped, while 600 bytes passes.
    struct Case { found_file_record record; bool directory_keeps, recycle_keeps; } cases[] = {
        {make(L"d:\\Photos\\2019\\", L"a.jpg", 5000, 1 << 20), true, false},     // ASCII letters without case
        {make(L"D:\\photosx\\", L"b.jpg", 5000, 2 << 20), true, false},          // a plain prefix test
        {make(L"D:\\music\\", L"s.mp3", 5000, 3 << 20), false, false},
        {make(L"D:\\回收站\\", L"holiday.jpg", 5000, 4 << 20, FAT_DELETED, 1), true, true},
        {make(L"D:\\回收站\\", L"$RAB12CD.jpg", 5000, 5 << 20, FAT_DELETED, 1), true, true},
        {make(L"D:\\回收站\\", L"$RAB.tmp", 5000, 6 << 20, FAT_DELETED, 1), false, false},
        {make(L"D:\\回收站\\", L"$RNODOT", 5000, 7 << 20, FAT_DELETED, 1), false, false},
        {make(other.c_str(), L"notes.txt", 5000, 8 << 20), true, true},
        {make(other.c_str(), L"shell32.dll", 5000, 9 << 20), false, false},
        {make(L"D:\\Windows\\amd64\\", L"x.txt", 5000, 10 << 20), false, false},
        {make(L"D:\\photos\\", L"site.css", 300, 11 << 20), false, false},       // a small UI file
        {make(L"D:\\photos\\", L"site.css", 600, 12 << 20), true, false},
        {make(L"D:\\photos\\", L"empty.txt", 0, 13 << 20), false, false},
    };
    for (auto& c : cases) {
        // Each case is counted from an empty table and vector; its expected count is the sum of
        // the two filters' verdicts.
        clear_last_scan_files_info();
        g_seen.clear();
        on_directory_scan_file(&c.record, PRIORITY_METADATA);
        on_recycle_scan_file(&c.record, PRIORITY_METADATA);
        size_t expected = (c.directory_keeps ? 1 : 0) + (c.recycle_keeps ? 1 : 0);
        EXPECT_EQ(g_seen.size(), expected) << testing::PrintToString(c.record.path + c.record.name);
    }
}

// Records outside the folder are not reported, yet the live one still claims its start. A carve
// with the same size and extension at 1 MiB is dropped, while the one at 2 MiB, where only a
// deleted file lay, is reported.
TEST_F(FolderFilters, PresentFilesOutsideTheFolderSuppressTheirCarves)
{
    auto live = make(L"D:\\music\\", L"s.mp3", 5000, 1 << 20, FAT_LIVE);
    auto deleted = make(L"D:\\music\\", L"t.mp3", 5000, 2 << 20, FAT_DELETED);
    on_directory_scan_file(&live, PRIORITY_METADATA);
    on_directory_scan_file(&deleted, PRIORITY_METADATA);
    EXPECT_TRUE(g_seen.empty());
    carve_result r;
    r.size = 5000;
    r.extension = L".mp3";
    std::wstring none;
    r.start = 1 << 20;
    on_carved_file(&r, &none);   // equals the live file: dropped
    r.start = 2 << 20;
    on_carved_file(&r, &none);   // a deleted file leaves no pair behind
    ASSERT_EQ(g_seen.size(), 1u);
    file_table_record stored;
    // The kept carve is table entry 0, so neither filtered-out record took a table slot.
    ASSERT_EQ(found_file_table_get(0, &stored), 0);
    EXPECT_EQ(stored.extents[0].offset, 2u << 20);
}

class FolderScans : public testing::Test {
protected:
    void TearDown() override
    {
        // Stops any scan still running and removes the fault plan, so the next test reads through
        // the plain table.
        stop_scan();
        install_faults(nullptr);
    }
};

std::set<std::wstring> scan_folder(const wchar_t* folder, uint32_t expected_final)
{
    // C: has index 0 and D: has index 1, so the folder must be found on the second record. D:
    // spans 67584000 / 512 = 132000 sectors.
    partion_record c = image_record(L"Z:\\nowhere\\c.img", 0, 2048, L"C:", 0);
    partion_record d = image_record(fixture_path("api_folder/folder.img"), 0, 67584000 / 512, L"D:", 1);
    set_partion_records({c, d});
    g_seen.clear();
    // Waits up to 60 s for a final value: 100 on success, or an error code such as 203.
    EXPECT_EQ(start_scan_directory(folder, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), expected_final);
    std::set<std::wstring> out;
    for (const auto& info : g_seen)
        if (!info.folder)
            out.insert(std::wstring(info.path) + info.name);
    return out;
}

TEST_F(FolderScans, FolderOnTheSecondPartition)
{
    std::set<std::wstring> found = scan_folder(L"D:\\photos", 100);
    // Matches by suffix, since the path prefix is not fixed here; each name is accepted in either
    // letter case.
    auto has = [&](const std::wstring& suffix) {
        for (const auto& f : found)
            if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has(L"photos\\a.jpg") || has(L"photos\\A.JPG")) << testing::PrintToString(found);
    EXPECT_TRUE(has(L"photosx\\b.jpg") || has(L"photosx\\B.JPG"));
    EXPECT_TRUE(has(L"ONE.TXT") || has(L"one.txt"));          // the deleted file under the folder
    EXPECT_TRUE(has(L"holiday.jpg"));                          // the recycle bin's item, by its former name
    EXPECT_FALSE(has(L"SONG.MP3") || has(L"song.mp3"));
    EXPECT_FALSE(has(L"$RAB.tmp"));
}

TEST_F(FolderScans, FolderOnNoPartitionEndsWith203)
{
    // Lowercase d: matches no partition, although the folder filter ignores case, so the scan ends
    // with 203 and reports nothing.
    EXPECT_TRUE(scan_folder(L"d:\\photos", 203).empty());   // drive names are compared exactly
    EXPECT_TRUE(scan_folder(L"Q:\\photos", 203).empty());
}

// F: is an SSD image with index 0, and E: is a plain image with index 1. The expected opens show
// two passes, each opening the non-SSD image a before b. Progress is split 30 then 70, shared
// evenly within each pass: a at 0, b at 15, a at 30, b at 65.
TEST_F(FolderScans, RecycleScanOrderAndShares)
{
    std::wstring a = write_image("rec_a.img", noise(1 << 20, 3));
    std::wstring b = write_image("rec_b.img", noise(1 << 20, 4));
    partion_record ssd = image_record(b, 0, 2048, L"F:", 0);
    ssd.info.is_ssd = 1;
    partion_record disk = image_record(a, 0, 2048, L"E:", 1);
    set_partion_records({ssd, disk});
    std::mutex lock;
    std::vector<std::pair<std::wstring, uint32_t>> opens;   // synchronous opens: one per pass
    fault_plan plan;
    // Returning 0 lets every open go on. Only synchronous opens are logged, under the lock, as the
    // hook may run off the test's thread.
    plan.fail_open = [&](const std::wstring& path, bool overlapped) -> DWORD {
        if (!overlapped) {
            std::lock_guard<std::mutex> guard(lock);
            opens.push_back({path, g_scan_progress.load()});
        }
        return 0;
    };
    install_faults(&plan);
    unsigned int indexes[] = {0, 1, 7};   // 7 has no record and is left out
    ASSERT_EQ(start_scan_recycle(indexes, 3, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    std::vector<std::pair<std::wstring, uint32_t>> expected = {{a, 0}, {b, 15}, {a, 30}, {b, 65}};
    EXPECT_EQ(opens, expected);

    // No index matches a record, yet the scan still finishes at 100.
    unsigned int missing[] = {5, 6};
    ASSERT_EQ(start_scan_recycle(missing, 2, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(FolderScans, RecycleRaceLoopNeverRefusedAfterAFinalValue)
{
    // one partition: its deep pass ends at 30 + 70, which only the thread may publish
    set_partion_records({image_record(write_image("rec_small.img", noise(64 << 10, 5)), 0, 128, L"E:", 0)});
    unsigned int index = 0;
    // Each restart must be accepted as soon as 100 is visible, 200 times over.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(start_scan_recycle(&index, 1, nullptr), 0) << "iteration " << i;
        uint32_t progress = 0;
        // Spins until the progress call fails or reaches 100; a failure leaves progress below 100
        // for the assertion.
        while (get_scan_progress(&progress) == 0 && progress < 100) {
        }
        ASSERT_EQ(progress, 100u);
    }
}

} // namespace
