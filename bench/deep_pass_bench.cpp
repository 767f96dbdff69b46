// Deep-pass throughput against a plain sequential read of the same image
// through the same read layer, on a page-cached image of at least 1 GiB, and
// the detector's cost for a sector it does not recognise, and each deep
// detector's cost per sector of noise.
//
//   wine build/bench/deep_pass_bench.exe [image (Windows path)]
// Without an image, a 1 GiB image of pseudo-random sectors is written to the
// temporary folder first (and removed afterwards).
#include "carving/file_type_detector.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/overlapped_io.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "carving/file_type_parse.h"
#include "fat/fat_deep_scan.h"
#include "ntfs/ntfs_deep_finder.h"
#include "found/scan_state.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::wstring make_image()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring path = std::wstring(dir) + L"deep_pass_bench.img";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<uint64_t> chunk((16u << 20) / 8);
    uint64_t x = 88172645463325252ull;
    for (uint64_t done = 0; done < GiB; done += chunk.size() * 8) {
        for (auto& v : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        DWORD written = 0;
        WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size() * 8), &written, nullptr);
    }
    CloseHandle(h);
    return path;
}

uint64_t file_size(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The deep pass's reader alone: two overlapped reads in flight, nothing offered.
double plain_read_seconds(const std::wstring& path, uint64_t size)
{
    overlapped_pair io;
    DWORD error = 0;
    read_buffers buffers;
    if (io.open(path, &error) != 0 || !buffers.allocate(512))
        return 0;
    auto start = clock_type::now();
    auto length_at = [&](uint64_t p) { return static_cast<uint32_t>(size - p < buffers.size ? size - p : buffers.size); };
    int current = 0;
    uint64_t position = 0;
    io.start(0, buffers.data[0], 0, length_at(0));
    while (position < size) {
        DWORD got = 0;
        io.complete(current, &got, &error);
        position += length_at(position);
        current ^= 1;
        if (position < size)
            io.start(current, buffers.data[current], position, length_at(position));
    }
    return seconds_since(start);
}

double unrecognised_sector_ns()
{
    std::vector<uint8_t> sectors(4096 * 512);
    uint32_t x = 2463534242u;
    for (auto& b : sectors) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    uint32_t recognised = 0;
    auto start = clock_type::now();
    const int rounds = 50;
    for (int r = 0; r < rounds; ++r) {
        for (size_t off = 0; off < sectors.size(); off += 512) {
            uint32_t category = 0, type_id = 0;
            std::wstring extension;
            if (detect_file_type(sectors.data() + off, 512, &category, &extension, &type_id) == DETECT_MATCH)
                ++recognised;
        }
    }
    double ns = seconds_since(start) * 1e9 / (rounds * 4096.0);
    if (recognised)
        printf("(%u noise sectors were recognised)\n", recognised);
    return ns;
}

void ignore_found(found_file_record*, int) {}
void ignore_carved(carve_result*, std::wstring*) {}

// Each detector of the deep pass alone on the same noise sectors, as the pass
// calls them: one sector at a time, from a block that stays in the cache.
void per_detector_ns(partion_record record)
{
    std::vector<uint8_t> sectors(1024 * 512);
    uint32_t x = 2463534242u;
    for (auto& b : sectors) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    const int rounds = 64;
    const double count = rounds * (sectors.size() / 512.0);
    auto time_it = [&](const char* what, auto&& feed) {
        auto start = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (size_t off = 0; off < sectors.size(); off += 512)
                feed(sectors.data() + off);
        printf("  %-28s %5.1f ns per sector\n", what, seconds_since(start) * 1e9 / count);
    };
    exfat_deep_scan exfat(&record, ignore_found);
    fat_deep_scan fat(&record, ignore_found);
    ntfs_deep_finder ntfs(record);
    file_type_parse_context carving;
    carving.callback = ignore_carved;
    printf("per detector on noise:\n");
    time_it("exFAT directory sets", [&](const uint8_t* p) { exfat.do_scan(p, 512); });
    time_it("FAT directory entries", [&](const uint8_t* p) { fat.do_scan(p, 512); });
    time_it("carving (type detector)", [&](const uint8_t* p) { file_type_parse(&carving, p, 512); });
    time_it("NTFS boot sector and $MFT", [&](const uint8_t* p) { find_mft_records(&ntfs, p, 512); });
    clear_file_type_parse_decoders(&carving);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool own_image = argc < 2;
    std::wstring path = own_image ? make_image() : argv[1];
    uint64_t size = file_size(path) / 512 * 512;
    if (size < GiB)
        printf("warning: the image holds less than 1 GiB\n");

    plain_read_seconds(path, size);   // brings the image into the page cache
    double plain = plain_read_seconds(path, size);

    partion_record record;
    record.info.index = 0;
    wcscpy(record.info.name, L"B:");
    record.device_path = path;
    record.first_sector = 0;
    record.last_sector = size / 512 - 1;
    record.sector_size = 512;
    set_partion_records({record});
    g_scan_progress.store(0);
    auto start = clock_type::now();
    scan_file_for_partion_deep(record, 100);
    double deep = seconds_since(start);

    double mb = size / 1e6;
    printf("image: %.0f MB\n", mb);
    printf("plain read through the read layer: %.0f MB/s\n", mb / plain);
    printf("deep pass with the detectors: %.0f MB/s\n", mb / deep);
    printf("ratio deep / plain: %.2f\n", plain / deep);
    printf("detector on an unrecognised sector: %.0f ns\n", unrecognised_sector_ns());
    per_detector_ns(record);
    if (own_image)
        DeleteFileW(path.c_str());
    return 0;
}
