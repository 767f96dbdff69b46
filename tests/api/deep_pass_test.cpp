#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "api/delver.h"
#include "api/fault_io.h"
#include "api/overlapped_io.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
std::wstring g_image;

class DeepPass : public testing::Test {
protected:
    static void SetUpTestSuite() { g_image = write_image("deep9m.img", noise(9 * MiB + 3 * 512, 11)); }
    void SetUp() override { set_partion_records({image_record(g_image, 0, (9 * MiB) / 512 + 3, L"D:")}); }
    void TearDown() override
    {
        stop_scan();
        install_faults(nullptr);
        set_read_buffer_limit(0);
    }
};

TEST_F(DeepPass, DeviceLossWaitsWith213AndResumes)
{
    std::atomic<bool> lost{true}, gone{false};
    std::atomic<int> failed_opens{0};
    fault_plan plan;
    plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD {
        if (!lost || offset != 4 * MiB)
            return 0;
        gone = true;
        return 1117;
    };
    plan.fail_open = [&](const std::wstring&, bool) -> DWORD {
        if (!(gone && lost))
            return 0;
        ++failed_opens;
        return ERROR_FILE_NOT_FOUND;
    };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(wait_scan_value(213));
    ASSERT_EQ(resume_scan(), 0);   // still gone: the scan tries to reopen and asks again
    for (int waited = 0; failed_opens == 0 && waited < 20000; ++waited)
        Sleep(1);
    ASSERT_GT(failed_opens.load(), 0);
    ASSERT_TRUE(wait_scan_value(213));
    lost = false;
    ASSERT_EQ(resume_scan(), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    EXPECT_EQ(get_disk_read_error_code(), 1117u);
}

TEST_F(DeepPass, StopDuringDeviceLossKeepsThePercentage)
{
    fault_plan plan;
    plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD { return offset == 4 * MiB ? 1117 : 0; };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(wait_scan_value(213));
    EXPECT_EQ(stop_scan(), 0);
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_EQ(progress, 30u);
}

TEST_F(DeepPass, NoSuchDeviceReadsTheSameRangeAgain)
{
    std::mutex lock;
    std::vector<uint64_t> starts;
    bool failed_once = false;
    fault_plan plan;
    plan.before_read = [&](uint64_t offset) {
        std::lock_guard<std::mutex> guard(lock);
        starts.push_back(offset);
    };
    plan.fail_completion = [&](uint64_t offset) -> DWORD {
        std::lock_guard<std::mutex> guard(lock);
        if (offset != 4 * MiB || failed_once)
            return 0;
        failed_once = true;
        return 433;
    };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    std::vector<uint64_t> expected = {0, 4 * MiB, 4 * MiB, 8 * MiB};
    EXPECT_EQ(starts, expected);
}

TEST_F(DeepPass, CompletionErrorRereadsBySector)
{
    fault_plan plan;
    plan.fail_completion = [](uint64_t offset) -> DWORD { return offset == 0 ? ERROR_CRC : 0; };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    EXPECT_NE(get_disk_read_error_code() & 1u, 0u);
}

TEST_F(DeepPass, BuffersHalveAndFailAboveOneHundred)
{
    std::mutex lock;
    DWORD longest = 0;
    fault_plan plan;
    plan.fail_start = [&](uint64_t, DWORD length) -> DWORD {
        std::lock_guard<std::mutex> guard(lock);
        longest = std::max(longest, length);
        return 0;
    };
    install_faults(&plan);
    set_read_buffer_limit(MiB);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    EXPECT_EQ(longest, DWORD(MiB));

    set_read_buffer_limit(256);   // not even one sector
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 214u);
}

TEST_F(DeepPass, ProgressTrace)
{
    std::mutex lock;
    std::vector<uint32_t> seen;
    fault_plan plan;
    plan.before_read = [&](uint64_t) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(g_scan_progress.load());
    };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    // an unknown file system jumps to 30; the deep pass stays at 99 or less until its end
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], 30u);
    EXPECT_EQ(seen[1], 30u);
    EXPECT_EQ(seen[2], 30u + 70u * 4 / 9);
}

} // namespace
