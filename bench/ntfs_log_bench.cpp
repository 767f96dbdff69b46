// The $LogFile analysis on logs of chained deallocations, written by
// bench/ntfs_log/make_inputs.sh:
//   chain   seconds per thousand log records as the log grows (each file four
//           times the one before), and the records read per record;
//   memory  peak working set of the analysis of one log held in memory;
//   scan    a whole partition scan (metadata pass with the log analysis, deep
//           pass) of a volume, and the bytes of the six files that only its
//           log describes recovered and compared with expected/fl-N.bin;
//   stop    how long stop_scan takes, asked at growing delays into that scan.
//
//   wine build/bench/ntfs_log_bench.exe chain [--runs N] LOG...
//   wine build/bench/ntfs_log_bench.exe memory LOG RECORD_SIZE
//   wine build/bench/ntfs_log_bench.exe scan [--runs N] IMAGE EXPECTED_FOLDER
//   wine build/bench/ntfs_log_bench.exe stop IMAGE
// Paths are Windows paths (Z:\tmp\delver-ntfs-log\chain-1000.bin).
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/delver.h"
#include "ntfs/ntfs_log.h"
#include "volume/partion_records.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so changes to the system clock during a run cannot bend the figures.
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Converts in two passes. With a length of -1, the first call returns the size needed including
// the terminating null, and the string is sized to that. The second call fills it. pop_back then
// drops the null, so comparisons and concatenation see only the text.
std::wstring widen(const char* text)
{
    std::wstring out(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), int(out.size()));
    out.pop_back();
    return out;
}

// Returns an empty vector when the file cannot be opened. Callers treat empty as unreadable, so an
// empty file is refused the same way.
std::vector<uint8_t> read_whole(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(size_t(size.QuadPart));
    DWORD got = 0;
    for (size_t at = 0; at < bytes.size(); at += got) {
        // Reads in pieces of at most 1 GiB because ReadFile takes a DWORD length. A failed or
        // zero-byte read keeps only the bytes already read.
        DWORD want = DWORD(std::min<size_t>(bytes.size() - at, 1u << 30));
        if (!ReadFile(file, bytes.data() + at, want, &got, nullptr) || got == 0) {
            bytes.resize(at);
            break;
        }
    }
    CloseHandle(file);
    return bytes;
}

// The highest working set the process has had so far, in MiB. It never falls, so it also covers
// whatever the process held before the work being measured.
double peak_megabytes()
{
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.PeakWorkingSetSize / 1048576.0;
}

double working_megabytes()
{
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.WorkingSetSize / 1048576.0;
}

// The log in memory, counting the reads the analysis makes of it.
class counting_source : public log_source {
public:
    // Holds a reference, not a copy, so the vector must outlive the source.
    explicit counting_source(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    // Every call is counted, refused ones too. A read is refused when it would run past the end.
    // The test is written as size - offset < length so that offset + length cannot overflow.
    bool read(uint64_t offset, uint8_t* out, size_t length) const override
    {
        ++reads;
        if (offset > bytes_.size() || bytes_.size() - offset < length)
            return false;
        memcpy(out, bytes_.data() + offset, length);
        return true;
    }
    // Mutable because read is const in the interface the analysis calls through.
    mutable uint64_t reads = 0;

private:
    const std::vector<uint8_t>& bytes_;
};

// records is the count of LSNs the analysis collected, and reads is the source's count of read
// calls.
struct analysis_figures {
    size_t records = 0, rebuilt = 0, guessed = 0;
    uint64_t reads = 0;
    double seconds = 0;
};

// The analysis as the NTFS pass runs it (4 KiB clusters, a volume of 2^32 clusters).
analysis_figures analyse(const std::vector<uint8_t>& bytes, uint32_t record_size)
{
    analysis_figures f;
    counting_source source(bytes);
    auto start = clock_type::now();
    ntfs_log log(source, 512, 4096, record_size, 1ull << 32);
    // The stop test always answers no, so the analysis always runs to its end.
    log.set_stop_test([] { return false; });
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    // If the restart page does not parse, every later step is skipped, and the figures show zero
    // rebuilt and zero guessed.
    if (log.parse_restart_page() == 0) {
        log.get_all_lsns();
        log.get_offset_map();
        log.get_delete_file_infos();
        log.recover_by_construct_mft(rebuilt);
        log.recover_by_guess(guessed);
    }
    // Taken before the nodes are freed, so freeing is not part of the time.
    f.seconds = seconds_since(start);
    f.records = log.lsns().size();
    f.rebuilt = rebuilt.size();
    f.guessed = guessed.size();
    f.reads = source.reads;
    clear_ntfs_node_vector(rebuilt);
    clear_ntfs_node_vector(guessed);
    return f;
}

// Each run repeats the analysis of a small log until it has analysed some
// 200,000 records, so that every figure spans the same work.
int chain(int runs, const std::vector<std::wstring>& logs)
{
    printf("%-40s %8s %7s %7s %9s %17s %13s\n", "log", "records", "rebuilt", "guessed", "reads/rec",
           "s per 1000 rec", "best, worst");
    printf("%-40s %8s %7s %7s %9s %17s %13s\n", "", "", "", "", "", "(best-worst)", "against before");
    double previous_best = 0, previous_worst = 0;
    for (const auto& path : logs) {
        std::vector<uint8_t> bytes = read_whole(path);
        if (bytes.empty()) {
            fprintf(stderr, "cannot read %ls\n", path.c_str());
            return 1;
        }
        // This first analysis only supplies the record, node and read counts. Its time is thrown
        // away.
        analysis_figures f = analyse(bytes, 1024);
        // For example, a log of 1,000 records is analysed 200 times per run, and one of 300,000
        // records once. A log with no records is treated as one record.
        const size_t repeat = std::max<size_t>(1, 200000 / std::max<size_t>(f.records, 1));
        double best = 1e30, worst = 0;
        for (int r = 0; r < runs; ++r) {
            double seconds = 0;
            for (size_t k = 0; k < repeat; ++k)
                seconds += analyse(bytes, 1024).seconds;
            // For example, 200 analyses of 1,000 records taking 2 s in all give 2 × 1000 / 200,000
            // = 0.01 s per thousand records.
            double per_thousand = seconds * 1000 / double(repeat * std::max<size_t>(f.records, 1));
            best = std::min(best, per_thousand);
            worst = std::max(worst, per_thousand);
        }
        // Left empty for the first log, which has nothing before it to compare with.
        char ratio[64] = "";
        if (previous_best > 0)
            snprintf(ratio, sizeof ratio, "%.2f, %.2f", best / previous_best, worst / previous_worst);
        printf("%-40ls %8zu %7zu %7zu %9.2f %8.5f-%8.5f %13s\n", path.c_str(), f.records, f.rebuilt, f.guessed,
               double(f.reads) / std::max<size_t>(f.records, 1), best, worst, ratio);
        previous_best = best;
        previous_worst = worst;
    }
    return 0;
}

int memory(const std::wstring& path, uint32_t record_size)
{
    std::vector<uint8_t> bytes = read_whole(path);
    if (bytes.empty()) {
        fprintf(stderr, "cannot read %ls\n", path.c_str());
        return 1;
    }
    // Taken after the log is in memory, so peak minus this is the analysis's own share. That holds
    // as long as the earlier peak was not higher than this.
    double held = working_megabytes();
    analysis_figures f = analyse(bytes, record_size);
    double peak = peak_megabytes();
    printf("%ls, %u-byte records: %zu records, %zu rebuilt, %zu guessed, %.2f s\n", path.c_str(), record_size,
           f.records, f.rebuilt, f.guessed, f.seconds);
    printf("working set with the log held: %.0f MB; peak: %.0f MB; the analysis: %.0f MB\n", held, peak, peak - held);
    return 0;
}

// A copy of what the scan reports for one file.
struct found {
    uint64_t id;
    std::wstring name;
    uint32_t state;
    uint64_t size;
};
// Filled by collect, cleared before each scan, and read only once the scan's progress is final.
std::vector<found> g_found;

void collect(scan_file_info* info)
{
    g_found.push_back({info->id, info->name, info->state, info->size});
}

// Describes the image file as partition 0, named D:, starting at sector 0 with 512-byte sectors.
// For example, a 1 MiB image gives last_sector 2047.
partion_record image_partition(const std::wstring& image)
{
    partion_record record;
    HANDLE file = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    if (file != INVALID_HANDLE_VALUE) {
        GetFileSizeEx(file, &size);
        CloseHandle(file);
    }
    record.info.index = 0;
    wcscpy(record.info.name, L"D:");
    record.info.total_bytes = uint64_t(size.QuadPart);
    record.device_path = image;
    record.first_sector = 0;
    record.last_sector = uint64_t(size.QuadPart) / 512 - 1;
    record.sector_size = 512;
    return record;
}

// Polls every 5 ms and ignores what get returns. Values below 100, and 213, are treated as still
// running. The first other value is returned.
uint32_t wait_final(int (*get)(uint32_t*))
{
    for (;;) {
        uint32_t value = 0;
        get(&value);
        if (value >= 100 && value != 213)
            return value;
        Sleep(5);
    }
}

// These wrappers give wait_final one pointer type for both progress getters.
int scan_progress(uint32_t* value) { return get_scan_progress(value); }
int recover_progress(uint32_t* value) { return get_recover_progress(value); }

int scan(int runs, const std::wstring& image, const std::wstring& expected)
{
    // A name's index i pairs it with EXPECTED_FOLDER\fl-i.bin and with the temporary file
    // ntfs_log_bench_i.bin.
    const wchar_t* six[] = {L"log resident.txt", L"log one run.bin",     L"log two runs.bin",
                            L"log guessed.bin",  L"file_L        1004", L"log guessed two.bin"};
    set_partion_records({image_partition(image)});
    for (int r = 0; r < runs; ++r) {
        g_found.clear();
        auto start = clock_type::now();
        if (start_scan_partion(0, collect) != 0) {
            fprintf(stderr, "the scan did not start\n");
            return 1;
        }
        uint32_t final_value = wait_final(scan_progress);
        double seconds = seconds_since(start);
        size_t from_log = 0;
        // State 2 or 3 is what this bench counts as found from the log. The same test picks the
        // six files below.
        for (const auto& f : g_found)
            from_log += f.state == 2 || f.state == 3;
        int identical = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        for (size_t i = 0; i < std::size(six); ++i) {
            auto it = std::find_if(g_found.begin(), g_found.end(), [&](const found& f) {
                return f.name == six[i] && (f.state == 2 || f.state == 3);
            });
            // A file the scan did not report is skipped and counts as not identical.
            if (it == g_found.end())
                continue;
            std::wstring target = std::wstring(temp) + L"ntfs_log_bench_" + std::to_wstring(i) + L".bin";
            // Removed first so that a copy left by an earlier run cannot pass the comparison.
            DeleteFileW(target.c_str());
            if (start_recover_file(it->id, target.c_str()) != 0)
                continue;
            uint32_t done = wait_final(recover_progress);
            std::vector<uint8_t> got = read_whole(target);
            std::vector<uint8_t> want = read_whole(expected + L"\\fl-" + std::to_wstring(i) + L".bin");
            // Counts only when recovery ended at exactly 100, the expected file was readable and
            // not empty, and the bytes are equal.
            identical += done == 100 && !want.empty() && got == want;
            DeleteFileW(target.c_str());
        }
        printf("scan of %ls: %.2f s to %u, %zu files, %zu from the log, six files byte-identical: %d of 6, "
               "peak working set %.0f MB\n",
               image.c_str(), seconds, final_value, g_found.size(), from_log, identical, peak_megabytes());
    }
    return 0;
}

int stop(const std::wstring& image)
{
    set_partion_records({image_partition(image)});
    // Each delay starts a fresh scan and asks stop_scan after that delay. Progress is read just
    // before the request.
    for (DWORD delay : {0u, 10u, 25u, 50u, 100u, 200u, 400u, 800u, 1600u}) {
        g_found.clear();
        if (start_scan_partion(0, collect) != 0)
            return 1;
        Sleep(delay);
        uint32_t at = 0;
        get_scan_progress(&at);
        auto start = clock_type::now();
        int rc = stop_scan();
        printf("stop asked %4u ms into the scan (progress %3u): stop_scan %2d after %.3f s\n", unsigned(delay), at, rc,
               seconds_since(start));
        // When stop_scan returns nonzero, the scan is left to finish by itself before the next one
        // starts.
        if (rc != 0)
            wait_final(scan_progress);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: ntfs_log_bench chain [--runs N] LOG... | memory LOG RECORD_SIZE | "
                        "scan [--runs N] IMAGE EXPECTED_FOLDER | stop IMAGE\n");
        return 2;
    }
    std::string mode = argv[1];
    int runs = 1, first = 2;
    // --runs is only recognised right after the mode, and a count below 1 becomes 1.
    if (argc > 3 && std::string(argv[2]) == "--runs") {
        runs = std::max(1, atoi(argv[3]));
        first = 4;
    }
    std::vector<std::wstring> paths;
    // Every remaining argument is widened, RECORD_SIZE included, which memory reads back with
    // wcstoul. With chain --runs N and no logs, chain prints only its headers.
    for (int i = first; i < argc; ++i)
        paths.push_back(widen(argv[i]));
    if (mode == "chain")
        return chain(runs, paths);
    if (mode == "memory" && paths.size() == 2)
        return memory(paths[0], uint32_t(wcstoul(paths[1].c_str(), nullptr, 10)));
    if (mode == "scan" && paths.size() == 2)
        return scan(runs, paths[0], paths[1]);
    if (mode == "stop" && paths.size() == 1)
        return stop(paths[0]);
    fprintf(stderr, "unknown mode or arguments\n");
    return 2;
}
