// Measures the MFT pass and the tree assembly of the NTFS scan on a generated
// table: records parsed per second, and the time and peak memory of a whole
// partition scan (tree of every record) with a callback that does nothing.
//   wine build/bench/ntfs_mft_bench.exe [records (default 1000000)] [image path]
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ntfs/ntfs_mft.h"
#include "ntfs/ntfs_scan.h"
#include "volume/disk_io.h"

namespace {

// The table starts at cluster MFT_LCN. The zero cluster written before it fills cluster 0 of the
// image.
constexpr uint32_t RECORD = 1024, CLUSTER = 4096, MFT_LCN = 1;

// memcpy stores in host byte order at any alignment.
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

// One FILE record with $STANDARD_INFORMATION, $FILE_NAME and a one-run $DATA.
void make_record(uint8_t* r, uint32_t number, uint64_t parent, const std::wstring& name, bool folder,
                 const std::vector<uint8_t>& pairs, uint64_t size)
{
    memset(r, 0, RECORD);
    memcpy(r, "FILE", 4);
    // The update sequence array sits at 0x30 and has 3 entries: the number, then one for each
    // 512-byte stride of the 1024-byte record.
    put16(r + 4, 0x30);
    put16(r + 6, 3);
    put16(r + 0x30, 1);
    put16(r + 0x10, 1);
    // The first attribute starts at 0x38. Flags are 1 for a record in use, and 3 for a folder.
    put16(r + 0x14, 0x38);
    put16(r + 0x16, folder ? 3 : 1);
    put32(r + 0x1C, RECORD);
    put32(r + 0x2C, number);
    uint32_t at = 0x38;
    // $STANDARD_INFORMATION is resident: a 24-byte header followed by a 72-byte value.
    put32(r + at, 0x10);
    put32(r + at + 4, 24 + 72);
    put32(r + at + 0x10, 72);
    put16(r + at + 0x14, 24);
    put64(r + at + 24 + 8, 0x01D9000000000000ull + number);
    at += 24 + 72;
    // The $FILE_NAME value is 66 bytes plus the UTF-16 name, and the attribute is rounded up to 8.
    // For example, "file20.jpg" (10 characters) gives a value of 86 and a length of (24 + 86 + 7)
    // & ~7 = 112.
    uint32_t value = uint32_t(66 + 2 * name.size());
    uint32_t length = (24 + value + 7) & ~7u;
    put32(r + at, 0x30);
    put32(r + at + 4, length);
    put32(r + at + 0x10, value);
    put16(r + at + 0x14, 24);
    uint8_t* v = r + at + 24;
    put64(v, parent);
    v[64] = uint8_t(name.size());
    v[65] = 1;
    memcpy(v + 66, name.data(), 2 * name.size());
    at += length;
    if (!pairs.empty()) {
        // $DATA is non-resident: a 64-byte header followed by the run pairs, rounded up to 8. A
        // one_run list of 10 bytes gives (64 + 10 + 7) & ~7 = 80.
        uint32_t data_length = (64 + uint32_t(pairs.size()) + 7) & ~7u;
        put32(r + at, 0x80);
        put32(r + at + 4, data_length);
        r[at + 8] = 1;
        put16(r + at + 0x20, 64);
        // The allocated size is rounded up to whole clusters, so 10000 becomes 12288.
        put64(r + at + 0x28, (size + CLUSTER - 1) / CLUSTER * CLUSTER);
        put64(r + at + 0x30, size);
        memcpy(r + at + 64, pairs.data(), pairs.size());
        at += data_length;
    }
    put32(r + at, 0xFFFFFFFFu);
    // The bytes in use reach past the end marker's 8 bytes.
    put32(r + 0x18, at + 8);
    // The update sequence: both stride ends hold the number, the array the bytes.
    put16(r + 0x32, 0);
    put16(r + 0x34, 0);
    // Offsets 510 and 1022 are the last two bytes of each 512-byte stride.
    put16(r + 510, 1);
    put16(r + 1022, 1);
}

// A single run with 4-byte length and 4-byte offset fields (header 0x44), then a zero terminator.
// As the first run, its offset is the absolute LCN.
std::vector<uint8_t> one_run(uint64_t lcn, uint32_t clusters)
{
    std::vector<uint8_t> p = {0x44};
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(clusters >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(lcn >> (8 * i)));
    p.push_back(0);
    return p;
}

// Writes one zero cluster, then the records in chunks of 4096 records (4 MiB). The write results
// are not checked.
void write_table(const std::string& path, uint32_t records)
{
    FILE* f = fopen(path.c_str(), "wb");
    std::vector<uint8_t> chunk(RECORD * 4096);
    std::vector<uint8_t> zeros(CLUSTER * MFT_LCN);
    fwrite(zeros.data(), 1, zeros.size(), f);
    const uint32_t folders = 1000;
    for (uint32_t first = 0; first < records; first += 4096) {
        uint32_t n = std::min<uint32_t>(4096, records - first);
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t i = first + k;
            uint8_t* r = chunk.data() + k * RECORD;
            // Record 0 is $MFT, with one run covering the whole table, and 5 is the root. Records
            // 1–4 and 6–15 stay zero. Records 16–1015 are folders under the root. Every later
            // record is a file in folder 16 + i % 1000; for example, record 2500 lands in folder
            // 516. Each parent reference carries sequence 1 in the top 16 bits.
            if (i == 0)
                make_record(r, 0, (1ull << 48) | 5, L"$MFT", false, one_run(MFT_LCN, records * RECORD / CLUSTER),
                            uint64_t(records) * RECORD);
            else if (i == 5)
                make_record(r, 5, (1ull << 48) | 5, L".", true, {}, 0);
            else if (i < 16)
                memset(r, 0, RECORD);
            else if (i < 16 + folders)
                make_record(r, i, (1ull << 48) | 5, L"folder" + std::to_wstring(i), true, {}, 0);
            else
                make_record(r, i, (1ull << 48) | (16 + i % folders), L"file" + std::to_wstring(i) + L".jpg", false,
                            one_run(1000000 + i, 3), 10000);
        }
        fwrite(chunk.data(), 1, size_t(n) * RECORD, f);
    }
    fclose(f);
}

// A callback that does nothing, so the whole scan's time is reading and assembly, not reporting.
void ignore(found_file_record*, int) {}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t records = argc > 1 ? uint32_t(strtoul(argv[1], nullptr, 10)) : 1000000;
    // Rounded up to a multiple of 4 so the table fills whole 4096-byte clusters for $MFT's run.
    // For example, 1001 becomes 1004.
    records = (records + 3) / 4 * 4;
    std::string path = argc > 2 ? argv[2] : "ntfs_mft_bench.img";
    write_table(path, records);

    ntfs_scan_context context;
    // Each char becomes one wchar_t, which carries ASCII paths unchanged.
    std::wstring wide(path.begin(), path.end());
    context.partition.device_path = wide;
    context.partition.sector_size = 512;
    context.partition.first_sector = 0;
    // The partition spans the table and 1000 sectors more. With the default, that is 8 + 2,000,000
    // + 1000 = 2,001,008.
    context.partition.last_sector = (uint64_t(MFT_LCN) * CLUSTER + uint64_t(records) * RECORD) / 512 + 1000;
    context.sectors_per_cluster = CLUSTER / 512;
    context.mft_cluster = MFT_LCN;
    context.mft_record_size = RECORD;
    HANDLE device = dio().CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }

    std::atomic<uint32_t> flags{0}, progress{0};
    // The whole scan first, so that its peak memory is its own.
    auto start = std::chrono::steady_clock::now();
    int rc = scan_ntfs_partion(context, ignore, &flags, &progress, device, 30, 0);
    double scan_seconds = seconds_since(start);
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    printf("whole scan (read, tree, report): rc %d, %.3f s, peak working set %.0f MB\n", rc, scan_seconds,
           memory.PeakWorkingSetSize / 1048576.0);

    // The MFT pass runs alone after the whole scan, so it adds nothing to the peak printed above.
    ntfs_pass_control control{&flags, &progress};
    std::vector<ntfs_tree_node*> nodes;
    start = std::chrono::steady_clock::now();
    rc = ntfs_recover_by_mft(device, context, nodes, 10, control);
    double read_seconds = seconds_since(start);
    // The rate counts every requested record, the zeroed ones included.
    printf("MFT pass: %u records, %zu nodes, rc %d, %.3f s, %.0f records/s\n", records, nodes.size(), rc,
           read_seconds, records / read_seconds);
    clear_ntfs_node_vector(nodes);
    dio().CloseHandle(device);
    // The generated image is deleted, so each run writes it anew.
    DeleteFileA(path.c_str());
    return 0;
}
