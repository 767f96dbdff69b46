// Deep-pass throughput against a plain sequential read of the same image
// through the same read layer, on page-cached images, the detector's cost for
// a sector it does not recognise, and each deep detector's cost per sector.
//
//   wine build/bench/deep_pass_bench.exe [--runs N] [--workers N] [--no-read-ahead] [--read-buffers N]
//                                        [--readers N] [--pass-only] [image (Windows path) ...]
// Without an image, a 1 GiB image of pseudo-random sectors is written to the
// temporary folder first (and removed afterwards). With several images (for
// instance images of planted files of growing size and one of noise, made by
// bench/carving/plant_files.py), each is measured in turn: seconds per GiB of
// the deep pass, its speed against the plain read, and each detector alone
// over the image's sectors; --runs repeats every measurement and gives the
// range. --workers sets the deep pass's survey threads (0: none);
// --no-read-ahead reads on the scan thread, without the reader thread that
// reads ahead while a buffer is offered; --read-buffers sets the number of
// buffers the reader thread reads into (2: at most one read ahead);
// --readers sets how many reads run at once (one reader thread each);
// --pass-only measures only the plain read and the deep pass. Last, the
// survey of one buffer of the first image with 0 to 7 threads besides the
// caller's.
#include "carving/file_type_detector.h"
#include "carving/end_markers.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "found/found_file_table.h"
#include "api/overlapped_io.h"
#include "api/read_ahead.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "carving/file_type_parse.h"
#include "fat/fat_deep_scan.h"
#include "ntfs/ntfs_deep_finder.h"
#include "found/scan_state.h"
#include "api/sector_survey.h"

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


partion_record record_of(const std::wstring& path, uint64_t size)
{
    partion_record record;
    record.info.index = 0;
    wcscpy(record.info.name, L"B:");
    record.device_path = path;
    record.first_sector = 0;
    record.last_sector = size / 512 - 1;
    record.sector_size = 512;
    return record;
}

double deep_pass_seconds(const partion_record& record)
{
    clear_last_scan_files_info();   // each run finds everything anew, as a scan start
    set_partion_records({record});
    g_scan_progress.store(0);
    auto start = clock_type::now();
    scan_file_for_partion_deep(record, 100);
    return seconds_since(start);
}

struct survey_part_times {
    double fat = 0, exfat = 0, ntfs = 0, file_start = 0, markers = 0;
    uint64_t fat_further = 0, exfat_further = 0, sink = 0;
};

struct detector_times {
    double exfat = 0, fat = 0, carving = 0, ntfs = 0;
    double survey = 0, offer_surveyed = 0;   // the parallel pass's two steps, on one thread
    double survey_parallel = 0;              // the survey with the pass's threads
    survey_part_times parts;                 // the survey's parts, each alone, on one thread
};

// Each part of a sector's survey alone over a block of sectors, as
// survey_sector asks it: the second FAT and exFAT test only where the first
// said the sector may hold entries; the marker search for all three kinds (the
// pass looks only for those its decoders wait for).
void time_survey_parts(const fat_deep_scan& fat, const exfat_deep_scan& exfat, const uint8_t* data, uint32_t count,
                       survey_part_times& t)
{
    auto time_it = [&](double& total, auto&& part) {
        auto start = clock_type::now();
        for (uint32_t i = 0; i < count; ++i)
            part(i, data + uint64_t(i) * 512);
        total += seconds_since(start);
    };
    uint32_t sink = 0;
    time_it(t.fat, [&](uint32_t, const uint8_t* p) {
        if (fat.may_hold_entries(p, 512)) {
            ++t.fat_further;
            sink += fat.may_find_entries(p, 512);
        }
    });
    time_it(t.exfat, [&](uint32_t i, const uint8_t* p) {
        if (exfat.may_hold_entries(p, 512)) {
            ++t.exfat_further;
            sink += exfat.may_begin_sets(p, 512, (count - i - 1) * 512);
        }
    });
    time_it(t.ntfs, [&](uint32_t, const uint8_t* p) { sink += ntfs_may_hold_blocks(p, 512); });
    chunk_facts facts;
    time_it(t.file_start, [&](uint32_t, const uint8_t* p) {
        find_chunk_facts(p, 512, 0, &facts);
        sink += facts.starts_file;
    });
    time_it(t.markers, [&](uint32_t i, const uint8_t* p) {
        for (uint32_t k = 1; k < END_MARKER_KINDS; ++k) {
            const marker_pattern pattern = pattern_of(static_cast<end_marker>(k));
            const uint32_t lead = i == 0 ? 0 : pattern.length - 1;
            sink += holds_marker(pattern, p - lead, 512 + lead);
        }
    });
    t.sink += sink;
}

// Each detector alone over every sector of the image, as the pass offers
// them, read block by block into memory first: seconds for the detector only.
detector_times per_detector_over_image(partion_record record, uint64_t size)
{
    detector_times t;
    HANDLE h = CreateFileW(record.device_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return t;
    std::vector<uint8_t> block(4u << 20);
    exfat_deep_scan exfat(&record, ignore_found);
    fat_deep_scan fat(&record, ignore_found);
    ntfs_deep_finder ntfs(record);
    file_type_parse_context carving;
    carving.callback = ignore_carved;
    exfat_deep_scan surveyed_exfat(&record, ignore_found);
    fat_deep_scan surveyed_fat(&record, ignore_found);
    ntfs_deep_finder surveyed_ntfs(record);
    file_type_parse_context surveyed_carving;
    surveyed_carving.callback = ignore_carved;
    sector_survey survey(0, surveyed_fat, surveyed_exfat);
    sector_survey parallel_survey(deep_pass_workers(), surveyed_fat, surveyed_exfat);
    const deep_detectors surveyed{&surveyed_exfat, &surveyed_fat, &surveyed_carving, &surveyed_ntfs,
                                  [](void* finder) { static_cast<ntfs_deep_finder*>(finder)->reset_find(); },
                                  &surveyed_ntfs};
    for (uint64_t done = 0; done < size;) {
        DWORD got = 0;
        if (!ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) || got == 0)
            break;
        got -= got % 512;
        auto time_it = [&](double& total, auto&& feed) {
            auto start = clock_type::now();
            for (DWORD off = 0; off < got; off += 512)
                feed(block.data() + off);
            total += seconds_since(start);
        };
        time_it(t.exfat, [&](const uint8_t* p) { exfat.do_scan(p, 512); });
        time_it(t.fat, [&](const uint8_t* p) { fat.do_scan(p, 512); });
        time_it(t.carving, [&](const uint8_t* p) { file_type_parse(&carving, p, 512); });
        time_it(t.ntfs, [&](const uint8_t* p) {
            if (find_mft_records(&ntfs, p, 512) == 1)
                ntfs.reset_find();
        });
        // The survey on the caller's thread alone, then the offer of the
        // surveyed sectors to the detectors in order.
        auto start = clock_type::now();
        survey.run(block.data(), got / 512, 512, awaited_markers(&surveyed_carving));
        t.survey += seconds_since(start);
        start = clock_type::now();
        parallel_survey.run(block.data(), got / 512, 512, awaited_markers(&surveyed_carving));
        t.survey_parallel += seconds_since(start);
        start = clock_type::now();
        offer_surveyed(survey, surveyed, block.data(), got / 512, 512);
        t.offer_surveyed += seconds_since(start);
        time_survey_parts(surveyed_fat, surveyed_exfat, block.data(), got / 512, t.parts);
        done += got;
    }
    clear_file_type_parse_decoders(&carving);
    clear_file_type_parse_decoders(&surveyed_carving);
    CloseHandle(h);
    return t;
}

// The survey of one 4 MiB buffer of the image (its first) with 0 to 7 threads
// besides the caller's, again and again: ns per sector, the best and the
// median of the rounds. The buffer stays in the cache, as one just read does.
void survey_threads(partion_record record)
{
    HANDLE h = CreateFileW(record.device_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    std::vector<uint8_t> block(4u << 20);
    DWORD got = 0;
    ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &got, nullptr);
    CloseHandle(h);
    const uint32_t count = got / 512;
    if (count == 0)
        return;
    exfat_deep_scan exfat(&record, ignore_found);
    fat_deep_scan fat(&record, ignore_found);
    printf("survey of a 4 MiB buffer, ns per sector (best, median of 64):\n");
    for (unsigned workers = 0; workers <= 7; ++workers) {
        sector_survey survey(workers, fat, exfat);
        std::vector<double> ns;
        for (int r = 0; r < 72; ++r) {
            auto start = clock_type::now();
            survey.run(block.data(), count, 512, 0);
            if (r >= 8)
                ns.push_back(seconds_since(start) * 1e9 / count);
        }
        std::sort(ns.begin(), ns.end());
        printf("  %u threads besides the caller's: %5.1f, %5.1f\n", workers, ns.front(), ns[ns.size() / 2]);
    }
}

struct range {
    double low = 1e300, high = 0;
    void add(double v)
    {
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
};

void print_range(const char* what, const range& r, const char* unit)
{
    if (r.high - r.low < r.low * 0.005)
        printf("  %-44s %.3f %s\n", what, r.low, unit);
    else
        printf("  %-44s %.3f-%.3f %s\n", what, r.low, r.high, unit);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int runs = 1;
    bool pass_only = false;
    std::vector<std::wstring> images;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--runs" && i + 1 < argc)
            runs = _wtoi(argv[++i]);
        else if (std::wstring(argv[i]) == L"--workers" && i + 1 < argc)
            set_deep_pass_workers(_wtoi(argv[++i]));
        else if (std::wstring(argv[i]) == L"--pass-only")
            pass_only = true;
        else if (std::wstring(argv[i]) == L"--no-read-ahead")
            set_read_ahead_thread_failure(true);
        else if (std::wstring(argv[i]) == L"--read-buffers" && i + 1 < argc)
            set_read_ahead_buffers(_wtoi(argv[++i]));
        else if (std::wstring(argv[i]) == L"--readers" && i + 1 < argc)
            set_read_ahead_readers(_wtoi(argv[++i]));
        else
            images.push_back(argv[i]);
    }
    const bool own_image = images.empty();
    if (own_image)
        images.push_back(make_image());

    for (const std::wstring& path : images) {
        const uint64_t size = file_size(path) / 512 * 512;
        const double gib = double(size) / GiB, mb = size / 1e6;
        const partion_record record = record_of(path, size);
        range plain, deep, per_gib, ratio, exfat, fat, carving, ntfs, survey, offer_surveyed, survey_parallel;
        range part_fat, part_exfat, part_ntfs, part_start, part_markers, fat_further, exfat_further;
        for (int r = 0; r < runs; ++r) {
            plain_read_seconds(path, size);   // brings the image into the page cache
            const double p = plain_read_seconds(path, size);
            const double d = deep_pass_seconds(record);
            plain.add(mb / p);
            deep.add(mb / d);
            per_gib.add(d / gib);
            ratio.add(p / d);
            if (pass_only)
                continue;
            const detector_times t = per_detector_over_image(record, size);
            const double sectors = double(size) / 512 / 1e9;
            exfat.add(t.exfat / sectors);
            fat.add(t.fat / sectors);
            carving.add(t.carving / sectors);
            ntfs.add(t.ntfs / sectors);
            survey.add(t.survey / sectors);
            offer_surveyed.add(t.offer_surveyed / sectors);
            survey_parallel.add(t.survey_parallel / sectors);
            part_fat.add(t.parts.fat / sectors);
            part_exfat.add(t.parts.exfat / sectors);
            part_ntfs.add(t.parts.ntfs / sectors);
            part_start.add(t.parts.file_start / sectors);
            part_markers.add(t.parts.markers / sectors);
            fat_further.add(100.0 * t.parts.fat_further / (sectors * 1e9));
            exfat_further.add(100.0 * t.parts.exfat_further / (sectors * 1e9));
        }
        printf("%ls: %.0f MB\n", path.c_str(), mb);
        print_range("deep pass, seconds per GiB", per_gib, "s");
        print_range("deep pass with the detectors", deep, "MB/s");
        print_range("plain read through the read layer", plain, "MB/s");
        print_range("ratio deep / plain", ratio, "");
        if (pass_only)
            continue;
        print_range("exFAT directory sets, per sector", exfat, "ns");
        print_range("FAT directory entries, per sector", fat, "ns");
        print_range("carving (detector and decoders), per sector", carving, "ns");
        print_range("NTFS boot sector and $MFT, per sector", ntfs, "ns");
        print_range("survey of a sector on one thread", survey, "ns");
        print_range("survey of a sector with the pass's threads", survey_parallel, "ns");
        print_range("offer of a surveyed sector in order", offer_surveyed, "ns");
        printf("  survey's parts, per sector, one thread:\n");
        print_range("  FAT entries (may hold, then may find)", part_fat, "ns");
        print_range("    sectors that may hold FAT entries", fat_further, "%");
        print_range("  exFAT entries (may hold, then sets)", part_exfat, "ns");
        print_range("    sectors that may hold exFAT entries", exfat_further, "%");
        print_range("  NTFS blocks", part_ntfs, "ns");
        print_range("  file start (type detector)", part_start, "ns");
        print_range("  end markers, all three kinds", part_markers, "ns");
    }
    if (pass_only) {
        if (own_image)
            DeleteFileW(images[0].c_str());
        return 0;
    }
    printf("detector on an unrecognised sector: %.0f ns\n", unrecognised_sector_ns());
    per_detector_ns(record_of(images[0], GiB));
    survey_threads(record_of(images[0], file_size(images[0]) / 512 * 512));
    if (own_image)
        DeleteFileW(images[0].c_str());
    return 0;
}
