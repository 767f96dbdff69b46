#pragma once
// What the deep detectors can tell about each sector of a buffer without
// their state, found by worker threads for a whole buffer at once; the scan
// thread then offers the sectors in order and lets each detector skip what
// it was told holds nothing for it. What the pass finds, and in which order,
// stays that of offering every sector to every detector.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "carving/file_type_parse.h"

class fat_deep_scan;
class exfat_deep_scan;

struct sector_facts {
    bool known = false;          // false: offer the sector as it is
    bool fat_entries = true;
    bool exfat_entries = true;
    chunk_facts carving;
};

class sector_survey {
public:
    // workers: threads besides the caller's, which takes a share itself.
    sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat);
    ~sector_survey();
    sector_survey(const sector_survey&) = delete;
    sector_survey& operator=(const sector_survey&) = delete;

    // The facts of `count` sectors from data; marker_kinds: the end markers
    // the carving waits for (awaited_markers). Returns when all are found;
    // false when there was no room for them.
    bool run(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds);
    const sector_facts& operator[](uint32_t i) const { return facts_[i]; }

private:
    struct job {
        uint64_t generation = 0;
        const uint8_t* data = nullptr;
        uint32_t count = 0, sector_size = 0;
        uint8_t marker_kinds = 0;
    };
    void work();
    void survey_pieces(const job& j);
    void survey_sector(const job& j, uint32_t i);

    const fat_deep_scan& fat_;
    const exfat_deep_scan& exfat_;
    std::vector<sector_facts> facts_;
    std::vector<std::thread> threads_;
    // Slim lock and condition variable: they wait in the process (under Wine
    // on futexes) where the standard ones go through kernel events, which
    // cost more than a slice's survey saves.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    bool stopping_ = false;
    job job_;   // set under the lock before it is announced
    // Pieces of sectors: the generation in the high half, the next piece to take in the low.
    std::atomic<uint64_t> next_piece_{0};
    std::atomic<uint32_t> pieces_done_{0};
};

// Threads for the deep pass's survey besides the scan thread: by default one
// fewer than the processors, at most 3. 0 offers every sector to every
// detector on the scan thread alone. Tests set it; a negative value restores the default.
void set_deep_pass_workers(int count);
unsigned deep_pass_workers();
