// Damaged disks must not break the engine: real small volumes and disks made
// by the formatting tools are mutated in their metadata areas (a fixed seed per
// variant, so every failure can be replayed) and handed to the metadata scans
// and to partition discovery. Only survival is checked: each call returns, in
// bounded memory; a watchdog ends the run when one does not return at all.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/delver.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"
#include "fat/fat_scan.h"
#include "ntfs/ntfs_scan.h"
#include "support/test_paths.h"
#include "volume/disk_io.h"
#include "volume/disk_manager.h"
#include "volume/image_disk_io.h"

namespace {

// fat_areas also multiplies FAT sector counts by this value, so the FAT fixtures must use 512-byte
// sectors.
constexpr uint32_t sector_size = 512;
// Seeds 0 through 99 are run for each image.
constexpr uint32_t variants = 100;
// Far above what a scan of a 1 MiB volume needs, far below what a size taken
// unchecked from disk would ask for.
constexpr uint64_t memory_limit = 1ull << 30;

struct byte_range {
    uint64_t offset, length;
};

// Assembles 1 to 4 bytes little-endian, from the highest byte down. For example, bytes 00 02 at
// offset 11 give 0x0200 = 512.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

uint64_t le64(const std::vector<uint8_t>& b, size_t at)
{
    return le(b, at, 4) | (uint64_t(le(b, at + 4, 4)) << 32);
}

// A missing fixture gives an empty vector, which the size assertion in the test then catches.
std::vector<uint8_t> read_fixture(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/robustness/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the metadata of each kind of image lies, from its own boot sector.
std::vector<byte_range> ntfs_areas(const std::vector<uint8_t>& img)
{
    // Cluster size is bytes per sector (offset 11) times sectors per cluster (offset 13). The
    // second area is 64 KiB at the MFT's starting cluster from offset 48. For example, 512 × 8 =
    // 4096 with cluster 4 gives byte 16384.
    const uint64_t cluster = uint64_t(le(img, 11, 2)) * img[13];
    return {{0, sector_size}, {le64(img, 48) * cluster, 64 * 1024}};
}

std::vector<byte_range> fat_areas(const std::vector<uint8_t>& img)
{
    // The 16-bit sectors-per-FAT field at 22 is used when nonzero, otherwise the 32-bit FAT32
    // field at 36. For example, 1 reserved sector and 2 FATs of 9 sectors put the FAT at 512 and
    // the area past the FATs at 512 + 2 × 9 × 512 = 9728.
    const uint64_t reserved = le(img, 14, 2), fats = img[16];
    const uint64_t per_fat = le(img, 22, 2) ? le(img, 22, 2) : le(img, 36, 4);
    const uint64_t fat_start = reserved * sector_size;
    const uint64_t data = fat_start + fats * per_fat * sector_size;
    return {{0, sector_size}, {fat_start, 4096}, {data, 32 * 1024}};
}

std::vector<byte_range> exfat_areas(const std::vector<uint8_t>& img)
{
    // Byte 108 is the log2 of the sector size, so 9 gives 512. The offsets at 80 and 88 are counts
    // of those sectors.
    const uint64_t ss = 1ull << img[108];
    return {{0, sector_size}, {le(img, 80, 4) * ss, 4096}, {le(img, 88, 4) * ss, 32 * 1024}};
}

// The last range is the image's final 33 sectors. The test's 64-sector minimum keeps this
// subtraction from wrapping.
std::vector<byte_range> disk_areas(const std::vector<uint8_t>& img)
{
    // Sector 0, the GPT header and entries, and the first EBRs of the seed layout.
    return {{0, 34 * sector_size}, {320 * sector_size, sector_size}, {703 * sector_size, sector_size},
            {img.size() - 33 * sector_size, 33 * sector_size}};
}

// Up to 16 changes: random bytes, cleared or filled runs, and the integers
// that break size arithmetic, each inside one metadata area.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& image, const std::vector<byte_range>& areas, uint32_t seed)
{
    std::vector<uint8_t> out = image;
    // A fixed seed gives the same sequence of changes on every run, so a failing seed can be
    // replayed.
    std::mt19937 rng(seed);
    static const uint32_t nasty[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF7u};
    const uint32_t changes = 1 + rng() % 16;
    for (uint32_t i = 0; i < changes; ++i) {
        const byte_range& a = areas[rng() % areas.size()];
        // Ranges past the end of the image are skipped, so a mutation never grows the file. An
        // offset taken from a small image can point beyond it.
        if (a.offset >= out.size())
            continue;
        const uint64_t length = std::min<uint64_t>(a.length, out.size() - a.offset);
        const uint64_t at = a.offset + rng() % length;
        // A random byte in a quarter of the draws, a 32-bit boundary value in half of them, and a
        // filled run in the rest.
        switch (rng() % 4) {
        case 0:
            out[at] = uint8_t(rng());
            break;
        case 1:
        case 2: {
            const uint32_t v = nasty[rng() % std::size(nasty)];
            // Rounded down to a multiple of 4 so the value lands on a field boundary; for example,
            // 51 becomes 48. The write stops at the image end.
            const uint64_t aligned = at & ~3ull;
            for (int b = 0; b < 4 && aligned + b < out.size(); ++b)
                out[aligned + b] = uint8_t(v >> (8 * b));
            break;
        }
        default: {
            const uint8_t fill = (rng() & 1) ? 0xFF : 0x00;
            // The run of 0x00 or 0xFF starts at `at` and ends by at + 64 and by the image end. It
            // may run past the end of its area.
            for (uint64_t b = at; b < std::min<uint64_t>(at + 1 + rng() % 64, out.size()); ++b)
                out[b] = fill;
            break;
        }
        }
    }
    return out;
}

std::wstring write_variant(const std::wstring& dir, const std::vector<uint8_t>& bytes)
{
    // Every variant overwrites the same file. The EXPECTs let the loop go on after a failed write.
    const std::wstring path = dir + L"\\variant.img";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
    CloseHandle(h);
    EXPECT_EQ(wrote, bytes.size());
    return path;
}

// Ends the process, naming the variant, when one call does not come back.
class watchdog {
public:
    // Every begin and end bumps generation_, and the thread waits up to 60 s for it to change. A
    // timeout while busy_ is set means one call has run that long, so the process exits after
    // flushing stderr, because _exit skips normal cleanup. A timeout while idle just waits again.
    watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(m_);
              while (!done_) {
                  // The snapshot is taken under the lock, so a bump that happens during the wait
                  // satisfies the predicate.
                  const uint64_t seen = generation_;
                  if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ || generation_ != seen; }) &&
                      busy_) {
                      fprintf(stderr, "hang: %s\n", what_.c_str());
                      fflush(stderr);
                      _exit(3);
                  }
              }
          })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            // done_ is set under the lock before the notify, so the thread sees it and leaves its
            // loop before the join.
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void begin(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_);
        what_ = what;
        busy_ = true;
        ++generation_;
        cv_.notify_all();
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(m_);
        busy_ = false;
        ++generation_;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string what_;
    bool busy_ = false, done_ = false;
    uint64_t generation_ = 0;
    // Members are built in declaration order, so this must stay last: the thread starts in the
    // constructor and uses the members above it.
    std::thread thread_;
};

uint64_t peak_private_bytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    // This is the process-wide peak commit since start, so it never falls. Once over the limit,
    // the ASSERT ends the loop at that seed.
    return counters.PeakPagefileUsage;
}

std::atomic<uint64_t> g_reported{0};
// Counts the records reported by a scan. Only the unmutated run checks it.
void count_found(found_file_record*, int) { ++g_reported; }

partion_record whole_image_record(uint64_t size)
{
    partion_record record;
    wcscpy(record.info.name, L"D:");
    record.first_sector = 0;
    // last_sector is inclusive: 1 MiB is 2048 sectors, numbered 0 to 2047.
    record.last_sector = size / sector_size - 1;
    record.sector_size = sector_size;
    return record;
}

void scan_volume(const std::wstring& path, uint64_t size)
{
    HANDLE h = dio().CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    partion_record record = whole_image_record(size);
    std::vector<uint8_t> boot(sector_size);
    DWORD got = 0;
    dio().ReadFile(h, boot.data(), sector_size, &got, nullptr);
    // Both globals are cleared before each scan, so a previous variant's state does not carry
    // over.
    g_scan_flags = 0;
    g_scan_progress = 0;
    switch (decide_file_system(boot.data())) {
    case file_system_kind::ntfs: {
        ntfs_scan_context context = make_ntfs_scan_context(record, boot.data());
        // An NTFS context with a zero record size is not scanned.
        if (context.mft_record_size)
            scan_ntfs_partion(context, count_found, &g_scan_flags, &g_scan_progress, h, 30, 0);
        break;
    }
    case file_system_kind::fat:
        scan_fat_partion(&record, boot.data(), count_found, 30, h);
        break;
    case file_system_kind::exfat:
        scan_exfat_partion(&record, boot.data(), count_found, 30, h);
        break;
    case file_system_kind::none:
        break;
    }
    dio().CloseHandle(h);
}

int discover_disk(const std::wstring& path)
{
    std::string manifest = "option fast_sleep\ndisk file=";
    // Each wide character is cast to char, which keeps only ASCII paths intact.
    for (wchar_t c : path)
        manifest += char(c);
    manifest += "\n";
    const disk_io* table = make_image_disk_io(manifest);
    if (!table)
        return -1;
    // The image table is installed only for the listing, then the default is restored. The result
    // is the entry count, or -1 when the manifest is refused.
    set_disk_io(table);
    partion_info* entries = nullptr;
    const int count = fetch_all_partion_info(&entries);
    set_disk_io(nullptr);
    return count;
}

struct image_case {
    const char* file;
    std::vector<byte_range> (*areas)(const std::vector<uint8_t>&);
    bool is_disk;
};

class Robustness : public ::testing::TestWithParam<image_case> {};

TEST_P(Robustness, MutatedMetadataNeitherCrashesNorHangsNorExhaustsMemory)
{
    const image_case& c = GetParam();
    const std::vector<uint8_t> image = read_fixture(c.file);
    // At least 64 sectors keeps the header fields read by the area functions in range.
    ASSERT_GE(image.size(), 64u * sector_size) << c.file;
    const std::vector<byte_range> areas = c.areas(image);
    const std::wstring dir = scratch_dir(std::string("robustness_") + c.file);
    // The unmutated image is read as it should be, so the variants reach the parsers.
    g_reported = 0;
    const std::wstring original = write_variant(dir, image);
    if (c.is_disk)
        ASSERT_GE(discover_disk(original), 3) << c.file;
    else
        scan_volume(original, image.size());
    // For volumes, at least one record must be found. For disks, is_disk adds 1, so the discovery
    // count asserted above is what counts.
    ASSERT_GT(g_reported.load() + c.is_disk, 0u) << c.file;

    // Created after the baseline run, so only the mutated variants are timed.
    watchdog guard;
    for (uint32_t seed = 0; seed < variants; ++seed) {
        const std::wstring path = write_variant(dir, mutate(image, areas, seed));
        guard.begin(std::string(c.file) + " seed " + std::to_string(seed));
        if (c.is_disk)
            discover_disk(path);
        else
            scan_volume(path, image.size());
        guard.end();
        ASSERT_LT(peak_private_bytes(), memory_limit) << c.file << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Robustness,
                         ::testing::Values(image_case{"ntfs.img", ntfs_areas, false},
                                           image_case{"fat12.img", fat_areas, false},
                                           image_case{"fat16.img", fat_areas, false},
                                           image_case{"fat32.img", fat_areas, false},
                                           image_case{"exfat.img", exfat_areas, false},
                                           image_case{"mbr.img", disk_areas, true},
                                           image_case{"gpt.img", disk_areas, true}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             // The extension is cut off, so "ntfs.img" names its instance "ntfs".
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
