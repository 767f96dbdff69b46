// Cost of the FAT and exFAT deep detectors' placement runs: 4 GiB of sectors
// of a 64 GiB partition fed to both detectors, once with nothing to place,
// once with 10,000 FAT candidates and 10,000 carved JPEG starts arriving as
// the pass goes (a placement run every 4 MiB), and once as a reformatted
// camera card: exFAT entry sets of 3,000 or 12,000 pictures (32 KiB clusters),
// each folder cluster ahead of its pictures, every picture carved once the
// pass has gone past its end, so that the layout evidence and the placements
// grow with the pass; the 12,000-picture card once more with its heap 6 MiB
// past the guessed start, so that the layout must be found from the entries;
// and as FAT32 cards of 12,000 pictures in the layout mkfs.fat gives 64 GiB
// (data area at sector 32800, off the guessed grid), named by the layout of
// the boot sector or, without it, by the layout the entries agree on.
// Prints the times and the share the placement adds.
// Run under wine: wine fat_deep_placement_bench.exe
//
// wine fat_deep_placement_bench.exe flood [ENTRIES] [CARVES]: hostile input
// for the layout vote: ENTRIES FAT entries (32,768) that share one low cluster
// word, beside CARVES carved starts (2,048) one period (65536 clusters of one
// sector) apart, all of which every entry's lost high word could reach: carves
// of unknown end, then carves of the size all the entries have. Each once with
// the carves before the entries (one run meets them all), once with the
// entries first and one carve per run. Prints the time and the process's peak
// memory (private bytes) above what it held before.
//
// wine fat_deep_placement_bench.exe memory block|carves|million: the peak
// memory of the vote on one large shape (see memory_shape), one per process.
//
// wine fat_deep_placement_bench.exe scale FILES ENTRIES SIZES [all|index|registry]:
// the time of a whole pass over a large FAT32 card (see scale_card), one per
// process; read its memory as the process's maximum resident set.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/deep_placement.h"
#include "fat/fat_deep_scan.h"
#include "fat/layout_vote.h"

namespace {

constexpr uint64_t SECTORS = 8ull << 20;          // 4 GiB fed
constexpr uint64_t PARTITION = 128ull << 20;      // 64 GiB partition
constexpr int CANDIDATES = 10000;
constexpr int STARTS = 10000;

int g_placed = 0;
// What was named where, whatever the order of the reports: a change that
// should leave the vote's choices alone keeps it.
uint64_t g_names = 0;
void ignore(found_file_record* r, int)
{
    ++g_placed;
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](uint64_t v) {
        h ^= v;
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    };
    for (wchar_t c : r->name)
        add(uint64_t(c));
    add(r->size);
    for (const file_extent& e : r->extents) {
        add(e.offset);
        add(e.length);
    }
    g_names += h;
}

// 64 GiB, 1 MiB into the device.
partion_record flood_partition()
{
    partion_record p;
    p.first_sector = 2048;
    p.last_sector = 2048 + PARTITION - 1;
    p.sector_size = 512;
    return p;
}

void put_entry(uint8_t* e, int i)
{
    char name[12];
    snprintf(name, sizeof name, "P%06d JPG", i);
    memcpy(e, name, 11);
    e[0x0B] = 0x20;
    e[0x0D] = 100;
    const uint16_t t = 0x28C4, d = 0x5264;
    memcpy(e + 0x0E, &t, 2);
    memcpy(e + 0x10, &d, 2);
    memcpy(e + 0x12, &d, 2);
    memcpy(e + 0x16, &t, 2);
    memcpy(e + 0x18, &d, 2);
    const uint16_t lo = uint16_t(0x100 + i);
    memcpy(e + 0x1A, &lo, 2);
    const uint32_t size = 200000;
    memcpy(e + 0x1C, &size, 4);
}

// One exFAT entry set (File, Stream, one Name entry) for an 8-character name.
void put_set(uint8_t* s, int i, uint32_t cluster, uint64_t size)
{
    memset(s, 0, 96);
    s[0] = 0x85;
    s[1] = 2;
    s[4] = 0x20;
    s[32] = 0xC0;
    s[33] = 3;
    s[35] = 12;
    memcpy(s + 40, &size, 8);
    memcpy(s + 52, &cluster, 4);
    memcpy(s + 56, &size, 8);
    s[64] = 0xC1;
    char name[16];
    snprintf(name, sizeof name, "C%07d.JPG", i);
    for (int k = 0; k < 12; ++k)
        s[66 + 2 * k] = uint8_t(name[k]);
    uint16_t sum = 0;
    for (int k = 0; k < 96; ++k)
        if (k != 2 && k != 3)
            sum = uint16_t(((sum & 1) << 15) + (sum >> 1) + s[k]);
    memcpy(s + 2, &sum, 2);
}

// One FAT short entry for "C0000001.JPG" and its first cluster (both words).
void put_fat_entry(uint8_t* e, int i, uint32_t cluster, uint32_t size)
{
    put_entry(e, i);
    char name[12];
    snprintf(name, sizeof name, "C%07dJPG", i);
    memcpy(e, name, 11);
    const uint16_t hi = uint16_t(cluster >> 16), lo = uint16_t(cluster);
    memcpy(e + 0x14, &hi, 2);
    memcpy(e + 0x1A, &lo, 2);
    memcpy(e + 0x1C, &size, 4);
}

enum class card { exfat, exfat_away, fat32_boot, fat32_no_boot };

// The boot sector mkfs.fat writes on the 64 GiB partition with 32 KiB clusters.
std::vector<uint8_t> fat32_boot_sector()
{
    std::vector<uint8_t> b(512, 0);
    const uint8_t head[] = {0xEB, 0x58, 0x90};
    memcpy(b.data(), head, 3);
    b[12] = 2;        // 512-byte sectors
    b[13] = 64;
    b[14] = 32;       // reserved sectors
    b[16] = 2;
    b[21] = 0xF8;
    const uint32_t fat_sectors = 16384;
    memcpy(&b[0x24], &fat_sectors, 4);
    memcpy(&b[0x52], "FAT32   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// The camera card: pictures of 1 to 12 clusters packed from cluster 10 on,
// each group of 160 pictures preceded by the folder cluster (32 KiB) of their
// sets or entries.
double run_card(int pictures, int* carved, card kind)
{
    clear_carved_file_starts();
    g_placed = 0;
    partion_record p = flood_partition();
    const bool fat32 = kind == card::fat32_boot || kind == card::fat32_no_boot;
    const std::vector<uint8_t> boot = fat32_boot_sector();
    fat_deep_scan fat(&p, ignore, kind == card::fat32_boot ? boot.data() : nullptr);
    exfat_deep_scan exfat(&p, ignore);
    // The heap start the exFAT detector guesses for 32 KiB clusters on this
    // partition (12288 sectors further for the card away from it); the FAT32
    // data area after 32 reserved sectors and two tables of 16384.
    const uint64_t k = PARTITION / 64, f = ((4 * k + 8 + 511) / 512 + 63) / 64 * 64;
    const uint64_t heap = fat32 ? 32800 : ((f + 0xFFF) & ~uint64_t(0x7FF)) + (kind == card::exfat_away ? 12288 : 0);
    struct picture {
        uint64_t first_sector, size;
    };
    std::vector<picture> pics;
    std::vector<std::vector<uint8_t>> folders;   // by first sector of the folder cluster
    std::vector<uint64_t> folder_at;
    uint32_t cluster = 10;
    for (int i = 0; i < pictures; ++i) {
        if (i % 160 == 0) {
            folder_at.push_back(heap + uint64_t(cluster - 2) * 64);
            folders.emplace_back(32768, 0);
            ++cluster;
        }
        const uint32_t clusters = 1 + uint32_t(i * 7919u % 12);
        const uint64_t size = uint64_t(clusters) * 32768 - 1000 - i % 900;
        if (fat32)
            put_fat_entry(folders.back().data() + 32 * (i % 160), i, cluster, uint32_t(size));
        else
            put_set(folders.back().data() + 96 * (i % 160), i, cluster, size);
        pics.push_back({heap + uint64_t(cluster - 2) * 64, size});
        cluster += clusters;
    }
    std::vector<uint8_t> sector(512, 0);
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = uint8_t(0x5A ^ i);
    LARGE_INTEGER f0, a, b;
    QueryPerformanceFrequency(&f0);
    QueryPerformanceCounter(&a);
    size_t next_folder = 0, next_carve = 0;
    for (uint64_t s = 0; s < SECTORS; ++s) {
        const uint8_t* data = sector.data();
        if (next_folder < folder_at.size() && s >= folder_at[next_folder]) {
            const uint64_t in = s - folder_at[next_folder];
            data = folders[next_folder].data() + 512 * in;
            if (in == 63)
                ++next_folder;
        }
        while (next_carve < pics.size() && pics[next_carve].first_sector * 512 + pics[next_carve].size <= s * 512) {
            add_carved_file_start(L".jpg", (p.first_sector + pics[next_carve].first_sector) * 512, pics[next_carve].size);
            ++next_carve;
        }
        fat.do_scan(data, 512);
        exfat.do_scan(data, 512);
    }
    fat.finish();
    exfat.finish();
    QueryPerformanceCounter(&b);
    *carved = int(next_carve);
    return double(b.QuadPart - a.QuadPart) / double(f0.QuadPart);
}

double run(bool with_work)
{
    clear_carved_file_starts();
    partion_record p = flood_partition();
    fat_deep_scan fat(&p, ignore);
    exfat_deep_scan exfat(&p, ignore);
    std::vector<uint8_t> sector(512, 0);
    // Noise-free but non-zero sectors so the parsers look at every entry.
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = uint8_t(0x5A ^ i);
    const uint64_t entry_sectors = CANDIDATES / 16;
    const uint64_t start_every = SECTORS / STARTS;
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    std::vector<uint8_t> entries(512);
    int next_entry = 0, next_start = 0;
    for (uint64_t s = 0; s < SECTORS; ++s) {
        const uint8_t* data = sector.data();
        if (with_work && s < entry_sectors) {
            for (int k = 0; k < 16; ++k)
                put_entry(&entries[32 * k], next_entry++);
            data = entries.data();
        }
        if (with_work && s % start_every == 0 && next_start < STARTS)
            add_carved_file_start(L".jpg", (p.first_sector + s) * 512 + uint64_t(next_start++) * 4096);
        fat.do_scan(data, 512);
        exfat.do_scan(data, 512);
    }
    fat.finish();
    exfat.finish();
    QueryPerformanceCounter(&b);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

double megabytes(bool peak)
{
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return double(peak ? memory.PeakPagefileUsage : memory.PagefileUsage) / 1048576.0;
}

double flood(int entries, int carves, bool carves_first, bool own_size, double* peak_added)
{
    clear_carved_file_starts();
    g_placed = 0;
    partion_record p = flood_partition();
    const double before = megabytes(false);
    // One sector per cluster, the first data start guessed for it.
    const uint64_t period = 512ull * 65536, ds = guessed_fat_layouts(PARTITION, 512)[0].ds;
    const uint64_t base = (p.first_sector + ds) * 512 + (0x1234 - 2) * 512;
    std::vector<uint8_t> zeros(PLACEMENT_PERIOD, 0), entry_sectors(size_t(entries) * 32);
    for (int i = 0; i < entries; ++i)
        put_fat_entry(&entry_sectors[size_t(i) * 32], i, 0x1234, own_size ? 5000 : 5000 + uint32_t(i));
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    {
        fat_deep_scan fat(&p, ignore);
        if (carves_first)
            for (int k = 0; k < carves; ++k)
                add_carved_file_start(L".jpg", base + uint64_t(k) * period, own_size ? 5000 : 0);
        uint64_t fed = 0;
        for (size_t at = 0; at < entry_sectors.size(); at += 512, fed += 512)
            fat.do_scan(&entry_sectors[at], 512);
        fat.do_scan(zeros.data(), uint32_t(PLACEMENT_PERIOD - fed % PLACEMENT_PERIOD), false);
        for (int k = 0; !carves_first && k < carves; ++k) {
            add_carved_file_start(L".jpg", base + uint64_t(k) * period, own_size ? 5000 : 0);
            fat.do_scan(zeros.data(), PLACEMENT_PERIOD, false);
        }
        fat.finish();
    }
    QueryPerformanceCounter(&b);
    *peak_added = megabytes(true) - before;
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// The FAT detector's vote on shapes that once took hundreds of MB: `block`,
// 131,072 entries of distinct sizes in one 4 MiB block, every 32nd one's file
// carved where the guessed layout puts it; `carves`, the same beside 600,000
// carves in all, each entry's size three more times elsewhere and the rest of
// unknown end; `million`, 1,048,576 such entries in eight 4 MiB blocks.
double memory_shape(const char* shape, double* peak_added)
{
    clear_carved_file_starts();
    g_placed = 0;
    partion_record p = flood_partition();
    const double before = megabytes(false);
    const bool many_carves = strcmp(shape, "carves") == 0;
    const int per_block = 131072, blocks = strcmp(shape, "million") == 0 ? 8 : 1;
    const uint64_t data = (p.first_sector + guessed_fat_layouts(PARTITION, 512)[0].ds) * 512;
    // Every 32nd entry's file where the guessed layout puts it; with many
    // carves, each entry's size again three times elsewhere, and carves of
    // unknown end up to 600,000.
    for (int k = 0; k < blocks * per_block / 32; ++k) {
        const uint32_t n = uint32_t(k) * 32;
        add_carved_file_start(L".jpg", data + uint64_t(0x100 + n * 3 - 2) * 512, 5000 + n);
    }
    for (int k = 0; many_carves && k < 600000 - per_block / 32; ++k) {
        const uint64_t size = k < 3 * per_block ? 5000 + k % per_block : 0;
        add_carved_file_start(L".jpg", data + (1ull << 30) + uint64_t(k) * 65536 + 4096 * (k % 7), size);
    }
    std::vector<uint8_t> block(size_t(per_block) * 32);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    {
        fat_deep_scan fat(&p, ignore);
        for (int k = 0; k < blocks; ++k) {
            for (int i = 0; i < per_block; ++i) {
                const int n = k * per_block + i;
                put_fat_entry(&block[size_t(i) * 32], n, 0x100 + uint32_t(n) * 3, 5000 + uint32_t(n));
            }
            for (size_t at = 0; at < block.size(); at += 512)
                fat.do_scan(&block[at], 512);
        }
        fat.finish();
    }
    QueryPerformanceCounter(&b);
    *peak_added = megabytes(true) - before;
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// A FAT32 card of `files` files back to back (32 KiB clusters, the layout of
// its boot sector), every `files / entries`-th one with its short entry in a
// folder cluster (1,024 entries) ahead of it. sizes > 0: file i is of one of
// that many sizes (1 to 4 clusters); 0: each run of files / entries files
// shares a size no other run has (the one with the entry and the rest carved
// elsewhere). Each file is carved once the pass is past its end; the pass
// skips the sectors that hold no entry as the deep pass does. part: "all"
// (the detector and its vote), "index" (the carve index alone, refreshed at
// every placement point) or "registry" (the carves alone).
double scale_card(int64_t files, int64_t entries, int sizes, const char* part, int* named)
{
    clear_carved_file_starts();
    g_placed = 0;
    g_names = 0;
    constexpr uint64_t cs = 32768, spc = cs / 512;
    const int64_t stride = std::max<int64_t>(1, files / std::max<int64_t>(1, entries));
    auto size_of = [&](int64_t i) -> uint64_t {
        if (sizes > 0) {
            const int64_t c = i % sizes;
            return uint64_t(1 + c % 4) * cs - 1000 - uint64_t(c);
        }
        return 1000 + uint64_t(i / stride) * 3;
    };
    // Files lie back to back from cluster 3, each folder cluster right ahead
    // of the files its 1,024 entries describe; nothing is laid out ahead, so
    // that the bench holds no memory of its own beside the vote's.
    auto needs_folder = [&](int64_t i) { return i % stride == 0 && (i / stride) % 1024 == 0; };
    auto clusters_of = [&](int64_t i) { return (size_of(i) + cs - 1) / cs; };
    uint64_t clusters = 3;
    for (int64_t i = 0; i < files; ++i)
        clusters += clusters_of(i) + (needs_folder(i) ? 1 : 0);
    clusters += 16;
    const uint32_t fat_sectors = uint32_t((clusters * 4 + 511) / 512);
    const uint64_t ds = 32 + 2 * uint64_t(fat_sectors);
    const uint64_t sectors = ds + (clusters - 2) * spc;
    partion_record p = flood_partition();
    p.last_sector = p.first_sector + sectors - 1;
    std::vector<uint8_t> boot = fat32_boot_sector();
    memcpy(&boot[0x24], &fat_sectors, 4);
    const uint32_t total = uint32_t(std::min<uint64_t>(sectors, UINT32_MAX));
    memcpy(&boot[0x20], &total, 4);
    const uint64_t origin = (p.first_sector + ds) * 512;
    auto sector_of = [&](uint64_t c) { return ds + (c - 2) * spc; };
    const bool all = strcmp(part, "all") == 0, index_only = strcmp(part, "index") == 0;

    std::vector<uint8_t> zero(512, 0), folder(cs);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    {
        fat_deep_scan fat(&p, ignore, boot.data());
        carved_start_index index({cs * 65536});
        uint64_t s = 0;   // the pass: every sector before s is fed
        auto pass_to = [&](uint64_t target) {
            constexpr uint64_t step = PLACEMENT_PERIOD / 512;
            while (s < target) {
                if (!all) {
                    const uint64_t next = std::min(target, (s / step + 1) * step);
                    if (next % step == 0 && index_only)
                        index.refresh();
                    s = next;
                    continue;
                }
                const uint64_t quiet = std::min<uint64_t>(target - s, fat.sectors_before_placement(512));
                if (quiet == 0) {
                    fat.do_scan(zero.data(), 512);
                    ++s;
                } else {
                    fat.skip_quiet(512, uint32_t(quiet));
                    s += quiet;
                }
            }
        };
        uint64_t cluster = 3;
        for (int64_t i = 0; i < files; ++i) {
            if (needs_folder(i)) {
                std::fill(folder.begin(), folder.end(), uint8_t(0));
                uint64_t c = cluster + 1;
                for (int64_t j = i; j < files && j < i + 1024 * stride; ++j) {
                    if (j % stride == 0)
                        put_fat_entry(folder.data() + 32 * ((j / stride) % 1024), int(j), uint32_t(c), uint32_t(size_of(j)));
                    c += clusters_of(j);
                }
                pass_to(sector_of(cluster));
                for (uint64_t k = 0; k < spc; ++k, ++s)
                    if (all)
                        fat.do_scan(folder.data() + 512 * k, 512);
                ++cluster;
            }
            const uint64_t size = size_of(i);
            pass_to(sector_of(cluster) + (size + 511) / 512);
            add_carved_file_start(L".jpg", origin + (cluster - 2) * cs, size);
            cluster += clusters_of(i);
        }
        pass_to(sectors);
        if (all)
            fat.finish();
        else if (index_only)
            index.refresh();
    }
    QueryPerformanceCounter(&b);
    *named = g_placed;
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 4 && strcmp(argv[1], "scale") == 0) {
        const int64_t files = atoll(argv[2]), entries = atoll(argv[3]);
        const int sizes = atoi(argv[4]);
        const char* part = argc > 5 ? argv[5] : "all";
        int named = 0;
        const double t = scale_card(files, entries, sizes, part, &named);
        printf("scale %s: %lld files, %lld entries, %d sizes: %.3f s, %d named (names %016llx)\n", part,
               (long long)files, (long long)entries, sizes, t, named, (unsigned long long)g_names);
        return 0;
    }
    if (argc > 2 && strcmp(argv[1], "memory") == 0) {
        double peak = 0;
        const double t = memory_shape(argv[2], &peak);
        printf("memory %s: %.3f s, peak memory %.1f MB above the start, %d named (names %016llx)\n", argv[2], t, peak,
               g_placed, (unsigned long long)g_names);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "flood") == 0) {
        const int entries = argc > 2 ? atoi(argv[2]) : 32768, carves = argc > 3 ? atoi(argv[3]) : 2048;
        for (const bool own_size : {false, true})
            for (const bool carves_first : {true, false}) {
                double peak = 0;
                const double t = flood(entries, carves, carves_first, own_size, &peak);
                printf("flood, %d entries of one low word, %d carves %s one period apart, %s: "
                       "%.3f s, peak memory %.1f MB above the start, %d named\n",
                       entries, carves, own_size ? "of the entries' size" : "of unknown end",
                       carves_first ? "carves first" : "one carve per run", t, peak, g_placed);
            }
        return 0;
    }
    // Best of three each, alternating, to keep machine noise out of the difference.
    double plain = 1e9, placed = 1e9, card_small = 1e9, card_large = 1e9, card_away = 1e9, fat_boot = 1e9,
           fat_inferred = 1e9;
    int carved_small = 0, carved_large = 0, carved_away = 0, placed_small = 0, placed_large = 0, placed_away = 0;
    int carved_boot = 0, carved_inferred = 0, placed_boot = 0, placed_inferred = 0;
    for (int i = 0; i < 3; ++i) {
        plain = std::min(plain, run(false));
        placed = std::min(placed, run(true));
        card_small = std::min(card_small, run_card(3000, &carved_small, card::exfat));
        placed_small = g_placed;
        card_large = std::min(card_large, run_card(12000, &carved_large, card::exfat));
        placed_large = g_placed;
        card_away = std::min(card_away, run_card(12000, &carved_away, card::exfat_away));
        placed_away = g_placed;
        fat_boot = std::min(fat_boot, run_card(12000, &carved_boot, card::fat32_boot));
        placed_boot = g_placed;
        fat_inferred = std::min(fat_inferred, run_card(12000, &carved_inferred, card::fat32_no_boot));
        placed_inferred = g_placed;
    }
    printf("detectors alone: %.3f s (%.0f MB/s)\n", plain, 4096.0 / plain);
    printf("with %d candidates and %d carved starts: %.3f s\n", CANDIDATES, STARTS, placed);
    printf("placement adds %.2f%% to the detectors' time\n", 100.0 * (placed - plain) / plain);
    printf("card of 3000 pictures: %.3f s, adds %.2f%%; %d carved, %d named\n", card_small,
           100.0 * (card_small - plain) / plain, carved_small, placed_small);
    printf("card of 12000 pictures: %.3f s, adds %.2f%%; %d carved, %d named\n", card_large,
           100.0 * (card_large - plain) / plain, carved_large, placed_large);
    printf("card of 12000 pictures, heap away from the guess: %.3f s, adds %.2f%%; %d carved, %d named\n",
           card_away, 100.0 * (card_away - plain) / plain, carved_away, placed_away);
    printf("FAT32 card of 12000 pictures, layout of its boot sector: %.3f s, adds %.2f%%; %d carved, %d named\n",
           fat_boot, 100.0 * (fat_boot - plain) / plain, carved_boot, placed_boot);
    printf("FAT32 card of 12000 pictures, layout from its entries: %.3f s, adds %.2f%%; %d carved, %d named\n",
           fat_inferred, 100.0 * (fat_inferred - plain) / plain, carved_inferred, placed_inferred);
    return 0;
}
