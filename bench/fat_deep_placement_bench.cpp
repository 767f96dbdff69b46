// Cost of the FAT and exFAT deep detectors' placement runs: 4 GiB of sectors
// of a 64 GiB partition fed to both detectors, once with nothing to place,
// once with 10,000 FAT candidates and 10,000 carved JPEG starts arriving as
// the pass goes (a placement run every 4 MiB), and once as a reformatted
// camera card: exFAT entry sets of 3,000 or 12,000 pictures (32 KiB clusters),
// each folder cluster ahead of its pictures, every picture carved once the
// pass has gone past its end, so that the layout evidence and the placements
// grow with the pass. Prints the times and the share the placement adds.
// Run under wine: wine fat_deep_placement_bench.exe
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/fat_deep_scan.h"

namespace {

constexpr uint64_t SECTORS = 8ull << 20;          // 4 GiB fed
constexpr uint64_t PARTITION = 128ull << 20;      // 64 GiB partition
constexpr int CANDIDATES = 10000;
constexpr int STARTS = 10000;

int g_placed = 0;
void ignore(found_file_record*, int) { ++g_placed; }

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

// The camera card: pictures of 1 to 12 clusters packed from cluster 10 on,
// each group of 160 pictures preceded by the folder cluster (32 KiB) of their sets.
double run_card(int pictures, int* carved)
{
    clear_carved_file_starts();
    g_placed = 0;
    partion_record p;
    p.first_sector = 2048;
    p.last_sector = 2048 + PARTITION - 1;
    p.sector_size = 512;
    fat_deep_scan fat(&p, ignore);
    exfat_deep_scan exfat(&p, ignore);
    // The heap start the exFAT detector guesses for 32 KiB clusters on this partition.
    const uint64_t k = PARTITION / 64, f = ((4 * k + 8 + 511) / 512 + 63) / 64 * 64;
    const uint64_t heap = (f + 0xFFF) & ~uint64_t(0x7FF);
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
    QueryPerformanceCounter(&b);
    *carved = int(next_carve);
    return double(b.QuadPart - a.QuadPart) / double(f0.QuadPart);
}

double run(bool with_work)
{
    clear_carved_file_starts();
    partion_record p;
    p.first_sector = 2048;
    p.last_sector = 2048 + PARTITION - 1;
    p.sector_size = 512;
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
    QueryPerformanceCounter(&b);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main()
{
    // Best of three each, alternating, to keep machine noise out of the difference.
    double plain = 1e9, placed = 1e9, card_small = 1e9, card_large = 1e9;
    int carved_small = 0, carved_large = 0, placed_small = 0, placed_large = 0;
    for (int i = 0; i < 3; ++i) {
        plain = std::min(plain, run(false));
        placed = std::min(placed, run(true));
        card_small = std::min(card_small, run_card(3000, &carved_small));
        placed_small = g_placed;
        card_large = std::min(card_large, run_card(12000, &carved_large));
        placed_large = g_placed;
    }
    printf("detectors alone: %.3f s (%.0f MB/s)\n", plain, 4096.0 / plain);
    printf("with %d candidates and %d carved starts: %.3f s\n", CANDIDATES, STARTS, placed);
    printf("placement adds %.2f%% to the detectors' time\n", 100.0 * (placed - plain) / plain);
    printf("card of 3000 pictures: %.3f s, adds %.2f%%; %d carved, %d named\n", card_small,
           100.0 * (card_small - plain) / plain, carved_small, placed_small);
    printf("card of 12000 pictures: %.3f s, adds %.2f%%; %d carved, %d named\n", card_large,
           100.0 * (card_large - plain) / plain, carved_large, placed_large);
    return 0;
}
