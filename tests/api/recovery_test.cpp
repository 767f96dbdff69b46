#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "api/delver.h"
#include "api/fault_io.h"
#include "api/file_recovery.h"
#include "found/found_file_table.h"
#include "api/overlapped_io.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "carving/file_type_parse.h"
#include "support/test_paths.h"

namespace {

constexpr uint64_t KiB = 1024;
std::wstring g_image;
std::vector<uint8_t> g_bytes;

uint64_t add_file(std::vector<file_extent> extents, uint64_t size, uint32_t partition = 0)
{
    found_file_record r;
    r.size = size;
    r.extents = std::move(extents);
    r.name = L"f.bin";
    r.time = 132223104000000000ull;   // 2020-01-01 UTC
    r.partition_index = partition;
    uint64_t id = found_file_table_count();
    EXPECT_TRUE(report_step(r));
    return id;
}

std::vector<uint8_t> expected_bytes(const std::vector<file_extent>& extents, uint64_t size,
                                    const std::vector<uint8_t>& device = g_bytes)
{
    std::vector<uint8_t> out;
    for (const auto& e : extents) {
        if (!extent_on_device(e))
            out.insert(out.end(), e.length, 0);
        else
            out.insert(out.end(), device.begin() + e.offset, device.begin() + e.offset + e.length);
    }
    out.resize(size);
    return out;
}

// The file's bytes when the device bytes [from, from + length) read as zeros.
std::vector<uint8_t> expected_with_zeros(const std::vector<file_extent>& extents, uint64_t size, uint64_t from,
                                         uint64_t length)
{
    std::vector<uint8_t> device = g_bytes;
    memset(device.data() + from, 0, length);
    return expected_bytes(extents, size, device);
}

// One-cluster (4 KiB) extents on every other cluster from `from`, last first when backwards.
std::vector<file_extent> every_other(uint64_t from, int count, bool backwards = false)
{
    std::vector<file_extent> out;
    for (int i = 0; i < count; ++i)
        out.push_back({from + uint64_t(backwards ? count - 1 - i : i) * 8 * KiB, 4 * KiB});
    return out;
}

// The same clusters in a random order.
std::vector<file_extent> shuffled_every_other(int count, uint32_t seed)
{
    std::vector<file_extent> out = every_other(0, count);
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

// Runs far apart in turn, each filling the holes of its region (the layout
// ntfs-3g gives a file written among deleted ones).
std::vector<file_extent> runs_in_turn(int count)
{
    std::vector<file_extent> out;
    for (int i = 0; i < count; ++i)
        out.push_back({uint64_t(i % 2) * 512 * KiB + uint64_t(i / 2) * 8 * KiB, 4 * KiB});
    return out;
}

std::vector<file_extent> joined(std::initializer_list<std::vector<file_extent>> parts)
{
    std::vector<file_extent> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint64_t bytes_of(const std::vector<file_extent>& extents)
{
    uint64_t n = 0;
    for (const auto& e : extents)
        n += e.length;
    return n;
}

// The bytes of the file that lie on the device, each extent's made up to whole sectors.
uint64_t sectors_to_read(const std::vector<file_extent>& extents, uint64_t size)
{
    uint64_t n = 0, at = 0;
    for (const auto& e : extents) {
        const uint64_t use = std::min(e.length, size - std::min(at, size));
        if (extent_on_device(e))
            n += (use + 511) / 512 * 512;
        at += use;
    }
    return n;
}

// A plan that counts the overlapped reads started and their bytes.
fault_plan counting_reads(std::atomic<int>& reads, std::atomic<uint64_t>& bytes)
{
    fault_plan plan;
    plan.fail_start = [&](uint64_t, DWORD length) -> DWORD {
        ++reads;
        bytes += length;
        return 0;
    };
    return plan;
}

uint32_t recover(uint64_t id, const std::wstring& target)
{
    EXPECT_EQ(start_recover_file(id, target.c_str()), 0);
    return wait_recover_final();
}

class Recovery : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_bytes = noise(1024 * KiB, 23);
        g_image = write_image("recover1m.img", g_bytes);
    }
    void SetUp() override
    {
        set_partion_records({image_record(g_image, 0, 2048, L"D:")});
        clear_last_scan_files_info();
        set_read_buffer_limit(64 * KiB);   // B = 64 KiB, so small files span several chunks
        dir_ = scratch_dir("recovery");
    }
    void TearDown() override
    {
        install_faults(nullptr);
        set_read_buffer_limit(0);
    }
    std::wstring dir_;
};

TEST_F(Recovery, ExtentsHolesAndSizes)
{
    struct Case { std::vector<file_extent> extents; uint64_t size; } cases[] = {
        {{{512 * KiB, 100 * KiB}, {EXTENT_HOLE, 50 * KiB}, {0, 200 * KiB}}, 350 * KiB},   // out of order, > 2B
        {{{4 * KiB, 300 * KiB}}, 250001},                                                  // extents beyond size
        {{{EXTENT_HOLE, 70 * KiB}, {1000 * KiB, 24 * KiB}}, 94 * KiB},                      // leading hole
        {{}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        uint64_t id = add_file(c.extents, c.size);
        std::wstring target = dir_ + L"\\out" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u);
        EXPECT_EQ(read_file(target), expected_bytes(c.extents, c.size)) << "case " << n;
    }
}

TEST_F(Recovery, ExtentsShortOfTheSizeEndWithZeros)
{
    struct Case { std::vector<file_extent> extents; uint64_t size; } cases[] = {
        {{{8 * KiB, 10 * KiB}}, 30 * KiB},                          // tail within one buffer
        {{{0, 10 * KiB}, {EXTENT_HOLE, 2 * KiB}}, 200 * KiB},      // tail of several buffers
        {{}, 100 * KiB},                                            // no extent at all
        {{{0, 10 * KiB}, {EXTENT_MISSING, 100 * KiB}, {8 * KiB, 4 * KiB}}, 114 * KiB},   // bytes lost inside
        {{{EXTENT_MISSING, 2 * KiB}}, 2 * KiB},                                          // nothing but lost bytes
    };
    int n = 0;
    for (const auto& c : cases) {
        g_read_problem.store(0);
        uint64_t id = add_file(c.extents, c.size);
        std::wstring target = dir_ + L"\\short" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u);
        EXPECT_EQ(read_file(target), expected_bytes(c.extents, c.size)) << "case " << n;
        EXPECT_EQ(get_disk_read_error_code(), 3u) << "case " << n;
    }
}

// A size from the disk may claim anything: the zeros after the extents stop
// at the partition's size (1 MiB here), and without a partition record that
// tells a size (the test entry's own device) none are written.
TEST_F(Recovery, MissingTailNeverLongerThanThePartition)
{
    set_read_buffer_limit(0);
    set_target_write_limit(8 * 1024 * KiB);   // a tail not cut ends with 108, not with a full disk
    g_read_problem.store(0);
    const std::vector<file_extent> extents = {{4 * KiB, 10 * KiB}};
    uint64_t id = add_file(extents, 1ull << 40);
    std::wstring target = dir_ + L"\\claims_a_tebibyte.bin";
    EXPECT_EQ(recover(id, target), 100u);
    EXPECT_EQ(read_file(target), expected_bytes(extents, 10 * KiB + 1024 * KiB));
    EXPECT_EQ(get_disk_read_error_code(), 3u);

    g_read_problem.store(0);
    uint64_t elsewhere = add_file(extents, 1ull << 40, 42);
    std::wstring device = g_image;
    target = dir_ + L"\\test_entry.bin";
    EXPECT_EQ(RecoverFileIDTest(elsewhere, target, device), 0);
    EXPECT_EQ(read_file(target), expected_bytes(extents, 10 * KiB));
    EXPECT_EQ(get_disk_read_error_code(), 3u);
    set_target_write_limit(0);
}

TEST_F(Recovery, TargetTimeIsTheFileTime)
{
    uint64_t id = add_file({}, 0);
    std::wstring target = dir_ + L"\\empty.bin";
    ASSERT_EQ(recover(id, target), 100u);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
    uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, 132223104000000000ull);
}

TEST_F(Recovery, ResultCodes)
{
    uint64_t good = add_file({{0, 4 * KiB}}, 4 * KiB);
    uint64_t orphan = add_file({{0, 4 * KiB}}, 4 * KiB, 7);
    std::wstring existing = dir_ + L"\\exists.bin";
    {
        HANDLE h = CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD w;
        WriteFile(h, "keep", 4, &w, nullptr);
        CloseHandle(h);
    }
    EXPECT_EQ(recover(found_file_table_count(), dir_ + L"\\bad_id.bin"), 102u);
    EXPECT_EQ(recover(orphan, dir_ + L"\\orphan.bin"), 103u);
    EXPECT_EQ(recover(good, existing), 1080u);
    std::vector<uint8_t> kept = read_file(existing);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    set_read_buffer_limit(256);
    EXPECT_EQ(recover(good, dir_ + L"\\nobuf.bin"), 116u);
    uint32_t progress = 0;
    EXPECT_EQ(get_recover_progress(&progress), -1);
    EXPECT_EQ(progress, 116u);
    set_read_buffer_limit(64 * KiB);

    fault_plan no_overlapped;
    no_overlapped.fail_open = [](const std::wstring&, bool overlapped) -> DWORD { return overlapped ? 5 : 0; };
    install_faults(&no_overlapped);
    EXPECT_EQ(recover(good, dir_ + L"\\noasync.bin"), 104u);
    install_faults(nullptr);
    set_read_event_failure(1);
    EXPECT_EQ(recover(good, dir_ + L"\\noevent1.bin"), 105u);
    set_read_event_failure(2);
    EXPECT_EQ(recover(good, dir_ + L"\\noevent2.bin"), 106u);
    set_read_event_failure(0);

    // The destination fills up: in the middle of the copy, and at the one
    // write of a file held in memory.
    uint64_t larger = add_file({{0, 200 * KiB}}, 200 * KiB);
    found_file_record resident;
    resident.size = 700;
    resident.name = L"resident.txt";
    resident.inline_data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(700, 'r'));
    uint64_t in_memory = found_file_table_count();
    ASSERT_TRUE(report_step(resident));
    set_target_write_limit(100 * KiB);
    EXPECT_EQ(recover(larger, dir_ + L"\\full.bin"), 108u);
    EXPECT_EQ(read_file(dir_ + L"\\full.bin").size(), 100 * KiB) << "what fitted stays";
    // ... and while a scattered file's groups are written beside its reads:
    // the failed write ends the copy with the same code, wherever it falls.
    const std::vector<file_extent> scattered = every_other(0, 100);
    const uint64_t scattered_id = add_file(scattered, 400 * KiB);
    for (uint64_t limit : {1 * KiB, 100 * KiB, 399 * KiB}) {
        set_target_write_limit(limit);
        const std::wstring target = dir_ + L"\\full_scattered" + std::to_wstring(limit) + L".bin";
        EXPECT_EQ(recover(scattered_id, target), 108u) << limit;
        const std::vector<uint8_t> kept = read_file(target);
        EXPECT_LE(kept.size(), limit);
        EXPECT_TRUE(kept == std::vector<uint8_t>(expected_bytes(scattered, kept.size()))) << limit;
    }
    set_target_write_limit(500);
    EXPECT_EQ(recover(in_memory, dir_ + L"\\full_resident.txt"), 110u);
    set_target_write_limit(0);
    // Held bytes fewer than the size: nothing past them is written.
    resident.size = 800;
    uint64_t short_held = found_file_table_count();
    ASSERT_TRUE(report_step(resident));
    EXPECT_EQ(recover(short_held, dir_ + L"\\short_resident.txt"), 110u);
}

TEST_F(Recovery, InlineDataNeedsNoDevice)
{
    found_file_record r;
    r.size = 700;
    r.name = L"resident.txt";
    r.partition_index = 9;   // no record: never read
    auto bytes = std::vector<uint8_t>(700, 'r');
    r.inline_data = std::make_shared<const std::vector<uint8_t>>(bytes);
    uint64_t id = found_file_table_count();
    ASSERT_TRUE(report_step(r));
    std::wstring target = dir_ + L"\\resident.txt";
    EXPECT_EQ(recover(id, target), 100u);
    EXPECT_EQ(read_file(target), bytes);
}

TEST_F(Recovery, ReservedDeviceNameBecomesAFile)
{
    uint64_t id = add_file({{8 * KiB, 3 * KiB}}, 3 * KiB);
    std::wstring target = dir_ + L"\\NUL.docx";
    std::wstring exact = L"\\\\?\\" + target;   // the scratch clean-up cannot name it otherwise
    DeleteFileW(exact.c_str());
    EXPECT_EQ(recover(id, target), 100u);
    EXPECT_EQ(read_file(exact), expected_bytes({{8 * KiB, 3 * KiB}}, 3 * KiB));
    DeleteFileW(exact.c_str());
}

TEST_F(Recovery, ReadErrors)
{
    const std::vector<file_extent> whole_file = {{0, 256 * KiB}};
    const std::vector<uint8_t> whole = expected_bytes(whole_file, 256 * KiB);
    auto zeroed = [&](uint64_t from, uint64_t length) {
        std::vector<uint8_t> bytes = whole;
        memset(bytes.data() + from, 0, length);
        return bytes;
    };
    // a chunk that cannot start is written as zeros
    fault_plan start_fails;
    start_fails.fail_start = [](uint64_t offset, DWORD) -> DWORD { return offset == 64 * KiB ? ERROR_GEN_FAILURE : 0; };
    // a chunk whose completion fails is read again sector by sector
    fault_plan completion_fails;
    completion_fails.fail_completion = [](uint64_t offset) -> DWORD { return offset == 64 * KiB ? ERROR_CRC : 0; };
    // ... and when the device cannot be reopened for that, zeros, never an older chunk's bytes
    fault_plan no_reopen = completion_fails;
    no_reopen.fail_open = [](const std::wstring&, bool overlapped) -> DWORD { return overlapped ? 0 : 5; };
    // the same for the first and the last chunk
    fault_plan first_no_reopen = no_reopen;
    first_no_reopen.fail_completion = [](uint64_t offset) -> DWORD { return offset == 0 ? ERROR_CRC : 0; };
    fault_plan last_no_reopen = no_reopen;
    last_no_reopen.fail_completion = [](uint64_t offset) -> DWORD { return offset == 192 * KiB ? ERROR_CRC : 0; };
    // a read across the image's end comes back short
    fault_plan short_no_reopen;
    short_no_reopen.fail_open = no_reopen.fail_open;
    std::vector<uint8_t> short_tail = expected_bytes({{0, 64 * KiB}}, 64 * KiB);
    short_tail.resize(112 * KiB, 0);
    // The read-problem word keeps a trace of every chunk not read as it is:
    // the start's error, or 3 from the re-read (of no bytes when the device
    // could not be opened for it).
    struct Case { const char* what; fault_plan* plan; std::vector<file_extent> extents; std::vector<uint8_t> bytes; uint32_t word; } cases[] = {
        {"start fails", &start_fails, whole_file, zeroed(64 * KiB, 64 * KiB), ERROR_GEN_FAILURE},
        {"completion fails", &completion_fails, whole_file, whole, 3},
        {"no reopen", &no_reopen, whole_file, zeroed(64 * KiB, 64 * KiB), 3},
        {"no reopen, first chunk", &first_no_reopen, whole_file, zeroed(0, 64 * KiB), 3},
        {"no reopen, last chunk", &last_no_reopen, whole_file, zeroed(192 * KiB, 64 * KiB), 3},
        {"short, no reopen", &short_no_reopen, {{0, 64 * KiB}, {1000 * KiB, 48 * KiB}}, short_tail, 3},
    };
    int n = 0;
    for (const auto& c : cases) {
        install_faults(c.plan);
        g_read_problem.store(0);
        uint64_t id = add_file(c.extents, c.bytes.size());
        std::wstring target = dir_ + L"\\err" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        EXPECT_EQ(read_file(target), c.bytes) << c.what;
        EXPECT_EQ(get_disk_read_error_code(), c.word) << c.what;
    }
}

// Extents that lie near each other on the device are read together, whatever
// their order in the file: the bytes are those of one read per extent, in far
// fewer reads (the buffers are 64 KiB here), and never more than twice the
// file's bytes read. Where the gaps outweigh the file (one cluster of it
// between three of other files) the narrowest are read through, as many as
// the file's bytes pay for.
TEST_F(Recovery, NearExtentsAreReadTogether)
{
    std::vector<file_extent> one_in_four;
    for (uint64_t i = 0; i < 40; ++i)
        one_in_four.push_back({i * 16 * KiB, 4 * KiB});
    const std::vector<file_extent> shuffled = shuffled_every_other(64, 7);
    const std::vector<file_extent> in_turn = runs_in_turn(32);
    // Clusters far apart, a few of them close: only the close ones are read together.
    const std::vector<file_extent> spread = {{0, 4 * KiB}, {60 * KiB, 4 * KiB}, {300 * KiB, 4 * KiB},
                                          {600 * KiB, 4 * KiB}, {608 * KiB, 4 * KiB}, {900 * KiB, 4 * KiB}};
    struct Case { const char* what; std::vector<file_extent> extents; uint64_t size; int most_reads; uint32_t word; } cases[] = {
        {"every other cluster", every_other(0, 100), 400 * KiB, 13, 0},
        {"every other cluster, backwards", every_other(0, 100, true), 400 * KiB, 13, 0},
        {"shuffled", shuffled, 256 * KiB, 8, 0},
        {"runs far apart in turn", in_turn, 128 * KiB, 4, 0},
        {"clusters far apart", spread, 24 * KiB, 5, 0},
        {"holes and lost bytes between",
         {{0, 4 * KiB}, {EXTENT_HOLE, KiB}, {8 * KiB, 4 * KiB}, {EXTENT_MISSING, 3 * KiB}, {16 * KiB, 4 * KiB},
          {EXTENT_MISSING, 100 * KiB}, {24 * KiB, 4 * KiB}, {EXTENT_HOLE, 70 * KiB}, {32 * KiB, 4 * KiB}},
         194 * KiB, 1, 3},
        {"holes first", joined({{{EXTENT_HOLE, 10 * KiB}}, every_other(100 * KiB, 4)}), 26 * KiB, 1, 0},
        {"a large extent among small ones",
         {{0, 4 * KiB}, {8 * KiB, 4 * KiB}, {16 * KiB, 200 * KiB}, {300 * KiB, 4 * KiB}, {310 * KiB, 4 * KiB}},
         216 * KiB, 8, 0},
        {"the same bytes twice", {{4 * KiB, 4 * KiB}, {4 * KiB, 4 * KiB}, {0, 8 * KiB}, {6 * KiB, 4 * KiB}},
         20 * KiB, 1, 0},
        {"lengths of part of a sector", {{0, 1000}, {2048, 1000}, {4096, 3000}, {10240, 100}}, 5100, 1, 0},
        {"the size ends inside a group", every_other(0, 20), 40 * KiB + 100, 2, 0},
        {"a span of one buffer, then one sector more",
         {{0, 28 * KiB}, {36 * KiB, 28 * KiB}, {100 * KiB, 28 * KiB}, {136 * KiB + 512, 28 * KiB}}, 112 * KiB, 3, 0},
        {"reaching the image's end", every_other(1024 * KiB - 64 * KiB, 8, true), 32 * KiB, 1, 0},
        {"one cluster in four", one_in_four, 160 * KiB, 30, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::atomic<int> reads{0};
        std::atomic<uint64_t> bytes{0};
        fault_plan counting = counting_reads(reads, bytes);
        install_faults(&counting);
        g_read_problem.store(0);
        uint64_t id = add_file(c.extents, c.size);
        std::wstring target = dir_ + L"\\near" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        EXPECT_TRUE(read_file(target) == expected_bytes(c.extents, c.size)) << c.what;
        EXPECT_EQ(get_disk_read_error_code(), c.word) << c.what;
        EXPECT_LE(reads.load(), c.most_reads) << c.what;
        EXPECT_LE(bytes.load(), 2 * sectors_to_read(c.extents, c.size)) << c.what;
    }
}

// A read of several extents that fails is done again one extent at a time,
// so an unreadable sector does to the file what it does when each extent is
// read on its own: a bad sector between the extents does nothing, one inside
// an extent gives the same zeros, read-problem word and result codes.
TEST_F(Recovery, ReadErrorsInsideAReadOfSeveralExtents)
{
    // Two reads of eight extents each, lost bytes at the end of the first.
    const std::vector<file_extent> file =
        joined({every_other(64 * KiB, 8), {{EXTENT_MISSING, KiB}}, every_other(128 * KiB, 8)});
    const uint64_t size = bytes_of(file);
    auto covering = [](uint64_t sector, DWORD error) {
        return [=](uint64_t offset, DWORD length) -> DWORD {
            return offset <= sector && sector < offset + length ? error : 0;
        };
    };
    auto only = [](uint64_t sector, DWORD error) {
        return [=](uint64_t offset) -> DWORD { return offset == sector ? error : 0; };
    };
    auto no_reopen = [](const std::wstring&, bool overlapped) -> DWORD { return overlapped ? 0 : 5; };
    struct Case {
        const char* what;
        fault_plan plan;
        uint64_t zero_from, zero_length;
        uint32_t word;
    } cases[] = {
        {"between extents, read does not start", {covering(68 * KiB, ERROR_SEEK)}, 0, 0, 3},
        {"between extents, read fails", {nullptr, nullptr, covering(68 * KiB, ERROR_CRC)}, 0, 0, 3},
        // The start's error is stored, the lost bytes after it add 3.
        {"inside an extent, read does not start", {covering(80 * KiB, ERROR_SEEK)}, 80 * KiB, 4 * KiB,
         ERROR_SEEK | 3},
        {"inside an extent, one sector unreadable",
         {nullptr, nullptr, covering(80 * KiB + 512, ERROR_CRC), only(80 * KiB + 512, ERROR_CRC)}, 80 * KiB + 512, 512,
         3},
        {"inside an extent, device not reopened", {nullptr, nullptr, covering(80 * KiB, ERROR_CRC), nullptr, no_reopen},
         80 * KiB, 4 * KiB, 3},
        {"the file's first sector", {nullptr, nullptr, covering(64 * KiB, ERROR_CRC), only(64 * KiB, ERROR_CRC)},
         64 * KiB, 512, 3},
        // After the lost bytes' 3, the start's error replaces the word.
        {"first extent of the second read", {covering(128 * KiB, ERROR_SEEK)}, 128 * KiB, 4 * KiB, ERROR_SEEK},
        {"last extent", {covering(184 * KiB, ERROR_SEEK)}, 184 * KiB, 4 * KiB, ERROR_SEEK},
        {"device lost between extents", {covering(68 * KiB, 1117)}, 0, 0, 3},
    };
    int n = 0;
    for (auto& c : cases) {
        install_faults(&c.plan);
        g_read_problem.store(0);
        uint64_t id = add_file(file, size);
        std::wstring target = dir_ + L"\\merged" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        EXPECT_TRUE(read_file(target) == expected_with_zeros(file, size, c.zero_from, c.zero_length)) << c.what;
        EXPECT_EQ(get_disk_read_error_code(), c.word) << c.what;
    }
    // A lost device ends the copy as a single read's loss does: 107 for the
    // file's first extent, 109 for any later one.
    struct Loss { const char* what; uint64_t sector; uint32_t code; } losses[] = {
        {"first extent", 64 * KiB, 107},
        {"inside the first read", 80 * KiB, 109},
        {"first extent of the second read", 128 * KiB, 109},
    };
    for (const auto& l : losses) {
        fault_plan plan{covering(l.sector, 1117)};
        install_faults(&plan);
        uint64_t id = add_file(file, size);
        EXPECT_EQ(recover(id, dir_ + L"\\lost" + std::to_wstring(n++) + L".bin"), l.code) << l.what;
    }
    // Lost while the first read of several was under way: the first
    // extent's own read, which a copy in file order starts first, fails.
    fault_plan lost_during_first;
    lost_during_first.fail_completion_span = covering(64 * KiB, 1117);
    lost_during_first.fail_start = [](uint64_t offset, DWORD length) -> DWORD {
        return offset == 64 * KiB && length == 4 * KiB ? 1117 : 0;
    };
    install_faults(&lost_during_first);
    uint64_t id = add_file(file, size);
    EXPECT_EQ(recover(id, dir_ + L"\\lost_during_first.bin"), 107u);
}

// A copy that ends early keeps the file's bytes read before the failure, up
// to the first extent not written, as extents read and written one by one in
// file order would (a full disk keeps every extent that fits), and the word
// carries the marks of those bytes only (with a lost device's error last).
TEST_F(Recovery, FailedCopyKeepsWhatWasRead)
{
    const std::vector<file_extent> scattered = every_other(0, 100);
    std::vector<file_extent> far_apart;   // read one by one, several reads a buffer
    for (uint64_t i = 0; i < 40; ++i)
        far_apart.push_back({i * 16 * KiB, 4 * KiB});
    const std::vector<file_extent> lost_inside =
        joined({every_other(0, 10), {{EXTENT_MISSING, 4 * KiB}}, every_other(200 * KiB, 10)});
    const std::vector<file_extent> shuffled = shuffled_every_other(100, 3);
    const std::vector<file_extent> backwards = {{512 * KiB, 4 * KiB}, {0, 4 * KiB}};
    fault_plan lost_everywhere;
    lost_everywhere.fail_start = [](uint64_t, DWORD) -> DWORD { return 1117; };
    auto lost_at = [](uint64_t sector) {
        fault_plan plan;
        plan.fail_start = [=](uint64_t offset, DWORD length) -> DWORD {
            return offset <= sector && sector < offset + length ? 1117 : 0;
        };
        return plan;
    };
    struct Case {
        const char* what;
        std::vector<file_extent> extents;
        uint64_t write_limit;
        fault_plan plan;
        uint32_t code;
        uint64_t kept;
        uint32_t word;
    } cases[] = {
        {"disk full at once", scattered, 1 * KiB, {}, 108, 0, 0},
        {"disk full after 25 extents", scattered, 100 * KiB, {}, 108, 100 * KiB, 0},
        {"disk full at the last extent", scattered, 399 * KiB, {}, 108, 396 * KiB, 0},
        {"disk full before lost bytes", lost_inside, 1 * KiB, {}, 108, 0, 0},
        {"disk full after lost bytes", lost_inside, 60 * KiB, {}, 108, 60 * KiB, 3},
        {"device lost at the 51st extent", scattered, 0, lost_at(400 * KiB), 109, 200 * KiB, 1117},
        {"device lost past lost bytes", lost_inside, 0, lost_at(208 * KiB), 109, 48 * KiB, 1117},
        {"device lost at the first extent", scattered, 0, lost_at(0), 107, 0, 1117},
        {"device lost among extents far apart", far_apart, 0, lost_at(320 * KiB), 109, 80 * KiB, 1117},
        // In random order a full disk keeps the file's bytes from its start
        // as far as they fit, as in order.
        {"disk full half way, random order", shuffled, 200 * KiB, {}, 108, 200 * KiB, 0},
        // The code and what is kept follow the file's order, not the device's:
        // the device's first bytes are the file's second extent.
        {"device lost at the second extent, first on the device", backwards, 0, lost_at(0), 109, 4 * KiB, 1117},
        {"device lost everywhere, random order", shuffled, 0, lost_everywhere, 107, 0, 1117},
    };
    int n = 0;
    for (auto& c : cases) {
        install_faults(&c.plan);
        set_target_write_limit(c.write_limit);
        g_read_problem.store(0);
        const uint64_t size = bytes_of(c.extents);
        const uint64_t id = add_file(c.extents, size);
        const std::wstring target = dir_ + L"\\failed" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), c.code) << c.what;
        set_target_write_limit(0);
        const std::vector<uint8_t> kept = read_file(target);
        EXPECT_EQ(kept.size(), c.kept) << c.what;
        EXPECT_TRUE(kept == expected_bytes(c.extents, c.kept)) << c.what;
        EXPECT_EQ(get_disk_read_error_code(), c.word) << c.what;
    }
}

// Extents are read in device order and each is written at its place in the
// file; a failure inside one does to the target and to the word what it does
// when the extents are read in file order: the word takes its marks in file
// order (here the re-read's 3 of the file's first extent, then the error of
// a start that replaces it), though the device gives them the other way round.
TEST_F(Recovery, DeviceOrderKeepsTheFileOrderOfReadProblems)
{
    std::vector<file_extent> shuffled = every_other(0, 64);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::vector<file_extent> file = {{300 * KiB, 4 * KiB}};   // re-read sector by sector
    file.insert(file.end(), shuffled.begin(), shuffled.end());
    file.push_back({EXTENT_HOLE, 6 * KiB});
    file.push_back({100 * KiB, 4 * KiB});   // does not start, nor does the read of several around it
    const uint64_t size = bytes_of(file);
    auto covering = [](uint64_t sector, DWORD error) {
        return [=](uint64_t offset, DWORD length) -> DWORD {
            return offset <= sector && sector < offset + length ? error : 0;
        };
    };
    fault_plan plan;
    plan.fail_start = covering(100 * KiB, ERROR_SEEK);
    plan.fail_completion_span = covering(300 * KiB, ERROR_CRC);
    plan.fail_sync = [](uint64_t offset) -> DWORD { return offset == 300 * KiB + 512 ? ERROR_CRC : 0; };
    install_faults(&plan);
    g_read_problem.store(0);
    const uint64_t id = add_file(file, size);
    const std::wstring target = dir_ + L"\\device_order.bin";
    EXPECT_EQ(recover(id, target), 100u);
    std::vector<uint8_t> device = g_bytes;
    memset(device.data() + 300 * KiB + 512, 0, 512);
    memset(device.data() + 100 * KiB, 0, 4 * KiB);
    EXPECT_TRUE(read_file(target) == expected_bytes(file, size, device));
    EXPECT_EQ(get_disk_read_error_code(), uint32_t(ERROR_SEEK));
}

// Extents over the same device bytes (a damaged run list) share them in a
// read of several; when that read fails and each extent is read on its own,
// an extent's bytes are those of its own read: the other's read failing (and
// its re-read finding no device) leaves them as the device gave them.
TEST_F(Recovery, OverlappingExtentsKeepTheirOwnReads)
{
    const std::vector<file_extent> file = {{0, 4 * KiB}, {2 * KiB, 8 * KiB}};
    auto covering = [](uint64_t byte, DWORD error) {
        return [=](uint64_t offset, DWORD length) -> DWORD { return offset <= byte && byte < offset + length ? error : 0; };
    };
    auto no_reopen = [](const std::wstring&, bool overlapped) -> DWORD { return overlapped ? 0 : 5; };
    auto lost_sync = [](uint64_t) -> DWORD { return 1117; };
    struct Case {
        const char* what;
        fault_plan plan;
        uint64_t zero_from, zero_length;   // file bytes written as zeros
    } cases[] = {
        {"second extent, no reopen", {nullptr, nullptr, covering(9216, ERROR_CRC), nullptr, no_reopen}, 4 * KiB, 8 * KiB},
        {"second extent, lost during the re-read", {nullptr, nullptr, covering(9216, ERROR_CRC), lost_sync}, 4 * KiB,
         8 * KiB},
        {"first extent, no reopen", {nullptr, nullptr, covering(1024, ERROR_CRC), nullptr, no_reopen}, 0, 4 * KiB},
    };
    int n = 0;
    for (auto& c : cases) {
        install_faults(&c.plan);
        g_read_problem.store(0);
        const uint64_t id = add_file(file, 12 * KiB);
        const std::wstring target = dir_ + L"\\overlap" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        std::vector<uint8_t> expected = expected_bytes(file, 12 * KiB);
        memset(expected.data() + c.zero_from, 0, c.zero_length);
        EXPECT_TRUE(read_file(target) == expected) << c.what;
        EXPECT_EQ(get_disk_read_error_code(), 3u) << c.what;
    }
}

// Pieces the reads bring in device order are written in file order through
// the store: a file in random order, or in runs far apart in turn, is
// written in about as many writes as a contiguous one (a write a block of
// the file), not one a cluster; with a store smaller than the file the
// bytes are the same.
TEST_F(Recovery, ScatteredFilesWriteInBlocks)
{
    const std::vector<file_extent> shuffled = shuffled_every_other(120, 5);
    constexpr uint64_t size = 480 * KiB, block = 16 * KiB;   // a quarter of the 64 KiB read buffers
    struct Case {
        const char* what;
        std::vector<file_extent> extents;
        uint64_t store;
        uint64_t most_writes;
    } cases[] = {
        {"contiguous", {{0, size}}, 0, size / (64 * KiB) + 1},
        {"in order", every_other(0, 120), 0, size / block + 1},
        {"random order", shuffled, 0, size / block + 1},
        {"runs far apart in turn", runs_in_turn(120), 0, size / block + 1},
        {"random order, a store of four blocks", shuffled, 4 * block, 120},
    };
    int n = 0;
    for (const auto& c : cases) {
        set_recovery_store_limit(c.store);
        const uint64_t id = add_file(c.extents, size);
        const std::wstring target = dir_ + L"\\blocks" + std::to_wstring(n++) + L".bin";
        const uint64_t writes = target_write_count();
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        EXPECT_LE(target_write_count() - writes, c.most_writes) << c.what;
        EXPECT_TRUE(read_file(target) == expected_bytes(c.extents, size)) << c.what;
    }
    set_recovery_store_limit(0);
}

// The target is written through its file pointer: under Wine a write given
// its offset in an OVERLAPPED also costs a round trip to the server, which a
// file of many blocks pays once a block while the reads wait behind it.
std::atomic<int> g_positioned_writes{0};
BOOL WINAPI counting_write(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED at)
{
    if (at)
        ++g_positioned_writes;
    return WriteFile(file, data, length, written, at);
}

TEST_F(Recovery, TargetIsWrittenThroughItsFilePointer)
{
    constexpr uint64_t size = 480 * KiB;
    const struct {
        const char* what;
        std::vector<file_extent> extents;
        uint64_t store;
    } cases[] = {
        {"contiguous", {{0, size}}, 0},
        {"in order", every_other(0, 120), 0},
        {"random order, a store of four blocks", shuffled_every_other(120, 5), 64 * KiB},
    };
    set_target_write_call(counting_write);
    int n = 0;
    for (const auto& c : cases) {
        set_recovery_store_limit(c.store);
        g_positioned_writes = 0;
        const uint64_t id = add_file(c.extents, size);
        const std::wstring target = dir_ + L"\\pointer" + std::to_wstring(n++) + L".bin";
        EXPECT_EQ(recover(id, target), 100u) << c.what;
        EXPECT_EQ(g_positioned_writes.load(), 0) << c.what;
        EXPECT_TRUE(read_file(target) == expected_bytes(c.extents, size)) << c.what;
    }
    set_target_write_call(nullptr);
    set_recovery_store_limit(0);
}

// Random files over the 1 MiB image (random, repeated and overlapping
// extents of whole and part sectors, holes, lost bytes, sizes about a buffer, stores of
// a few blocks or the default), with no fault and with sectors whose reads
// fail but read again: every copy gives the file's bytes, and a fault-free
// one reads at most twice its bytes and a buffer.
TEST_F(Recovery, RandomFilesComeBackWhole)
{
    std::mt19937 random(2024);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
    for (int n = 0; n < 150; ++n) {
        std::vector<file_extent> extents;
        const int count = 1 + int(pick(n % 3 == 0 ? 200 : 12));
        for (int k = 0; k < count; ++k) {
            const uint64_t kind = pick(20);
            const uint64_t length = kind < 14 ? 512 * (1 + pick(8)) : 1 + pick(kind < 17 ? 4 * KiB : 150 * KiB);
            if (kind == 0)
                extents.push_back({EXTENT_HOLE, length});
            else if (kind == 1)
                extents.push_back({EXTENT_MISSING, length});
            else
                extents.push_back({pick(1024 * KiB - std::min<uint64_t>(length, 1024 * KiB - 512) + 1) / 512 * 512,
                                   std::min<uint64_t>(length, 1024 * KiB - 512)});
        }
        const uint64_t bytes = bytes_of(extents);
        const uint64_t sizes[] = {bytes, bytes / 2, bytes + 1, 64 * KiB, 64 * KiB + 1, 64 * KiB - 1};
        const uint64_t size = std::min<uint64_t>(sizes[pick(6)], bytes);
        const uint64_t stores[] = {0, 16 * KiB, 32 * KiB, 64 * KiB};
        set_recovery_store_limit(stores[pick(4)]);
        const bool faulty = n % 4 == 3;
        const uint64_t bad = pick(1024 * KiB) / 512 * 512;
        std::atomic<int> reads{0};
        std::atomic<uint64_t> read{0};
        fault_plan plan = counting_reads(reads, read);
        if (faulty)
            plan.fail_completion_span = [=](uint64_t offset, DWORD length) -> DWORD {
                return offset <= bad && bad < offset + length ? ERROR_CRC : 0;
            };
        install_faults(&plan);
        g_read_problem.store(0);
        const uint64_t id = add_file(extents, size);
        const std::wstring target = dir_ + L"\\random" + std::to_wstring(n) + L".bin";
        ASSERT_EQ(recover(id, target), 100u) << n;
        install_faults(nullptr);
        ASSERT_TRUE(read_file(target) == expected_bytes(extents, size)) << n;
        if (!faulty) {
            EXPECT_LE(read.load(), 2 * sectors_to_read(extents, size) + 64 * KiB) << n;
        }
        DeleteFileW(target.c_str());
    }
    set_recovery_store_limit(0);
}

TEST_F(Recovery, DeviceLoss)
{
    fault_plan plan;
    DWORD lost_at = 0;
    plan.fail_start = [&](uint64_t offset, DWORD) -> DWORD { return offset == lost_at ? 1117 : 0; };
    install_faults(&plan);
    uint64_t id = add_file({{0, 256 * KiB}}, 256 * KiB);
    lost_at = 0;
    EXPECT_EQ(recover(id, dir_ + L"\\lost_first.bin"), 107u);
    lost_at = 128 * KiB;
    EXPECT_EQ(recover(id, dir_ + L"\\lost_later.bin"), 109u);
}

TEST_F(Recovery, SlotWithAScanAndRaceLoop)
{
    gate g;
    fault_plan plan;
    plan.before_read = [&](uint64_t) { g.pass(); };
    install_faults(&plan);
    ASSERT_EQ(start_scan_partion(0, nullptr), 0);
    ASSERT_TRUE(g.wait_reached());
    uint64_t id = add_file({{0, 4 * KiB}}, 4 * KiB);
    EXPECT_EQ(start_recover_file(id, (dir_ + L"\\during_scan.bin").c_str()), 0);
    EXPECT_EQ(start_recover_file(id, (dir_ + L"\\second.bin").c_str()), -1);
    g.open();
    EXPECT_EQ(wait_recover_final(), 100u);
    EXPECT_EQ(wait_scan_final(), 100u);
    install_faults(nullptr);

    id = add_file({{0, 4 * KiB}}, 4 * KiB);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(start_recover_file(id, (dir_ + L"\\race" + std::to_wstring(i)).c_str()), 0) << "iteration " << i;
        uint32_t progress = 0;
        while (get_recover_progress(&progress) == 0 && progress < 100) {
        }
        ASSERT_EQ(progress, 100u);
    }
}

TEST_F(Recovery, SynchronousTestEntry)
{
    const std::vector<file_extent> extents = {{4 * KiB, 10 * KiB}, {EXTENT_HOLE, 1 * KiB}};
    uint64_t id = add_file(extents, 11 * KiB, 42);   // no record needed: the device is named
    std::wstring device = g_image;
    // Two fixed 4 MiB buffers: short of memory it ends, it does not read in smaller pieces.
    std::wstring target = dir_ + L"\\sync_short.bin";
    EXPECT_EQ(RecoverFileIDTest(id, target, device), -1);
    EXPECT_EQ(g_recover_progress.load(), 116u);
    set_read_buffer_limit(0);
    target = dir_ + L"\\sync.bin";
    EXPECT_EQ(RecoverFileIDTest(id, target, device), 0);
    EXPECT_EQ(g_recover_progress.load(), 100u);
    EXPECT_EQ(read_file(target), expected_bytes(extents, 11 * KiB));
}

// The test entry and the recover thread share one progress value: neither
// runs while the other holds the recover slot.
TEST_F(Recovery, SynchronousTestEntryHoldsTheRecoverSlot)
{
    set_read_buffer_limit(0);
    uint64_t id = add_file({{0, 4 * KiB}}, 4 * KiB);
    std::wstring device = g_image;
    {
        gate g;
        fault_plan plan;
        plan.before_read = [&](uint64_t) { g.pass(); };
        install_faults(&plan);
        ASSERT_EQ(start_recover_file(id, (dir_ + L"\\thread.bin").c_str()), 0);
        ASSERT_TRUE(g.wait_reached());
        std::wstring target = dir_ + L"\\refused.bin";
        EXPECT_EQ(RecoverFileIDTest(id, target, device), -1);
        EXPECT_EQ(g_recover_progress.load(), 0u) << "the running recovery's progress is left alone";
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
        g.open();
        EXPECT_EQ(wait_recover_final(), 100u);
        install_faults(nullptr);
    }
    {
        gate g;
        fault_plan plan;
        plan.before_read = [&](uint64_t) { g.pass(); };
        install_faults(&plan);
        int result = 1;
        std::wstring target = dir_ + L"\\caller.bin";
        std::thread caller([&] { result = RecoverFileIDTest(id, target, device); });
        ASSERT_TRUE(g.wait_reached());
        EXPECT_EQ(start_recover_file(id, (dir_ + L"\\during_test_entry.bin").c_str()), -1);
        g.open();
        caller.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(g_recover_progress.load(), 100u);
        install_faults(nullptr);
    }
    EXPECT_EQ(start_recover_file(id, (dir_ + L"\\after.bin").c_str()), 0) << "the slot is free again";
    EXPECT_EQ(wait_recover_final(), 100u);
}

} // namespace

namespace {

std::vector<uint8_t> first_block(const std::string& fixture)
{
    std::vector<uint8_t> bytes = read_file(fixture_path("api_planted/" + fixture));
    bytes.resize(4096);
    return bytes;
}

TEST(CheckFileType, Table)
{
    std::vector<uint8_t> jpg = first_block("photo.jpg"), zip = first_block("plain.zip"), zeros(4096, 0);
    // A compound file, as the older Office formats and Outlook messages are.
    std::vector<uint8_t> doc = read_file(fixture_path("carving_b/report.doc"));
    doc.resize(4096);
    struct Case { const std::vector<uint8_t>* block; const wchar_t* expected; int result; } cases[] = {
        {&jpg, L".jpg", 1}, {&jpg, L".png", 2}, {&jpg, L".JPG", 1}, {&zeros, L".jpg", 0},
        {&zip, L".zip", 1}, {&zip, L".docx", 1}, {&zip, L".sprite3", 1}, {&zip, L".txt", 2},
        {&doc, L".doc", 1}, {&doc, L".xls", 1}, {&doc, L".ppt", 1}, {&doc, L".msg", 1}, {&doc, L".PPT", 1},
        {&doc, L".docx", 2}, {&doc, L".zip", 2}, {&jpg, L".xls", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_file_type(c.block->data(), c.expected), c.result) << testing::PrintToString(std::wstring(c.expected));
}

TEST(StartRelocation, RegistryThenProbesThenStoredStart)
{
    constexpr uint64_t MiB = 1 << 20;
    std::wstring image = fixture_path("api_planted/reloc.img");
    set_partion_records({image_record(image, 0, 100 * MiB / 512, L"D:")});
    std::vector<uint8_t> small = read_file(fixture_path("api_planted/small.jpg"));
    std::vector<uint8_t> photo = read_file(fixture_path("api_planted/photo.jpg"));
    std::wstring dir = scratch_dir("relocation");
    // From the carved start at 96 MiB an 8 MiB file would pass the partition's
    // end: the probe finds small.jpg at 64 MiB instead.
    std::vector<uint8_t> small_then_zeros = small;
    small_then_zeros.resize(8 * MiB);
    // carved: the registry's starts in the order they were carved.
    struct Case { const wchar_t* name; std::vector<uint64_t> carved; std::vector<uint8_t> expected; } cases[] = {
        {L"x.jpg", {96 * MiB}, std::vector<uint8_t>(small.size(), 0)},   // a carved start wins unread
        {L"Y.JPG", {96 * MiB}, std::vector<uint8_t>(small.size(), 0)},   // found under a short name's case
        {L"X.JPG", {}, small},                                             // the probe at two steps
        {L"x.png", {}, std::vector<uint8_t>(photo.begin(), photo.begin() + small.size())},   // nothing fits
        {L"z.jpg", {96 * MiB}, small_then_zeros},
        // The stored start is a carved start itself, recorded after a file two
        // steps on (a long file's carve ends after the files it spans): it stays.
        {L"w.jpg", {64 * MiB, 0}, photo},
    };
    int n = 0;
    for (const auto& c : cases) {
        clear_last_scan_files_info();
        for (uint64_t start : c.carved)
            add_carved_file_start(L".jpg", start);
        found_file_record r;
        r.size = c.expected.size();
        r.extents.push_back({0, r.size});
        r.name = c.name;
        r.partition_index = 0;
        r.lost_high_cluster_size = 512;
        ASSERT_TRUE(report_step(r));
        std::wstring target = dir + L"\\moved" + std::to_wstring(n++);
        ASSERT_EQ(start_recover_file(0, target.c_str()), 0);
        EXPECT_EQ(wait_recover_final(), 100u);
        EXPECT_EQ(read_file(target), c.expected) << "case " << n;
    }
}

} // namespace
