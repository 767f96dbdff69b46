/*
 * Tests the exported scan API against a 1 MiB noise image registered as partition D:. Tests start
 * scans with start_scan_partion and watch them through get_scan_progress and wait_scan_final. A
 * final value of 100 means the scan finished; any other final value is an error code, and
 * get_scan_progress then returns -1. fault_plan hooks and a gate can hold the scan thread before a
 * read, so pause, stop and a second start can be checked while a scan is still live. TearDown
 * stops any scan, removes the faults and waits for recovery, so each test starts from idle global
 * state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/delver.h"
#include "api/engine_threads.h"
#include "api/fault_io.h"
#include "api/overlapped_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"

namespace {

// Image path shared by every test in the suite; it is written once in SetUpTestSuite.
std::wstring g_image;

class ScanExports : public testing::Test {
protected:
    static void SetUpTestSuite() { g_image = write_image("scan1m.img", noise(1 << 20, 7)); }
    // Reset per test because ErrorCodes replaces the record list, and that list would otherwise
    // carry into the next test.
    void SetUp() override { set_partion_records({image_record(g_image, 0, 2048, L"D:")}); }
    void TearDown() override
    {
        // A scan may still be held at a gate, so it is stopped before its faults are removed.
        stop_scan();
        install_faults(nullptr);
        wait_recover_final();
    }
};

void start_and_finish()
{
    // Inside this void helper, a failed ASSERT returns only from the helper, not from the calling
    // test.
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, FinishedScanIsFinal)
{
    start_and_finish();
    uint32_t progress = 0;
    EXPECT_EQ(get_scan_progress(&progress), 0);
    EXPECT_EQ(progress, 100u);
    // With no scan running, pause, resume and stop are each refused.
    EXPECT_EQ(pause_scan(), -1);
    EXPECT_EQ(resume_scan(), -1);
    EXPECT_EQ(stop_scan(), -1);
}

// start_scan_partion accepts every case and returns 0: the failure shows up only as the final
// value, e.g. event_failure 1 gives 211 and 2 gives 212.
TEST_F(ScanExports, ErrorCodes)
{
    fault_plan encrypted;
    // Only the synchronous read at offset 0 fails; the case expects final code 10000.
    encrypted.fail_sync = [](uint64_t offset) -> DWORD { return offset == 0 ? 0x80310000u : 0; };
    fault_plan no_overlapped;
    // Fails only opens that ask for overlapped I/O, so the plain open still succeeds.
    no_overlapped.fail_open = [](const std::wstring&, bool overlapped) -> DWORD { return overlapped ? 5 : 0; };
    partion_record no_sector_size = image_record(g_image, 0, 2048, L"D:");
    no_sector_size.sector_size = 0;
    const partion_record good = image_record(g_image, 0, 2048, L"D:");
    struct Case { std::vector<partion_record> records; fault_plan* faults; int event_failure; uint32_t code; } cases[] = {
        {{}, nullptr, 0, 203},
        {{image_record(L"Z:\\no\\such\\image.img", 0, 2048, L"D:")}, nullptr, 0, 201},
        {{good}, &encrypted, 0, 10000},
        {{no_sector_size}, nullptr, 0, 214},
        {{good}, &no_overlapped, 0, 210},
        {{good}, nullptr, 1, 211},
        {{good}, nullptr, 2, 212},
    };
    for (auto& c : cases) {
        install_faults(c.faults);
        set_read_event_failure(c.event_failure);
        set_partion_records(c.records);
        ASSERT_EQ(start_scan_partion(0, nullptr), 0);
        EXPECT_EQ(wait_scan_final(), c.code);
        uint32_t progress = 0;
        EXPECT_EQ(get_scan_progress(&progress), -1);
        EXPECT_EQ(progress, c.code);
        // The event failure is cleared here; faults and records are replaced at the top of the
        // next case.
        set_read_event_failure(0);
    }
}

// Separate counters show which callback each report reaches.
int g_first_reports = 0, g_other_reports = 0;
void first_callback(scan_file_info*) { ++g_first_reports; }
void other_callback(scan_file_info*) { ++g_other_reports; }

TEST_F(ScanExports, SecondStartIsRefusedAndChangesNothing)
{
    gate g;
    fault_plan plan;
    // Each read first waits at the gate, so the scan thread stays parked until g.open().
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    g_first_reports = g_other_reports = 0;
    ASSERT_EQ(start_scan_partion(0, first_callback), 0);
    ASSERT_TRUE(g.wait_reached());
    // A find of the running scan, filed while its thread waits at the gate.
    found_file_record found;
    found.size = 10;
    found.name = L"found.bin";
    found.inline_data = std::make_shared<const std::vector<uint8_t>>(10, 0);
    // Sends the record through the running scan's callback, which also files it in the recoverable
    // table.
    ASSERT_TRUE(report_step(found));
    ASSERT_EQ(g_first_reports, 1);
    EXPECT_EQ(start_scan_partion(0, other_callback), -1);
    EXPECT_EQ(start_scan_directory(L"D:\\x", other_callback), -1);
    unsigned int index = 0;
    EXPECT_EQ(start_scan_recycle(&index, 1, other_callback), -1);
    std::wstring path = g_image;
    EXPECT_EQ(file_type_parse_test(path, 10), -1);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    // 30 is the progress held while the thread waits at the gate; the refused starts must not
    // reset it.
    EXPECT_EQ(progress, 30u);
    EXPECT_EQ(get_can_recover_file_count(), 1u) << "the table is kept";
    ASSERT_TRUE(report_step(found));
    EXPECT_EQ(g_first_reports, 2) << "the callback is kept";
    EXPECT_EQ(g_other_reports, 0);
    // Releasing the gate lets the first scan run to its normal end.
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
    EXPECT_EQ(stop_scan_while_held(g), 0);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_LT(progress, 100u);
    install_faults(nullptr);
    // A start right after the stop succeeds, which shows the stop left no running scan behind.
    EXPECT_EQ(start_scan_partion(0, nullptr), 0);   // the slot is already free
    EXPECT_EQ(wait_scan_final(), 100u);
}

// Has the signature of DuplicateHandle and always fails with ERROR_NOT_ENOUGH_MEMORY, so stop_scan
// gets no thread reference to wait on.
BOOL WINAPI duplicate_fails(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

// Without its own reference to the thread, stop_scan cannot wait: it says so,
// but the scan is stopped all the same.
TEST_F(ScanExports, StopThatCannotWaitStillStops)
{
    gate g;
    fault_plan plan;
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(g.wait_reached());
    set_duplicate_handle_call(duplicate_fails);
    EXPECT_EQ(stop_scan(), -1);
    set_duplicate_handle_call(nullptr);
    // Exactly the stop bit is set, with no pause bit beside it.
    EXPECT_EQ(g_scan_flags.load(), uint32_t(SCAN_FLAG_STOP));
    g.open();
    // stop_scan did not wait, so the test polls until the thread exits before checking progress.
    while (scan_thread_running())
        Sleep(1);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_LT(progress, 100u);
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
    // The released thread gets time to run; progress below 100 afterwards shows the pause is
    // holding it.
    Sleep(200);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_LT(progress, 100u);
    EXPECT_EQ(resume_scan(), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
}

TEST_F(ScanExports, PauseDuringTheLastStepStillEndsAt100)
{
    // The pause event exists only once a scan has run, so one is run first if needed.
    if (!g_pause_event)
        start_and_finish();
    // The pause bit stays set to the end while every wait is answered: the
    // final value is withheld only for a stop.
    g_scan_progress.store(0);
    g_scan_flags.store(SCAN_FLAG_PAUSE);
    std::atomic<bool> done{false};
    // Keeps signalling the pause event so every pause wait in the scan returns at once.
    std::thread answer([&] {
        while (!done) {
            SetEvent(g_pause_event);
            Sleep(1);
        }
    });
    uint32_t final_progress = 0;
    // Runs the scan synchronously on this thread, with the pause bit already set.
    EXPECT_EQ(scan_file_for_partion(0, report_found_file, &final_progress), 0);
    done = true;
    answer.join();
    EXPECT_EQ(final_progress, 100u);
    // Clears the pause bit so TearDown and later tests do not see a paused scan.
    g_scan_flags.store(0);
}

TEST_F(ScanExports, ReadProblemSurvivesANewScan)
{
    fault_plan plan;
    // Every overlapped read start fails with ERROR_GEN_FAILURE, yet the scan still ends at 100.
    plan.fail_start = [](uint64_t, DWORD) -> DWORD { return ERROR_GEN_FAILURE; };
    install_faults(&plan);
    start_and_finish();
    EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
    install_faults(nullptr);
    start_and_finish();
    // The second scan has no faults, yet the earlier read error is still reported.
    EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
}

TEST_F(ScanExports, RaceLoopNeverRefusedAfterAFinalValue)
{
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(start_scan_partion(0, nullptr), 0) << "iteration " << i;
        uint32_t progress = 0;
        // A tight poll ends on a -1 result or on the final 100; the assert rejects an error code.
        // The next start must then succeed at once, and 300 rounds give a race between publishing
        // 100 and freeing the scan slot many chances to show.
        while (get_scan_progress(&progress) == 0 && progress < 100) {
        }
        ASSERT_EQ(progress, 100u);
    }
}

TEST_F(ScanExports, TestEntriesOnAnEmptyTable)
{
    start_and_finish();
    wchar_t name[8] = L"garbage";
    // Index 0 of an empty table returns 0 and writes an empty string over the old buffer contents.
    EXPECT_EQ(get_file_name(0, name, 8), 0);
    EXPECT_EQ(name[0], 0);
    uint32_t state = 0, folder = 0;
    // An index equal to the count is one past the end and is refused.
    EXPECT_EQ(get_file_info(get_can_recover_file_count(), &state, &folder), -1);
}

TEST(NtfsRecordSize, FromBootByte64)
{
    // Byte 64 is read as signed. A negative value -n gives 2^n bytes, e.g. -10 gives 1024, valid
    // for -8 through -16. A positive value counts clusters, e.g. 2*512*8 = 8192. Out-of-range
    // values, zero, bps 0, and the cases 3,512,1 and 127,512,128 all yield 0.
    struct Case { int8_t c; uint16_t bps; uint8_t spc; uint32_t size; } cases[] = {
        {-10, 512, 8, 1024}, {-12, 512, 8, 4096}, {-8, 512, 1, 256}, {-16, 512, 1, 65536}, {-7, 512, 1, 0},
        {-17, 512, 1, 0}, {-128, 512, 1, 0}, {0, 512, 8, 0}, {1, 512, 2, 1024}, {2, 512, 8, 8192},
        {1, 0, 8, 0}, {3, 512, 1, 0}, {127, 512, 128, 0},
    };
    for (const auto& c : cases) {
        uint8_t boot[512] = {};
        // Bytes per sector is stored little-endian at offsets 11 and 12, and sectors per cluster
        // at offset 13.
        boot[11] = uint8_t(c.bps);
        boot[12] = uint8_t(c.bps >> 8);
        boot[13] = c.spc;
        boot[64] = uint8_t(c.c);
        EXPECT_EQ(ntfs_record_size_from_boot(boot), c.size) << int(c.c) << " " << c.bps << " " << int(c.spc);
    }
}

} // namespace
