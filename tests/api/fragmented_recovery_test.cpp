#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/delver.h"
#include "api/fault_io.h"
#include "api/overlapped_io.h"
#include "volume/partion_records.h"
#include "support/test_paths.h"

// Files scattered one cluster at a time over volumes made by mkfs.fat and
// mtools, mkfs.exfat and mkntfs with ntfs-3g, recovered through the exports:
// each comes back byte for byte, in far fewer reads than it has extents and
// never more than twice its bytes read, with the read buffers at their full
// size and cut to 64 KiB (many reads a file).
namespace {

std::vector<scan_file_info> g_reports;
void collect(scan_file_info* info) { g_reports.push_back(*info); }

void scan(const std::wstring& image)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &data));
    const uint64_t bytes = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    set_partion_records({image_record(image, 0, bytes / 512, L"D:")});
    g_reports.clear();
    ASSERT_EQ(start_scan_partion(0, collect), 0);
    ASSERT_EQ(wait_scan_final(60000), 100u);
}

const scan_file_info* find(const std::wstring& name, uint64_t size)
{
    for (const auto& r : g_reports)
        if (!r.folder && name == r.name && r.size == size)
            return &r;
    return nullptr;
}

// Recovers the file; the overlapped reads the copy started, and their bytes,
// land in *reads and *bytes.
std::vector<uint8_t> recover_counting(const scan_file_info& file, const std::wstring& target, int* reads,
                                      uint64_t* bytes)
{
    std::atomic<int> count{0};
    std::atomic<uint64_t> read{0};
    fault_plan plan;
    plan.fail_start = [&](uint64_t, DWORD length) -> DWORD {
        ++count;
        read += length;
        return 0;
    };
    install_faults(&plan);
    EXPECT_EQ(start_recover_file(file.id, target.c_str()), 0);
    EXPECT_EQ(wait_recover_final(60000), 100u);
    install_faults(nullptr);
    *reads = count.load();
    *bytes = read.load();
    return read_file(target);
}

// A copy reads at most twice the file's bytes, and one buffer more for the
// sectors of its last cluster: never a buffer's span for a cluster or two.
uint64_t most_bytes_read(uint64_t size, size_t buffer_limit)
{
    return 2 * size + (buffer_limit ? buffer_limit : 4 << 20);
}

struct scattered {
    const char* image;
    const wchar_t* name;
    uint32_t clusters;   // one extent each, or nearly
};

}  // namespace

TEST(FragmentedRecovery, ScatteredClustersComeBackWhole)
{
    const scattered files[] = {
        {"fragmented/fat16.img", L"INTER.BIN", 100},
        {"fragmented/fat16.img", L"BACK.BIN", 75},
        {"fragmented/fat16.img", L"SHUF.BIN", 75},
        {"fragmented/exfat.img", L"BACK.BIN", 38},
        {"fragmented/exfat.img", L"SHUF.BIN", 38},
        {"fragmented/exfat512.img", L"BACK.BIN", 75},
        {"fragmented/exfat512.img", L"SHUF.BIN", 75},
    };
    const std::wstring dir = scratch_dir("fragmented");
    int n = 0;
    for (size_t limit : {size_t(0), size_t(64 * 1024)}) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.image) + " " + testing::PrintToString(std::wstring(f.name)) + " buffers " +
                         std::to_string(limit));
            scan(fixture_path(f.image));
            const std::string source = fixture_dir() + "/fragmented/src/" + std::string(f.name, f.name + wcslen(f.name));
            const std::vector<uint8_t> expected = read_file(std::wstring(source.begin(), source.end()));
            const scan_file_info* found = find(f.name, expected.size());
            if (!found)
                for (const auto& r : g_reports)
                    ADD_FAILURE() << testing::PrintToString(std::wstring(r.name)) << " " << r.size << " " << r.state;
            ASSERT_NE(found, nullptr);
            set_read_buffer_limit(limit);
            int reads = 0;
            uint64_t read = 0;
            const std::vector<uint8_t> bytes =
                recover_counting(*found, dir + L"\\f" + std::to_wstring(n++), &reads, &read);
            set_read_buffer_limit(0);
            EXPECT_TRUE(bytes == expected);
            EXPECT_LE(reads, int(f.clusters / 2)) << "one read per extent";
            EXPECT_LE(read, most_bytes_read(expected.size(), limit));
        }
    }
}

// f.img: fragmented.bin (8,192,000 bytes, 512-byte clusters) filled the holes
// of every other small file deleted, then ran on; its runs span records.
TEST(FragmentedRecovery, NtfsFileInTheHolesOfDeletedFiles)
{
    scan(fixture_path("ntfs/f.img"));
    const scan_file_info* found = find(L"fragmented.bin", 8192000);
    ASSERT_NE(found, nullptr);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 8192000 / 512; ++i) {
        char block[32];
        snprintf(block, sizeof(block), "id%06d blk%08d ", 10, i);
        std::string text;
        while (text.size() < 512)
            text += block;
        expected.insert(expected.end(), text.begin(), text.begin() + 512);
    }
    const std::wstring dir = scratch_dir("fragmented_ntfs");
    int n = 0;
    for (size_t limit : {size_t(0), size_t(64 * 1024)}) {
        set_read_buffer_limit(limit);
        int reads = 0;
        uint64_t read = 0;
        const std::vector<uint8_t> bytes =
            recover_counting(*found, dir + L"\\f" + std::to_wstring(n++), &reads, &read);
        set_read_buffer_limit(0);
        EXPECT_TRUE(bytes == expected) << limit;
        EXPECT_GT(reads, 0);
        EXPECT_LE(read, most_bytes_read(expected.size(), limit)) << limit;
    }
}
