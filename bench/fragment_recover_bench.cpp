// Recovery of fragmented files against a plain read of their clusters.
//   wine build/bench/fragment_recover_bench.exe [--runs N] [--extents N[,N...]] [--fs fat32|exfat|ntfs|all]
//                                               [--skip LAYOUT[,LAYOUT...]] [--out FOLDER] [--fill-gaps 1]
// For each file system and extent count, writes a sparse image into the Wine
// temporary folder (only the clusters the files use hold bytes, pseudo-random
// ones) and recovers, through start_recover_file, files of that many
// one-cluster (4 KiB) extents laid out as
//   in order     on every other cluster, in file order
//   random       the same clusters in a random order (a card's chain after
//                many fills and deletes)
//   far apart    one cluster every MiB, in file order
//   ntfs-3g      consecutive runs 16 MiB apart in turn, each filling the holes
//                left by deleted one-cluster files
//   contiguous   one extent of the same size
// beside the plain read of the same clusters in device order (adjacent ones
// in one read of up to 4 MiB, through the recovery's read layer), the
// layouts taking turns in each round. The file
// systems differ in where their clusters start: FAT32's data area after its
// FATs (a sector, not a cluster, boundary), exFAT's cluster heap (1 MiB
// aligned), NTFS's clusters from the partition's start. Best and median of
// the runs, their ratio, the ratio to the contiguous file of the same size
// in the same run, the bytes the recovery read (every overlapped read
// counted) and the writes it made to its target. Each file's bytes are checked once. Targets go to the
// temporary folder (or FOLDER) and are deleted after each run. The clusters
// between those of the layouts on every other cluster are holes of the image
// (read as zeros, and on some file systems slower than written bytes);
// --fill-gaps 1 writes bytes there, as other files' clusters on a disk are.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/delver.h"
#include "api/file_recovery.h"
#include "api/overlapped_io.h"
#include "found/found_file_table.h"
#include "volume/disk_io.h"
#include "volume/partion_records.h"

namespace {

constexpr uint64_t CLUSTER = 4096;
constexpr uint64_t MiB = 1 << 20;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::wstring temp_path(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// The bytes of the cluster at this device offset.
void cluster_bytes(uint64_t offset, uint8_t* out)
{
    uint32_t x = static_cast<uint32_t>(offset / 512 * 2654435761u) | 1;
    for (uint64_t k = 0; k < CLUSTER; k += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        memcpy(out + k, &x, 4);
    }
}

bool write_image(const std::wstring& path, uint64_t bytes, std::vector<uint64_t> clusters)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    std::vector<uint8_t> run;
    bool ok = true;
    for (size_t i = 0; ok && i < clusters.size();) {
        size_t j = i;
        run.clear();
        while (j < clusters.size() && clusters[j] == clusters[i] + (j - i) * CLUSTER && run.size() < 4 * MiB) {
            run.resize(run.size() + CLUSTER);
            cluster_bytes(clusters[j], run.data() + run.size() - CLUSTER);
            ++j;
        }
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(clusters[i]);
        at.OffsetHigh = static_cast<DWORD>(clusters[i] >> 32);
        DWORD wrote = 0;
        ok = WriteFile(h, run.data(), static_cast<DWORD>(run.size()), &wrote, &at) && wrote == run.size();
        i = j;
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(bytes);
    ok = ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

// The clusters read in device order, adjacent ones together up to 4 MiB.
double plain_read(const std::wstring& image, std::vector<uint64_t> clusters)
{
    std::sort(clusters.begin(), clusters.end());
    overlapped_pair io;
    read_buffers buffers;
    DWORD error = 0;
    if (io.open(image, &error) != 0 || !buffers.allocate(512))
        return -1;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < clusters.size();) {
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + CLUSTER && (j - i + 1) * CLUSTER <= buffers.size)
            ++j;
        const DWORD n = static_cast<DWORD>((j - i) * CLUSTER);
        DWORD got = 0;
        if (io.start(0, buffers.data[0], clusters[i], n) != 0 || !io.complete(0, &got, &error) || got != n)
            return -1;
        i = j;
    }
    return seconds_since(start);
}

std::atomic<uint64_t> g_bytes_read{0};
disk_io g_counting;
BOOL WINAPI counting_read(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED ov)
{
    if (ov)
        g_bytes_read += length;
    return win32_disk_io().ReadFile(h, buffer, length, got, ov);
}

bool same_bytes(const std::wstring& target, const std::vector<uint64_t>& clusters)
{
    HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> got(CLUSTER), want(CLUSTER);
    bool same = true;
    for (size_t i = 0; same && i < clusters.size(); ++i) {
        DWORD n = 0;
        cluster_bytes(clusters[i], want.data());
        same = ReadFile(h, got.data(), CLUSTER, &n, nullptr) && n == CLUSTER && got == want;
    }
    DWORD n = 0;
    uint8_t extra;
    same = same && ReadFile(h, &extra, 1, &n, nullptr) && n == 0;
    CloseHandle(h);
    return same;
}

double recover_once(uint64_t id, const std::wstring& target, const std::vector<uint64_t>* check, uint64_t* read,
                    uint64_t* writes)
{
    DeleteFileW(target.c_str());
    g_bytes_read = 0;
    const uint64_t writes_before = target_write_count();
    set_disk_io(&g_counting);
    auto start = std::chrono::steady_clock::now();
    if (start_recover_file(id, target.c_str()) != 0)
        return -1;
    uint32_t progress = 0;
    while (get_recover_progress(&progress) == 0 && progress < 100)
        SwitchToThread();
    const double t = seconds_since(start);
    set_disk_io(nullptr);
    *read = g_bytes_read.load();
    *writes = target_write_count() - writes_before;
    if (check && !same_bytes(target, *check)) {
        fprintf(stderr, "recovered bytes differ\n");
        return -1;
    }
    DeleteFileW(target.c_str());
    return progress == 100 ? t : -1;
}

struct figures {
    std::vector<double> runs;
    double best() const { return *std::min_element(runs.begin(), runs.end()); }
    double median() const
    {
        std::vector<double> r = runs;
        std::sort(r.begin(), r.end());
        return r[r.size() / 2];
    }
    bool failed() const { return runs.empty() || *std::min_element(runs.begin(), runs.end()) < 0; }
};

struct file_system {
    const char* name;
    uint64_t base;   // the first cluster's device offset
};

struct layout {
    const char* name;
    std::vector<uint64_t> clusters;   // in file order
};

// Cluster offsets of each layout for n extents, from `base`.
std::vector<layout> layouts(uint64_t base, uint64_t n, uint64_t* image_bytes)
{
    std::vector<layout> out;
    uint64_t at = base;
    layout in_order{"in order", {}};
    for (uint64_t i = 0; i < n; ++i)
        in_order.clusters.push_back(at + 2 * i * CLUSTER);
    at += 2 * n * CLUSTER + MiB;
    layout random{"random", in_order.clusters};
    std::shuffle(random.clusters.begin(), random.clusters.end(), std::mt19937_64(n));
    // Holes on every other cluster, taken in blocks of 2 x 2048: runs 2j and
    // 2j + 1 of a block land on its holes j and 2048 + j, 16 MiB apart.
    layout ntfs3g{"ntfs-3g", {}};
    constexpr uint64_t half = 2048;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t block = i / (2 * half), j = (i % (2 * half)) / 2;
        const uint64_t hole = block * 2 * half + (i % 2) * half + j;
        ntfs3g.clusters.push_back(at + 2 * hole * CLUSTER);
    }
    at += ((n + 2 * half - 1) / (2 * half)) * 4 * half * CLUSTER + MiB;
    layout contiguous{"contiguous", {}};
    for (uint64_t i = 0; i < n; ++i)
        contiguous.clusters.push_back(at + i * CLUSTER);
    at += n * CLUSTER + MiB;
    layout far_apart{"far apart", {}};
    for (uint64_t i = 0; i < n; ++i)
        far_apart.clusters.push_back(at + i * MiB);
    at += n * MiB;
    *image_bytes = at;
    out.push_back(std::move(in_order));
    out.push_back(std::move(random));
    out.push_back(std::move(far_apart));
    out.push_back(std::move(ntfs3g));
    out.push_back(std::move(contiguous));
    return out;
}

uint64_t add_record(const layout& l)
{
    found_file_record r;
    r.name = L"f.bin";
    r.partition_index = 0;
    r.size = l.clusters.size() * CLUSTER;
    if (!strcmp(l.name, "contiguous")) {
        r.extents.push_back({l.clusters.front(), r.size});
    } else {
        for (uint64_t c : l.clusters)
            r.extents.push_back({c, CLUSTER});
    }
    const uint64_t id = found_file_table_count();
    report_step(r);
    return id;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<uint64_t> counts = {10000, 50000};
    std::string fs = "all", skip;
    std::wstring out_folder;
    bool fill_gaps = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--runs")) {
            runs = atoi(argv[i + 1]);
        } else if (!strcmp(argv[i], "--extents")) {
            counts.clear();
            for (const char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                counts.push_back(strtoull(p, &end, 10));
                p = *end == ',' ? end + 1 : end;
                if (end == p && *p)
                    break;
            }
        } else if (!strcmp(argv[i], "--fs")) {
            fs = argv[i + 1];
        } else if (!strcmp(argv[i], "--skip")) {
            skip = std::string(",") + argv[i + 1] + ",";
        } else if (!strcmp(argv[i], "--fill-gaps")) {
            fill_gaps = atoi(argv[i + 1]) != 0;
        } else if (!strcmp(argv[i], "--out")) {
            out_folder.assign(argv[i + 1], argv[i + 1] + strlen(argv[i + 1]));
        }
    }
    if (runs < 1 || counts.empty() || std::find(counts.begin(), counts.end(), 0) != counts.end()) {
        fprintf(stderr, "usage: fragment_recover_bench [--runs N] [--extents N[,N...]] [--fs fat32|exfat|ntfs|all] "
                        "[--skip LAYOUT[,LAYOUT...]] [--out FOLDER] [--fill-gaps 1]\n");
        return 2;
    }
    g_counting = win32_disk_io();
    g_counting.ReadFile = counting_read;
    const file_system systems[] = {
        {"fat32", 8222 * 512},   // 32 reserved sectors and two FATs of 4095 sectors
        {"exfat", 2 * MiB},
        {"ntfs", 0},
    };
    const std::wstring image = temp_path(L"fragment_bench.img");
    const std::wstring target =
        out_folder.empty() ? temp_path(L"fragment_bench.out") : out_folder + L"\\fragment_bench.out";
    printf("%d runs, best and median; ratio = recovery / plain read of the same clusters\n", runs);
    for (const file_system& system : systems) {
        if (fs != "all" && fs != system.name)
            continue;
        for (uint64_t n : counts) {
            uint64_t bytes = 0;
            const std::vector<layout> files = layouts(system.base, n, &bytes);
            std::vector<uint64_t> used;
            for (const layout& l : files) {
                used.insert(used.end(), l.clusters.begin(), l.clusters.end());
                if (fill_gaps && (!strcmp(l.name, "in order") || !strcmp(l.name, "ntfs-3g"))) {
                    const auto span = std::minmax_element(l.clusters.begin(), l.clusters.end());
                    for (uint64_t c = *span.first; c < *span.second; c += 2 * CLUSTER)
                        used.push_back(c + CLUSTER);
                }
            }
            if (!write_image(image, bytes, used)) {
                fprintf(stderr, "cannot write the image\n");
                return 1;
            }
            partion_record p;
            p.info.index = 0;
            wcscpy(p.info.name, L"D:");
            p.device_path = image;
            p.first_sector = 0;
            p.last_sector = bytes / 512 - 1;
            p.sector_size = 512;
            p.info.total_bytes = bytes;
            set_partion_records({p});
            clear_last_scan_files_info();
            printf("\n%s, %llu extents of 4 KiB (%.1f MiB a file)\n", system.name, (unsigned long long)n,
                   n * CLUSTER / double(MiB));
            printf("%-11s %10s %10s   %10s %10s   %6s %6s   %6s %6s   %9s %7s\n", "layout", "recover", "median",
                   "plain read", "median", "ratio", "median", "/contg", "median", "read MiB", "writes");
            struct row {
                const char* name;
                figures recovery, plain;
                uint64_t read = 0, writes = 0;
            };
            // The layouts take turns in each round, so that a load that comes
            // and goes weighs on all of them alike.
            std::vector<row> rows;
            std::vector<const layout*> taken;
            std::vector<uint64_t> ids;
            for (const layout& l : files) {
                if (skip.find("," + std::string(l.name) + ",") != std::string::npos)
                    continue;
                taken.push_back(&l);
                ids.push_back(add_record(l));
                rows.push_back(row{l.name, {}, {}});
            }
            for (int r = 0; r < runs; ++r) {
                for (size_t k = 0; k < taken.size(); ++k) {
                    row& w = rows[k];
                    w.plain.runs.push_back(plain_read(image, taken[k]->clusters));
                    w.recovery.runs.push_back(
                        recover_once(ids[k], target, r == 0 ? &taken[k]->clusters : nullptr, &w.read, &w.writes));
                }
            }
            // The contiguous file (the last layout) is each row's second measure.
            const row* contiguous = !rows.empty() && !strcmp(rows.back().name, "contiguous") &&
                                            !rows.back().recovery.failed() ? &rows.back() : nullptr;
            for (const row& w : rows) {
                if (w.recovery.failed() || w.plain.failed()) {
                    printf("%-11s failed\n", w.name);
                    continue;
                }
                printf("%-11s %8.1f ms %8.1f ms   %8.1f ms %8.1f ms   %6.2f %6.2f   ", w.name,
                       w.recovery.best() * 1000, w.recovery.median() * 1000, w.plain.best() * 1000,
                       w.plain.median() * 1000, w.recovery.best() / w.plain.best(),
                       w.recovery.median() / w.plain.median());
                if (contiguous)
                    printf("%6.2f %6.2f", w.recovery.best() / contiguous->recovery.best(),
                           w.recovery.median() / contiguous->recovery.median());
                else
                    printf("%6s %6s", "-", "-");
                printf("   %9.1f %7llu\n", w.read / double(MiB), (unsigned long long)w.writes);
                fflush(stdout);
            }
            DeleteFileW(image.c_str());
        }
    }
    return 0;
}
