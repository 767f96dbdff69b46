#pragma once
// What the deep detectors can tell about each sector of a buffer without
// their state, found by worker threads piece by piece while the scan thread
// offers the pieces already surveyed, in order. Each detector skips what it
// was told holds nothing for it, and a run of sectors that holds nothing for
// any of them costs each detector a constant. What the pass finds, and in
// which order, stays that of offering every sector to every detector.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "carving/file_type_parse.h"

class fat_deep_scan;
class exfat_deep_scan;
class ntfs_deep_finder;

struct sector_facts {
    bool known = false;          // false: offer the sector as it is
    bool fat_entries = true;     // may_hold_entries
    bool fat_finds = true;       // may_find_entries
    bool exfat_entries = true;   // may_hold_entries
    bool exfat_sets = true;      // may_begin_sets, with the rest of the buffer readable
    bool ntfs_blocks = true;     // a block of it is a FILE record or an NTFS boot sector
    chunk_facts carving;         // markers: also those begun just before the sector, except in a survey's first
};

class sector_survey {
public:
    // workers: threads besides the caller's, which surveys what they have not taken when it waits.
    sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat);
    ~sector_survey();
    sector_survey(const sector_survey&) = delete;
    sector_survey& operator=(const sector_survey&) = delete;

    // Sets the threads on the facts of `count` sectors from data; marker_kinds:
    // the end markers the carving waits for (awaited_markers). False when
    // there was no room for them. data stays untouched until the next start.
    bool start(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds);
    // The markers to look for in the pieces no thread has taken yet.
    void set_marker_kinds(uint8_t kinds) { marker_kinds_.store(kinds, std::memory_order_relaxed); }
    // Returns when the facts of sector i and of all before it are found;
    // the number of sectors from the first whose facts are found (> i).
    uint32_t wait_for(uint32_t i);
    // start, then wait for all of them.
    bool run(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds);

    const sector_facts& operator[](uint32_t i) const { return facts_[i]; }
    // Known, and nothing in it for the FAT, exFAT and NTFS detectors.
    bool quiet(uint32_t i) const { return (flags_[i] & QUIET) != 0; }
    // Known, and no sound exFAT set begins in it.
    bool without_sets(uint32_t i) const { return (flags_[i] & WITHOUT_SETS) != 0; }

private:
    struct job {
        uint64_t generation = 0;
        const uint8_t* data = nullptr;
        uint32_t count = 0, sector_size = 0;
    };
    void work();
    bool survey_piece(const job& j, uint32_t stop_after);
    void survey_sector(const job& j, uint32_t i, uint8_t marker_kinds);

    const fat_deep_scan& fat_;
    const exfat_deep_scan& exfat_;
    std::vector<sector_facts> facts_;
    static constexpr uint8_t QUIET = 1, WITHOUT_SETS = 2;
    std::vector<uint8_t> flags_;
    std::unique_ptr<std::atomic<uint64_t>[]> piece_done_;   // the generation that finished each piece
    uint32_t piece_room_ = 0;
    std::vector<std::thread> threads_;
    // Slim lock and condition variable: they wait in the process (under Wine
    // on futexes) where the standard ones go through kernel events, which
    // cost more than a piece's survey saves.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    bool stopping_ = false;
    job job_;   // set under the lock before it is announced; read by the caller's thread without it
    // Pieces of sectors: the generation in the high half, the next piece to take in the low.
    std::atomic<uint64_t> next_piece_{0};
    std::atomic<uint8_t> marker_kinds_{0};
    std::atomic<uint32_t> busy_{0};   // threads inside survey_piece
};

// The detectors of the deep pass, offered every sector in this order.
struct deep_detectors {
    exfat_deep_scan* exfat;
    fat_deep_scan* fat;
    file_type_parse_context* carving;
    ntfs_deep_finder* ntfs;
    void (*ntfs_found)(void* context);   // find_mft_records returned 1
    void* context;
};

// Every sector of data, in order, to the detectors, as offering each sector
// to each of them would; survey.start was given the same sectors.
void offer_surveyed(sector_survey& survey, const deep_detectors& d, const uint8_t* data, uint32_t count,
                    uint32_t sector_size);
// One sector, with its facts or (nullptr) without.
void offer_sector(const deep_detectors& d, const uint8_t* p, uint32_t sector_size, const sector_facts* facts);

// Threads for the deep pass's survey besides the scan thread: by default one
// fewer than the processors, at most 3. 0 offers every sector to every
// detector on the scan thread alone. Tests set it; a negative value restores the default.
void set_deep_pass_workers(int count);
unsigned deep_pass_workers();
