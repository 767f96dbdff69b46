// Memory the $LogFile analysis holds, counted at the heap: this program
// replaces operator new and delete to follow the bytes in use and their peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>

#include "ntfs/ntfs_log.h"
#include "support/test_paths.h"

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};

}  // namespace

// The heap's own block sizes (_msize) are counted: they are what is held.
// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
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

}  // namespace

TEST(NtfsLogMemory, WaitingRebuildsHoldOneRecordEach)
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
