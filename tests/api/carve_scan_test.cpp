#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "api/delver.h"
#include "api/fault_io.h"
#include "api/read_ahead.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "support/test_paths.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
using carve = std::tuple<uint64_t, uint64_t, std::wstring>;   // start, size, extension

struct planted_file {
    std::string name;
    uint64_t start, size;
};

std::vector<planted_file> manifest()
{
    std::vector<planted_file> out;
    std::ifstream in(fixture_dir() + "/api_planted/planted.txt");
    planted_file f;
    while (in >> f.name >> f.start >> f.size)
        out.push_back(f);
    return out;
}

std::wstring extension_of(const std::string& name)
{
    std::string e = name.substr(name.rfind('.'));
    return std::wstring(e.begin(), e.end());
}

std::set<carve> expected(uint64_t base, const std::vector<std::string>& except = {})
{
    std::set<carve> out;
    for (const auto& f : manifest())
        if (std::find(except.begin(), except.end(), f.name) == except.end())
            out.insert({base + f.start, f.size, extension_of(f.name)});
    return out;
}

std::vector<scan_file_info> g_reports;
void collect(scan_file_info* info) { g_reports.push_back(*info); }

// The carves in the order they were reported.
std::vector<carve> carves_in_order()
{
    std::vector<carve> out;
    for (const auto& info : g_reports) {
        file_table_record record;
        EXPECT_EQ(found_file_table_get(info.id, &record), 0);
        std::wstring name = info.name;
        out.push_back({record.extents.at(0).offset, record.size, name.substr(name.rfind(L'.'))});
    }
    return out;
}

std::set<carve> carves_of_reports()
{
    const std::vector<carve> in_order = carves_in_order();
    return std::set<carve>(in_order.begin(), in_order.end());
}

std::set<carve> scan(const partion_record& record, uint32_t expected_final = 100)
{
    set_partion_records({record});
    g_reports.clear();
    EXPECT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), expected_final);
    return carves_of_reports();
}

const uint64_t IMAGE_SECTORS = (9 * MiB + 3 * 512) / 512;

partion_record plain_record()
{
    return image_record(fixture_path("api_planted/planted.img"), 0, IMAGE_SECTORS, L"D:");
}

class CarveScan : public testing::Test {
protected:
    void TearDown() override
    {
        install_faults(nullptr);
        set_read_ahead_thread_failure(false);
        set_read_ahead_buffers(0);
        set_read_ahead_readers(0);
    }
};

// One read at a time and the default, which may run several at once.
const int READERS[] = {1, 0};

// Carves of the first 4 MiB buffer (files that end in it).
std::set<carve> first_buffer_carves()
{
    std::set<carve> out;
    for (const auto& f : manifest())
        if (f.start + f.size <= 4 * MiB)
            out.insert({f.start, f.size, extension_of(f.name)});
    return out;
}

HANDLE g_found_event = nullptr;
void collect_and_signal(scan_file_info* info)
{
    collect(info);
    SetEvent(g_found_event);
}

// The read of the second buffer is in flight while the first is offered: it
// is held until a file from the first buffer's sectors has been reported.
// A pass that read the second buffer before offering the first would report
// nothing meanwhile, and the held read would give up.
TEST_F(CarveScan, TheNextReadRunsWhileABufferIsOffered)
{
    g_found_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> found_first{false};
    fault_plan plan;
    plan.before_read = [&](uint64_t offset) {
        if (offset == 4 * MiB)
            found_first = WaitForSingleObject(g_found_event, 10000) == WAIT_OBJECT_0;
    };
    install_faults(&plan);
    set_partion_records({plain_record()});
    g_reports.clear();
    ASSERT_EQ(start_scan_partion(0, collect_and_signal), 0);
    EXPECT_EQ(wait_scan_final(60000), 100u);
    EXPECT_TRUE(found_first.load());
    EXPECT_EQ(carves_of_reports(), expected(0));
    CloseHandle(g_found_event);
    g_found_event = nullptr;
}

// The scan thread is held in the offer of the first buffer (in the report
// of the first file found there) until the read of the third buffer has
// started: the reader reads two buffers ahead. With at most one read ahead
// the third read would wait for the first buffer, and the hold would give up.
struct held_first_report {
    gate third_read;                      // passed when the read at 8 MiB starts
    std::atomic<bool> waited{false};      // the first report waited for it
    std::atomic<bool> in_first{false};    // the first report came in the first buffer's offer
    std::atomic<bool> reached{false};
};
held_first_report* g_held = nullptr;

void hold_first_report(scan_file_info* info)
{
    collect(info);
    if (!g_held || g_held->waited.exchange(true))
        return;
    g_held->in_first = g_scan_progress.load() == 30;   // no buffer offered yet
    g_held->reached = g_held->third_read.wait_reached();
}

// Starts of the reads, and the first report held until the third read starts.
struct read_ahead_plan {
    std::mutex lock;
    std::vector<uint64_t> starts;
    held_first_report held;
    fault_plan plan;
    read_ahead_plan()
    {
        plan.before_read = [this](uint64_t offset) {
            {
                std::lock_guard<std::mutex> guard(lock);
                starts.push_back(offset);
            }
            if (offset == 8 * MiB)
                SetEvent(held.third_read.reached);
        };
        g_held = &held;
    }
    ~read_ahead_plan() { g_held = nullptr; }
    std::vector<uint64_t> started()
    {
        std::lock_guard<std::mutex> guard(lock);
        return starts;
    }
};

TEST_F(CarveScan, TheReaderReadsSeveralBuffersAhead)
{
    read_ahead_plan reads;
    install_faults(&reads.plan);
    set_partion_records({plain_record()});
    g_reports.clear();
    ASSERT_EQ(start_scan_partion(0, hold_first_report), 0);
    EXPECT_EQ(wait_scan_final(60000), 100u);
    EXPECT_TRUE(reads.held.in_first.load());
    EXPECT_TRUE(reads.held.reached.load());
    EXPECT_TRUE(same_starts(reads.started(), {0, 4 * MiB, 8 * MiB}, read_ahead_readers()));
    EXPECT_EQ(carves_of_reports(), expected(0));
}

// The read at 4 MiB is held until the one at 8 MiB is complete: the later
// read done first changes nothing in what is found nor in the order it is
// reported, against a pass reading one buffer at a time.
TEST_F(CarveScan, ALaterReadDoneFirstKeepsTheFoundListAndItsOrder)
{
    set_read_ahead_readers(1);
    scan(plain_record());
    const std::vector<carve> clean = carves_in_order();
    ASSERT_EQ(std::set<carve>(clean.begin(), clean.end()), expected(0));

    set_read_ahead_readers(2);
    std::atomic<bool> later_first{false};
    gate later;   // reached when the read at 8 MiB is complete
    fault_plan plan = later_read_first(4 * MiB, 8 * MiB, later, later_first);
    install_faults(&plan);
    scan(plain_record());
    EXPECT_TRUE(later_first.load());
    EXPECT_EQ(carves_in_order(), clean);
}

// A read that must be done again (the device was lost when it started, or
// it completed with 433) while the reads after it are done or running: they
// are read again after it, and nothing is offered at another offset than
// its own.
TEST_F(CarveScan, AReadDoneAgainIsFollowedByTheReadsAfterIt)
{
    for (int readers : READERS)
        for (bool lost : {true, false}) {
            SCOPED_TRACE(testing::Message() << readers << " readers, lost " << lost);
            set_read_ahead_readers(readers);
            read_ahead_plan reads;
            std::atomic<int> failures{0};
            gate failed;   // reached once the read at 4 MiB has failed
            if (lost) {
                reads.plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD {
                    if (offset != 4 * MiB || failures++ != 0)
                        return 0;
                    SetEvent(failed.reached);
                    return 1117;
                };
            } else {
                reads.plan.fail_completion = [&](uint64_t offset) -> DWORD {
                    return offset == 4 * MiB && failures++ == 0 ? 433 : 0;
                };
                reads.plan.after_read = [&](uint64_t offset) {
                    if (offset == 4 * MiB)
                        SetEvent(failed.reached);
                };
            }
            // the read at 8 MiB runs when the one at 4 MiB fails (with
            // several readers, while the failure is taken)
            auto held_third = reads.plan.before_read;
            std::atomic<bool> third_after_failure{false};
            reads.plan.before_read = [&, held_third](uint64_t offset) {
                held_third(offset);
                if (offset == 8 * MiB && !third_after_failure)
                    third_after_failure = failed.wait_reached();
            };
            install_faults(&reads.plan);
            set_partion_records({plain_record()});
            g_reports.clear();
            ASSERT_EQ(start_scan_partion(0, hold_first_report), 0);
            if (lost) {
                ASSERT_TRUE(wait_scan_value(213));
                EXPECT_EQ(reads_in_flight(), 0);
                EXPECT_EQ(carves_of_reports(), first_buffer_carves());
                ASSERT_EQ(resume_scan(), 0);
            }
            EXPECT_EQ(wait_scan_final(60000), 100u);
            EXPECT_TRUE(reads.held.reached.load());
            EXPECT_TRUE(third_after_failure.load());
            EXPECT_EQ(failures.load(), 2);   // the failing range was read a second time
            EXPECT_TRUE(same_starts(reads.started(), {0, 4 * MiB, 8 * MiB, 4 * MiB, 8 * MiB}, read_ahead_readers()));
            EXPECT_EQ(carves_of_reports(), expected(0));
            install_faults(nullptr);
        }
}

TEST_F(CarveScan, FindsEveryPlantedFileAtItsDeviceOffset)
{
    ASSERT_EQ(manifest().size(), 5u);
    EXPECT_EQ(scan(plain_record()), expected(0));
    // the same bytes as a partition at sector 2048 give device offsets
    partion_record in_table = image_record(fixture_path("api_planted/planted_mbr.img"), 2048, IMAGE_SECTORS, L"E:");
    EXPECT_EQ(scan(in_table), expected(2048 * 512));
    for (const auto& info : g_reports) {
        EXPECT_EQ(std::wstring(info.path), L"E:\\恢复的其他重要文件");
        EXPECT_EQ(info.state, 30u);
    }
}

TEST_F(CarveScan, RecoveryGivesIdenticalBytes)
{
    partion_record in_table = image_record(fixture_path("api_planted/planted_mbr.img"), 2048, IMAGE_SECTORS, L"E:");
    scan(in_table);
    std::wstring dir = scratch_dir("carve_recovery");
    for (const auto& f : manifest()) {
        uint64_t id = UINT64_MAX;
        for (const auto& info : g_reports) {
            file_table_record record;
            found_file_table_get(info.id, &record);
            if (record.extents[0].offset == 2048 * 512 + f.start)
                id = info.id;
        }
        ASSERT_NE(id, UINT64_MAX) << f.name;
        std::wstring target = dir + L"\\" + std::wstring(f.name.begin(), f.name.end());
        ASSERT_EQ(start_recover_file(id, target.c_str()), 0);
        EXPECT_EQ(wait_recover_final(), 100u);
        EXPECT_EQ(read_file(target), read_file(fixture_path("api_planted/" + f.name))) << f.name;
    }
}

// With the reader thread and without it (the scan thread reads).
TEST_F(CarveScan, ReadFaults)
{
    ASSERT_FALSE(first_buffer_carves().empty());
    for (bool thread_fails : {false, true}) {
        SCOPED_TRACE(thread_fails);
        set_read_ahead_thread_failure(thread_fails);
        // device loss at the second buffer: 213 once the first is offered,
        // then the same carves after resume
        fault_plan loss;
        std::atomic<int> losses{0};
        loss.fail_start = [&](uint64_t offset, DWORD) -> DWORD {
            return offset == 4 * MiB && losses++ == 0 ? 1117 : 0;
        };
        // a failed completion is read again sector by sector: nothing is lost
        fault_plan completion;
        completion.fail_completion = [](uint64_t offset) -> DWORD { return offset == 4 * MiB ? ERROR_CRC : 0; };
        // a read that cannot start is offered as zeros: the file in it is gone, the rest stays
        fault_plan start;
        start.fail_start = [](uint64_t offset, DWORD) -> DWORD { return offset == 8 * MiB ? ERROR_GEN_FAILURE : 0; };

        install_faults(&loss);
        set_partion_records({plain_record()});
        g_reports.clear();
        ASSERT_EQ(start_scan_partion(0, collect), 0);
        ASSERT_TRUE(wait_scan_value(213));
        EXPECT_EQ(carves_of_reports(), first_buffer_carves());
        ASSERT_EQ(resume_scan(), 0);
        EXPECT_EQ(wait_scan_final(60000), 100u);
        EXPECT_EQ(carves_of_reports(), expected(0));

        install_faults(&completion);
        EXPECT_EQ(scan(plain_record()), expected(0));
        EXPECT_NE(get_disk_read_error_code() & 1u, 0u);

        install_faults(&start);
        EXPECT_EQ(scan(plain_record()), expected(0, {"small.jpg"}));
        EXPECT_EQ(get_disk_read_error_code(), DWORD(ERROR_GEN_FAILURE));
        install_faults(nullptr);
    }
}

TEST_F(CarveScan, ShortReadKeepsOffsets)
{
    // the record runs past the image's end: the last read comes back short
    partion_record longer = image_record(fixture_path("api_planted/planted.img"), 0, IMAGE_SECTORS + 64, L"D:");
    EXPECT_EQ(scan(longer), expected(0));
}

TEST_F(CarveScan, EncryptedFirstSector)
{
    fault_plan plan;
    plan.fail_sync = [](uint64_t offset) -> DWORD { return offset == 0 ? 0x80310000u : 0; };
    install_faults(&plan);
    scan(plain_record(), 10000);
}

void throw_out_of_memory(scan_file_info*) { throw std::bad_alloc(); }

std::atomic<bool> g_thrown{false};
void note_and_throw_out_of_memory(scan_file_info*)
{
    g_thrown = true;
    throw std::bad_alloc();
}

TEST_F(CarveScan, OutOfMemoryEndsTheScanNotTheProcess)
{
    // the read of the second buffer is still running while the pass unwinds:
    // the pass waits for it before it frees the buffers and closes the handle
    g_thrown = false;
    std::atomic<bool> held{false};
    fault_plan plan;
    plan.before_read = [&](uint64_t offset) {
        if (offset != 4 * MiB)
            return;
        for (int waited = 0; !g_thrown && waited < 10000; ++waited)
            Sleep(1);
        held = g_thrown.load();
    };
    install_faults(&plan);
    set_partion_records({plain_record()});
    ASSERT_EQ(start_scan_partion(0, note_and_throw_out_of_memory), 0);
    EXPECT_EQ(wait_scan_final(60000), 214u);
    EXPECT_TRUE(held.load());
    EXPECT_EQ(reads_in_flight(), 0);
    install_faults(nullptr);

    set_partion_records({plain_record()});
    ASSERT_EQ(start_scan_partion(0, throw_out_of_memory), 0);
    EXPECT_EQ(wait_scan_final(60000), 214u);
    EXPECT_EQ(stop_scan(), -1);   // the slot is free again
    EXPECT_EQ(scan(plain_record()), expected(0));
}

TEST_F(CarveScan, CarvingOverAFile)
{
    set_partion_records({plain_record()});
    std::wstring path = fixture_path("api_planted/planted.img");
    g_scan_progress.store(0);
    g_reports.clear();
    g_scan_callback.store(collect);
    EXPECT_EQ(file_type_parse_test(path, 100), 0);
    EXPECT_EQ(g_scan_progress.load(), 100u);
    EXPECT_EQ(carves_of_reports(), expected(0));
    testing::internal::CaptureStdout();
    output_decoder_info();
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("700 "), std::string::npos) << lines;
}

// The carving over a file carves the file: its size, not the end of
// partition record 0, bounds what it finds. It holds the scan slot for its
// run: a scan start meanwhile is refused, and stop_scan ends it.
TEST_F(CarveScan, CarvingOverAFileIsBoundedByTheFileAndHoldsTheScanSlot)
{
    std::wstring path = fixture_path("api_planted/planted.img");
    set_partion_records({image_record(path, 0, 1, L"D:")});   // a partition of one sector
    g_scan_progress.store(0);
    g_reports.clear();
    g_scan_callback.store(collect);
    ASSERT_EQ(file_type_parse_test(path, 100), 0);
    EXPECT_EQ(carves_of_reports(), expected(0));

    set_partion_records({plain_record()});
    gate second_read;
    fault_plan plan;
    plan.before_read = [&](uint64_t offset) {
        if (offset == 4 * MiB)
            second_read.pass();
    };
    install_faults(&plan);
    g_scan_progress.store(0);
    int result = -2;
    std::thread run([&] { result = file_type_parse_test(path, 100); });
    ASSERT_TRUE(second_read.wait_reached());
    EXPECT_EQ(start_scan_partion(0, collect), -1);
    const int stopped = stop_scan_while_held(second_read);
    run.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_LT(g_scan_progress.load(), 100u);
    install_faults(nullptr);

    // the slot is free again
    EXPECT_EQ(scan(plain_record()), expected(0));
}

} // namespace
