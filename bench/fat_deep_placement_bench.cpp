// Cost of the FAT and exFAT deep detectors' placement runs: 4 GiB of sectors
// of a 64 GiB partition fed to both detectors, once with nothing to place and
// once with 10,000 FAT candidates and 10,000 carved JPEG starts arriving as
// the pass goes (a placement run every 4 MiB). Prints both times and the
// share the placement adds. Run under wine: wine fat_deep_placement_bench.exe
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

void ignore(found_file_record*, int) {}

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
    double plain = 1e9, placed = 1e9;
    for (int i = 0; i < 3; ++i) {
        plain = std::min(plain, run(false));
        placed = std::min(placed, run(true));
    }
    printf("detectors alone: %.3f s (%.0f MB/s)\n", plain, 4096.0 / plain);
    printf("with %d candidates and %d carved starts: %.3f s\n", CANDIDATES, STARTS, placed);
    printf("placement adds %.2f%% to the detectors' time\n", 100.0 * (placed - plain) / plain);
    return 0;
}
