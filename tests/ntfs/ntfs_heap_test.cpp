// Memory the NTFS pass and its $LogFile analysis hold, counted at the heap:
// this program replaces operator new and delete to follow the bytes in use
// and their peak, and to fail an allocation on request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>

#include "ntfs/ntfs_log.h"
#include "ntfs/ntfs_scan.h"
#include "volume/disk_io.h"
#include "support/test_paths.h"

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};
// Allocations left before one fails (-1: none fails); set when one failed.
std::atomic<int64_t> g_fail_after{-1};
std::atomic<bool> g_failed{false};

}  // namespace

// The heap's own block sizes (_msize) are counted: they are what is held.
// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (g_fail_after.load() >= 0 && g_fail_after-- == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    int64_t now = g_in_use += int64_t(_msize(block));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    g_in_use -= int64_t(_msize(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::vector<uint8_t> log_bytes(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/ntfs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> file_bytes(const std::string& name, size_t length = SIZE_MAX)
{
    std::ifstream in(fixture_dir() + "/ntfs/" + name, std::ios::binary);
    std::vector<uint8_t> out(std::min<size_t>(length, 1 << 20));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    out.resize(size_t(in.gcount()));
    return out;
}

struct nodes {
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    ~nodes()
    {
        clear_ntfs_node_vector(rebuilt);
        clear_ntfs_node_vector(guessed);
    }
};

void analyse(const std::vector<uint8_t>& bytes)
{
    ntfs_log log(bytes, 512, 4096, 1024, 1ull << 32);
    if (log.parse_restart_page() < 0)
        return;
    log.get_all_lsns();
    log.get_offset_map();
    log.get_delete_file_infos();
    nodes found;
    log.recover_by_construct_mft(found.rebuilt);
    log.recover_by_guess(found.guessed);
}

}  // namespace

TEST(NtfsHeap, MemoryRunningOutAnywhereInTheLogAnalysisLeavesNothingHeld)
{
    // Every allocation of the analysis fails once, in turn, until the
    // analysis makes no more: each time the heap holds what it held before.
    for (const char* name : {"logx.bin", "log1.1.bin"}) {
        SCOPED_TRACE(name);
        const auto bytes = log_bytes(name);
        ASSERT_FALSE(bytes.empty());
        int64_t failures = 0;
        for (int64_t k = 0;; ++k) {
            const int64_t before = g_in_use.load();
            g_failed = false;
            g_fail_after = k;
            try {
                analyse(bytes);
            } catch (const std::bad_alloc&) {
            }
            g_fail_after = -1;
            if (!g_failed)
                break;
            ++failures;
            ASSERT_EQ(g_in_use.load(), before) << "allocation " << k << " failed";
        }
        EXPECT_GT(failures, 20);
    }
}

namespace {

ntfs_scan_context context_for(const std::string& image)
{
    auto boot = file_bytes(image, 512);
    ntfs_scan_context c;
    c.partition.device_path = fixture_path("ntfs/" + image);
    c.partition.first_sector = 0;
    std::ifstream in(fixture_dir() + "/ntfs/" + image, std::ios::binary | std::ios::ate);
    c.partition.last_sector = uint64_t(in.tellg()) / 512 - 1;
    c.partition.sector_size = 512;
    c.partition.info.index = 3;
    wcscpy(c.partition.info.name, L"D:");
    uint16_t bps;
    memcpy(&bps, &boot[11], 2);
    uint32_t cluster = bps * boot[13];
    c.sectors_per_cluster = cluster / 512;
    memcpy(&c.mft_cluster, &boot[0x30], 8);
    memcpy(&c.mftmirr_cluster, &boot[0x38], 8);
    int8_t per_record = int8_t(boot[0x40]);
    c.mft_record_size = per_record > 0 ? per_record * cluster : 1u << -per_record;
    return c;
}

size_t g_reported = 0;
size_t g_throw_at = 0;

struct report_refused {};

void refuse_at(found_file_record*, int)
{
    if (++g_reported == g_throw_at)
        throw report_refused{};
}

// Reports of c1.img until the callback throws at the given one; how many came.
size_t scan_until_thrown(size_t throw_at)
{
    ntfs_scan_context c = context_for("c1.img");
    HANDLE device = dio().CreateFileW(c.partition.device_path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    std::atomic<uint32_t> flags{0}, progress{0};
    g_reported = 0;
    g_throw_at = throw_at;
    try {
        scan_ntfs_partion(c, refuse_at, &flags, &progress, device, 30, 0);
    } catch (const report_refused&) {
    }
    dio().CloseHandle(device);
    return g_reported;
}

}  // namespace

TEST(NtfsHeap, CallbackThatThrowsLeavesNoNodeHeld)
{
    const size_t all = scan_until_thrown(0);   // also makes what the engine keeps once
    ASSERT_GT(all, 20u);
    for (size_t at : {size_t(1), size_t(2), size_t(10), all}) {
        SCOPED_TRACE(at);
        const int64_t before = g_in_use.load();
        EXPECT_EQ(scan_until_thrown(at), at);
        EXPECT_EQ(g_in_use.load(), before);
    }
}

TEST(NtfsHeap, WaitingRebuildsHoldOneRecordEach)
{
    // logq.bin: 24 files with 64 KiB records are initialised from images of
    // 63 KiB, then all of them deallocated: their rebuilds wait side by side.
    constexpr uint32_t RECORD = 65536;
    constexpr int64_t FILES = 24;
    ntfs_log log(log_bytes("logq.bin"), 512, 4096, RECORD, 1ull << 32);
    ASSERT_EQ(log.parse_restart_page(), 0);
    log.get_all_lsns();
    log.get_offset_map();
    log.get_delete_file_infos();
    ASSERT_EQ(log.deleted_files().size(), size_t(FILES));
    std::vector<ntfs_tree_node*> rebuilt;
    rebuilt.reserve(FILES);
    const int64_t before = g_in_use.load();
    g_peak = before;
    log.recover_by_construct_mft(rebuilt);
    const int64_t most = g_peak.load() - before;
    EXPECT_EQ(rebuilt.size(), size_t(FILES));
    clear_ntfs_node_vector(rebuilt);
    // A buffer per waiting file, the record being read and the page it is
    // read from, and a little for the map: no buffer holds more than a record.
    EXPECT_LT(most, FILES * RECORD + 8 * int64_t(RECORD)) << most / FILES << " bytes per waiting file";
}
