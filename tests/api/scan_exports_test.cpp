#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/delver.h"
#include "api/fault_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"

namespace {

std::wstring g_image;

class ScanExports : public testing::Test {
protected:
    static void SetUpTestSuite() { g_image = write_image("scan1m.img", noise(1 << 20, 7)); }
    void SetUp() override { set_partion_records({image_record(g_image, 0, 2048, L"D:")}); }
    void TearDown() override
    {
        stop_scan();
        install_faults(nullptr);
        wait_recover_final();
    }
};

void start_and_finish()
{
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, FinishedScanIsFinal)
{
    start_and_finish();
    uint32_t progress = 0;
    EXPECT_EQ(get_scan_progress(&progress), 0);
    EXPECT_EQ(progress, 100u);
    EXPECT_EQ(pause_scan(), -1);
    EXPECT_EQ(resume_scan(), -1);
    EXPECT_EQ(stop_scan(), -1);
}

TEST_F(ScanExports, ErrorCodes)
{
    fault_plan plan;
    plan.fail_sync = [](uint64_t offset) -> DWORD { return offset == 0 ? 0x80310000u : 0; };
    partion_record no_sector_size = image_record(g_image, 0, 2048, L"D:");
    no_sector_size.sector_size = 0;
    struct Case { std::vector<partion_record> records; bool faults; uint32_t code; } cases[] = {
        {{}, false, 203},
        {{image_record(L"Z:\\no\\such\\image.img", 0, 2048, L"D:")}, false, 201},
        {{image_record(g_image, 0, 2048, L"D:")}, true, 10000},
        {{no_sector_size}, false, 214},
    };
    for (auto& c : cases) {
        install_faults(c.faults ? &plan : nullptr);
        set_partion_records(c.records);
        ASSERT_EQ(start_scan_partion(0, nullptr), 0);
        EXPECT_EQ(wait_scan_final(), c.code);
        uint32_t progress = 0;
        EXPECT_EQ(get_scan_progress(&progress), -1);
        EXPECT_EQ(progress, c.code);
    }
}

TEST_F(ScanExports, SecondStartIsRefusedAndChangesNothing)
{
    gate g;
    fault_plan plan;
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(start_scan_partion(0, nullptr), -1);
    EXPECT_EQ(start_scan_directory(L"D:\\x", nullptr), -1);
    unsigned int index = 0;
    EXPECT_EQ(start_scan_recycle(&index, 1, nullptr), -1);
    std::wstring path = g_image;
    EXPECT_EQ(file_type_parse_test(path, 10), -1);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_EQ(progress, 30u);
    g.open();
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, StopWaitsForTheThreadAndKeepsThePercentage)
{
    gate g;
    fault_plan plan;
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(g.wait_reached());
    std::thread opener([&] {
        while (!(g_scan_flags.load() & SCAN_FLAG_STOP))
            Sleep(1);
        g.open();
    });
    EXPECT_EQ(stop_scan(), 0);
    opener.join();
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_LT(progress, 100u);
    install_faults(nullptr);
    EXPECT_EQ(start_scan_partion(0, nullptr), 0);   // the slot is already free
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, PauseHoldsAndResumeFinishes)
{
    gate g;
    fault_plan plan;
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(pause_scan(), 0);
    g.open();
    Sleep(200);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_LT(progress, 100u);
    EXPECT_EQ(resume_scan(), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, PauseDuringTheLastStepStillEndsAt100)
{
    if (!g_pause_event)
        start_and_finish();
    // The pause bit stays set to the end while every wait is answered: the
    // final value is withheld only for a stop.
    g_scan_progress.store(0);
    g_scan_flags.store(SCAN_FLAG_PAUSE);
    std::atomic<bool> done{false};
    std::thread answer([&] {
        while (!done) {
            SetEvent(g_pause_event);
            Sleep(1);
        }
    });
    uint32_t final_progress = 0;
    EXPECT_EQ(scan_file_for_partion(0, report_found_file, &final_progress), 0);
    done = true;
    answer.join();
    EXPECT_EQ(final_progress, 100u);
    g_scan_flags.store(0);
}

TEST_F(ScanExports, ReadProblemSurvivesANewScan)
{
    fault_plan plan;
    plan.fail_start = [](uint64_t, DWORD) -> DWORD { return ERROR_GEN_FAILURE; };
    install_faults(&plan);
    start_and_finish();
    EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
    install_faults(nullptr);
    start_and_finish();
    EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
}

TEST_F(ScanExports, RaceLoopNeverRefusedAfterAFinalValue)
{
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(start_scan_partion(0, nullptr), 0) << "iteration " << i;
        uint32_t progress = 0;
        while (get_scan_progress(&progress) == 0 && progress < 100) {
        }
        ASSERT_EQ(progress, 100u);
    }
}

TEST_F(ScanExports, TestEntriesOnAnEmptyTable)
{
    start_and_finish();
    wchar_t name[8] = L"garbage";
    EXPECT_EQ(get_file_name(0, name, 8), 0);
    EXPECT_EQ(name[0], 0);
    uint32_t state = 0, folder = 0;
    EXPECT_EQ(get_file_info(get_can_recover_file_count(), &state, &folder), -1);
}

TEST(NtfsRecordSize, FromBootByte64)
{
    struct Case { int8_t c; uint16_t bps; uint8_t spc; uint32_t size; } cases[] = {
        {-10, 512, 8, 1024}, {-12, 512, 8, 4096}, {-8, 512, 1, 256}, {-16, 512, 1, 65536}, {-7, 512, 1, 0},
        {-17, 512, 1, 0}, {-128, 512, 1, 0}, {0, 512, 8, 0}, {1, 512, 2, 1024}, {2, 512, 8, 8192},
        {1, 0, 8, 0}, {3, 512, 1, 0}, {127, 512, 128, 0},
    };
    for (const auto& c : cases) {
        uint8_t boot[512] = {};
        boot[11] = uint8_t(c.bps);
        boot[12] = uint8_t(c.bps >> 8);
        boot[13] = c.spc;
        boot[64] = uint8_t(c.c);
        EXPECT_EQ(ntfs_record_size_from_boot(boot), c.size) << int(c.c) << " " << c.bps << " " << int(c.spc);
    }
}

} // namespace
