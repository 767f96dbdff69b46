#pragma once
// What the deep detectors can tell about each sector of a buffer without
// their state, found by worker threads for a whole buffer at once; the scan
// thread then offers the sectors in order and lets each detector skip what
// it was told holds nothing for it. What the pass finds, and in which order,
// stays that of offering every sector to every detector.
#include <windows.h>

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
    void work(unsigned part);
    void survey(unsigned part);

    const fat_deep_scan& fat_;
    const exfat_deep_scan& exfat_;
    std::vector<sector_facts> facts_;
    std::vector<std::thread> threads_;
    // Slim lock and condition variables: they wait in the process (under
    // Wine on futexes) where the standard ones go through kernel events,
    // which cost more than a buffer's survey saves.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT, done_ = CONDITION_VARIABLE_INIT;
    uint64_t generation_ = 0;
    unsigned unfinished_ = 0;
    bool stopping_ = false;
    // The job of the current generation.
    const uint8_t* data_ = nullptr;
    uint32_t count_ = 0, sector_size_ = 0;
    uint8_t marker_kinds_ = 0;
};

// Threads for the deep pass's survey besides the scan thread: by default one
// fewer than the processors, at most 3. 0 offers every sector to every
// detector on the scan thread alone. Tests set it; a negative value restores the default.
void set_deep_pass_workers(int count);
unsigned deep_pass_workers();
