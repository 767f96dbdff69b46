#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "api/delver.h"
#include "api/fault_io.h"
#include "api/overlapped_io.h"
#include "api/read_ahead.h"
#include "api/sector_survey.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t IMAGE_BYTES = 9 * MiB + 3 * 512;
std::wstring g_image;

// The progress the pass publishes once the sectors before this offset are offered.
uint32_t progress_after(uint64_t offset) { return uint32_t(30 + 70 * offset / IMAGE_BYTES); }

// Polls for a progress value with a bound: false when it was not reached.
bool progress_reaches(uint32_t value, uint32_t limit_ms = 10000)
{
    return wait_scan_value(value, limit_ms);
}

class DeepPass : public testing::Test {
protected:
    static void SetUpTestSuite() { g_image = write_image("deep9m.img", noise(IMAGE_BYTES, 11)); }
    void SetUp() override { set_partion_records({image_record(g_image, 0, IMAGE_BYTES / 512, L"D:")}); }
    void TearDown() override
    {
        stop_scan();
        install_faults(nullptr);
        set_read_buffer_limit(0);
        set_read_ahead_thread_failure(false);
        set_read_ahead_buffers(0);
        set_read_ahead_readers(0);
        set_read_event_failure(0);
    }
};

// One read at a time and the default, which may run several at once.
const int READERS[] = {1, 0};

// The loss is found when the scan thread comes to complete the read that
// failed to start: the buffer before it is offered by then, and no read is
// running while the handles are closed and opened again.
TEST_F(DeepPass, DeviceLossWaitsWith213AndResumes)
{
    for (uint64_t at : {4 * MiB, 8 * MiB}) {
        SCOPED_TRACE(at);
        std::atomic<bool> lost{true}, gone{false};
        std::atomic<int> failed_opens{0};
        fault_plan plan;
        plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD {
            if (!lost || offset != at)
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
        EXPECT_EQ(reads_in_flight(), 0);
        ASSERT_EQ(resume_scan(), 0);   // still gone: the scan tries to reopen and asks again
        for (int waited = 0; failed_opens == 0 && waited < 20000; ++waited)
            Sleep(1);
        ASSERT_GT(failed_opens.load(), 0);
        ASSERT_TRUE(wait_scan_value(213));
        EXPECT_EQ(reads_in_flight(), 0);
        lost = false;
        ASSERT_EQ(resume_scan(), 0);
        EXPECT_EQ(wait_scan_final(), 100u);
        EXPECT_EQ(get_disk_read_error_code(), 1117u);
        install_faults(nullptr);
    }
}

TEST_F(DeepPass, StopDuringDeviceLossKeepsThePercentage)
{
    fault_plan plan;
    plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD { return offset == 4 * MiB ? 1117 : 0; };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(wait_scan_value(213));
    EXPECT_EQ(stop_scan(), 0);
    // the loss is found after the first buffer is offered: its percentage stays
    uint32_t progress = 0;
    get_scan_progress(&progress);
    EXPECT_EQ(progress, progress_after(4 * MiB));
}

TEST_F(DeepPass, NoSuchDeviceReadsTheSameRangeAgain)
{
    for (int readers : READERS) {
        SCOPED_TRACE(readers);
        set_read_ahead_readers(readers);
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
        // the read after it may have started before the failure was taken: it is read again after it
        std::vector<uint64_t> expected = {0, 4 * MiB, 4 * MiB, 8 * MiB};
        if (starts.size() == 5)
            expected.insert(expected.begin() + 2, 8 * MiB);
        EXPECT_TRUE(same_starts(starts, expected, read_ahead_readers()));
        install_faults(nullptr);
    }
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

// Each read after the first runs while the buffer before it is offered: it
// is held until the pass has published the progress after that buffer, which
// it does only once that buffer is offered. A pass that read before offering
// would keep the progress where it was and the held read would give up.
TEST_F(DeepPass, ProgressTraceWithTheNextReadInFlight)
{
    std::mutex lock;
    std::vector<uint32_t> seen;
    std::vector<bool> reached;
    fault_plan plan;
    plan.before_read = [&](uint64_t offset) {
        const bool ok = offset == 0 || progress_reaches(progress_after(offset));
        std::lock_guard<std::mutex> guard(lock);
        reached.push_back(ok);
        seen.push_back(g_scan_progress.load());
    };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    // an unknown file system jumps to 30; the deep pass stays at 99 or less until its end
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(reached, std::vector<bool>(3, true));
    EXPECT_EQ(seen, (std::vector<uint32_t>{30u, progress_after(4 * MiB), progress_after(8 * MiB)}));
}

// The reads run on the reader threads for the whole pass (as many as reads
// run at once); without one the scan thread reads, read after read, and the
// pass ends as with one.
TEST_F(DeepPass, WithoutAReaderThreadTheScanThreadReads)
{
    std::mutex lock;
    std::vector<DWORD> readers;
    std::atomic<DWORD> scan_thread{0};
    fault_plan plan;
    plan.before_read = [&](uint64_t) {
        std::lock_guard<std::mutex> guard(lock);
        readers.push_back(GetCurrentThreadId());
    };
    plan.fail_sync = [&](uint64_t) -> DWORD {   // the first sector is read on the scan thread
        scan_thread = GetCurrentThreadId();
        return 0;
    };
    plan.fail_start = [](uint64_t offset, DWORD) -> DWORD { return offset == 4 * MiB ? ERROR_GEN_FAILURE : 0; };
    install_faults(&plan);
    for (bool thread_fails : {false, true}) {
        SCOPED_TRACE(thread_fails);
        set_read_ahead_thread_failure(thread_fails);
        readers.clear();
        const uint64_t unsurveyed = deep_pass_unsurveyed_buffers();
        ASSERT_EQ(start_scan_partion(0, nullptr), 0);
        EXPECT_EQ(wait_scan_final(), 100u);
        EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
        // every buffer, the one offered as zeros too, is offered with its survey
        EXPECT_EQ(deep_pass_unsurveyed_buffers(), unsurveyed);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(readers.size(), 3u);
        const std::set<DWORD> threads(readers.begin(), readers.end());
        if (thread_fails) {
            EXPECT_EQ(threads, std::set<DWORD>{scan_thread.load()});
        } else {
            EXPECT_LE(threads.size(), size_t(read_ahead_readers()));
            EXPECT_EQ(threads.count(scan_thread.load()), 0u);
        }
    }
}

// Without the event of a third slot the pass reads with two readers at most
// and ends as with them; the two events every pass needs still end it.
TEST_F(DeepPass, WithoutAThirdEventFewerReadsRunAtOnce)
{
    std::mutex lock;
    std::set<DWORD> threads;
    fault_plan plan;
    plan.before_read = [&](uint64_t) {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(GetCurrentThreadId());
    };
    install_faults(&plan);
    set_read_ahead_readers(3);
    set_read_buffer_limit(MiB);   // ten reads
    set_read_event_failure(3);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    set_read_event_failure(0);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 2u);
}

// A stop while reads are in flight (as many as run at once), with reads done
// before them that the scan thread has not taken yet (buffers of 1 MiB: the
// reader is three reads ahead when the fourth starts): the pass waits for
// those reads, starts no other, and leaves nothing running when it ends.
TEST_F(DeepPass, StopWhileReadsAreInFlight)
{
    for (int readers : READERS)
        for (uint64_t buffer : {4 * MiB, MiB}) {
            SCOPED_TRACE(testing::Message() << readers << " readers, buffer " << buffer);
            set_read_ahead_readers(readers);
            const uint64_t held_at = buffer == MiB ? 3 * MiB : 4 * MiB;
            const int reads_left = int((IMAGE_BYTES - held_at + buffer - 1) / buffer);
            const int running = std::min(read_ahead_readers(), reads_left);   // the reads held
            const uint64_t last = held_at + (running - 1) * buffer;           // the last one
            std::mutex lock;
            std::vector<uint64_t> starts;
            std::atomic<int> holding{0};
            gate held;
            fault_plan plan;
            plan.before_read = [&](uint64_t offset) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    starts.push_back(offset);
                }
                if (offset >= held_at) {
                    if (++holding == running)
                        SetEvent(held.reached);
                    WaitForSingleObject(held.event, 10000);
                }
            };
            install_faults(&plan);
            set_read_buffer_limit(buffer == MiB ? MiB : 0);
            ASSERT_EQ(start_scan_partion(0, nullptr), 0);
            ASSERT_TRUE(held.wait_reached());
            EXPECT_EQ(stop_scan_while_held(held), 0);
            EXPECT_EQ(reads_in_flight(), 0);
            uint32_t progress = 0;
            get_scan_progress(&progress);
            EXPECT_LT(progress, 100u);
            std::vector<uint64_t> expected;
            for (uint64_t at = 0; at <= last; at += buffer)
                expected.push_back(at);
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_TRUE(same_starts(starts, expected, read_ahead_readers()));
            install_faults(nullptr);
        }
}

// A pause given while reads are in flight (as many as run at once; buffers
// of 1 MiB) takes hold once they are complete: no other read starts until
// the resume.
TEST_F(DeepPass, PauseWhileReadsAreInFlight)
{
    for (int readers : READERS) {
        SCOPED_TRACE(readers);
        set_read_ahead_readers(readers);
        set_read_buffer_limit(MiB);
        const int running = read_ahead_readers();
        const uint64_t next = (4 + running) * MiB;   // the first read not in flight at the pause
        std::atomic<bool> started_while_paused{false};
        std::atomic<bool> next_started{false};
        std::atomic<int> holding{0};
        gate held;
        fault_plan plan;
        plan.before_read = [&](uint64_t offset) {
            if (offset >= 4 * MiB && offset < next) {
                if (++holding == running)
                    SetEvent(held.reached);
                WaitForSingleObject(held.event, 10000);
            }
            if (offset == next) {
                next_started = true;
                if (g_scan_flags.load() & SCAN_FLAG_PAUSE)
                    started_while_paused = true;
            }
        };
        install_faults(&plan);
        ASSERT_EQ(start_scan_partion(0, nullptr), 0);
        ASSERT_TRUE(held.wait_reached());
        ASSERT_EQ(pause_scan(), 0);
        held.open();
        // give the pass the time to reach its pause; a read started meanwhile is a fault
        for (int waited = 0; waited < 300 && !next_started; ++waited)
            Sleep(1);
        EXPECT_FALSE(next_started.load());
        ASSERT_EQ(resume_scan(), 0);
        EXPECT_EQ(wait_scan_final(), 100u);
        EXPECT_TRUE(next_started.load());
        EXPECT_FALSE(started_while_paused.load());
        install_faults(nullptr);
    }
}

// Two reads run at once: the read at 8 MiB starts and completes while the
// one at 4 MiB is held before it starts. One reader at a time would wait for
// the held read, and the hold would give up.
TEST_F(DeepPass, ALaterReadRunsWhileAnEarlierOneIsHeld)
{
    set_read_ahead_readers(2);
    std::atomic<bool> later_done{false};
    gate later;   // reached when the read at 8 MiB is complete
    fault_plan plan = later_read_first(4 * MiB, 8 * MiB, later, later_done);
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    EXPECT_EQ(wait_scan_final(), 100u);
    EXPECT_TRUE(later_done.load());
    EXPECT_EQ(reads_in_flight(), 0);
}

} // namespace
