// Recovery of a fragmented file against a plain read of the bytes it spans.
//   wine build/bench/fragment_recover_bench.exe [--runs N] [--extents N] [--cluster BYTES] [--out FOLDER]
// writes an image of 2 x extents clusters of pseudo-random bytes into the Wine
// temporary folder (page-cached when it is read), then times, best and median
// of the runs:
//   span read    the image read once, in order, through the recovery's read
//                layer (two 4 MiB buffers, one read at a time, bytes not looked at)
//   scattered    recovery of a file of `extents` one-cluster extents on every
//                other cluster (start_recover_file until its progress is final)
//   backwards    the same extents, last first
//   same size    recovery of one extent of the scattered file's size (what
//                writing its bytes costs)
//   contiguous   recovery of one extent over the whole image
// The targets are written in the temporary folder (or FOLDER) and deleted after each run.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/delver.h"
#include "api/overlapped_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"

namespace {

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

bool write_image(const std::wstring& path, uint64_t bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint32_t> block(1 << 18);
    uint32_t x = 2463534242u;
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes; done += block.size() * 4) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        DWORD n = static_cast<DWORD>(std::min<uint64_t>(bytes - done, block.size() * 4));
        DWORD wrote = 0;
        ok = WriteFile(h, block.data(), n, &wrote, nullptr) && wrote == n;
    }
    CloseHandle(h);
    return ok;
}

double span_read(const std::wstring& image, uint64_t bytes)
{
    overlapped_pair io;
    read_buffers buffers;
    DWORD error = 0;
    if (io.open(image, &error) != 0 || !buffers.allocate(512))
        return -1;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < bytes; at += buffers.size) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - at, buffers.size));
        DWORD got = 0;
        if (io.start(0, buffers.data[0], at, n) != 0 || !io.complete(0, &got, &error) || got != n)
            return -1;
    }
    return seconds_since(start);
}

double recover_once(uint64_t id, const std::wstring& target)
{
    DeleteFileW(target.c_str());
    auto start = std::chrono::steady_clock::now();
    if (start_recover_file(id, target.c_str()) != 0)
        return -1;
    uint32_t progress = 0;
    while (get_recover_progress(&progress) == 0 && progress < 100)
        SwitchToThread();
    const double t = seconds_since(start);
    DeleteFileW(target.c_str());
    return progress == 100 ? t : -1;
}

struct figures {
    std::vector<double> runs;
    void print(const char* what, uint64_t bytes) const
    {
        std::vector<double> r = runs;
        std::sort(r.begin(), r.end());
        if (r.empty() || r.front() < 0) {
            printf("%-12s failed\n", what);
            return;
        }
        printf("%-12s best %8.1f ms  median %8.1f ms  (%.0f MB/s of file at best)\n", what, r.front() * 1000,
               r[r.size() / 2] * 1000, bytes / r.front() / 1e6);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    uint64_t extents = 10000, cluster = 4096;
    std::wstring out_folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--runs"))
            runs = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--extents"))
            extents = strtoull(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--cluster"))
            cluster = strtoull(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--out"))
            out_folder.assign(argv[i + 1], argv[i + 1] + strlen(argv[i + 1]));
    }
    if (runs < 1 || extents < 1 || cluster < 512 || cluster % 512) {
        fprintf(stderr, "usage: fragment_recover_bench [--runs N] [--extents N] [--cluster BYTES] [--out FOLDER]\n");
        return 2;
    }
    const uint64_t span = 2 * extents * cluster;
    const std::wstring image = temp_path(L"fragment_bench.img");
    if (!write_image(image, span)) {
        fprintf(stderr, "cannot write the image\n");
        return 1;
    }
    partion_record p;
    p.info.index = 0;
    wcscpy(p.info.name, L"D:");
    p.device_path = image;
    p.first_sector = 0;
    p.last_sector = span / 512 - 1;
    p.sector_size = 512;
    p.info.total_bytes = span;
    set_partion_records({p});
    clear_last_scan_files_info();

    found_file_record r;
    r.name = L"f.bin";
    r.partition_index = 0;
    r.size = extents * cluster;
    for (uint64_t i = 0; i < extents; ++i)
        r.extents.push_back({2 * i * cluster, cluster});
    const uint64_t scattered = found_file_table_count();
    report_step(r);
    std::reverse(r.extents.begin(), r.extents.end());
    const uint64_t backwards = found_file_table_count();
    report_step(r);
    r.extents = {{0, extents * cluster}};
    const uint64_t same_size = found_file_table_count();
    report_step(r);
    r.size = span;
    r.extents = {{0, span}};
    const uint64_t contiguous = found_file_table_count();
    report_step(r);

    printf("%llu extents of %llu bytes on every other cluster, span %.1f MiB, %d runs\n",
           (unsigned long long)extents, (unsigned long long)cluster, span / 1048576.0, runs);
    figures read, scatter, back, same, whole;
    const std::wstring target =
        out_folder.empty() ? temp_path(L"fragment_bench.out") : out_folder + L"\\fragment_bench.out";
    for (int i = 0; i < runs; ++i) {
        read.runs.push_back(span_read(image, span));
        scatter.runs.push_back(recover_once(scattered, target));
        back.runs.push_back(recover_once(backwards, target));
        same.runs.push_back(recover_once(same_size, target));
        whole.runs.push_back(recover_once(contiguous, target));
    }
    read.print("span read", span);
    scatter.print("scattered", extents * cluster);
    back.print("backwards", extents * cluster);
    same.print("same size", extents * cluster);
    whole.print("contiguous", span);
    std::sort(read.runs.begin(), read.runs.end());
    std::sort(scatter.runs.begin(), scatter.runs.end());
    if (read.runs.front() > 0 && scatter.runs.front() > 0)
        printf("scattered / span read: %.2f (best), %.2f (median)\n", scatter.runs.front() / read.runs.front(),
               scatter.runs[runs / 2] / read.runs[runs / 2]);
    DeleteFileW(image.c_str());
    return 0;
}
