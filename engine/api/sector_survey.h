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
#include <string>
#include <thread>
#include <vector>

#include "carving/file_type_parse.h"

class fat_deep_scan;
class exfat_deep_scan;
class ntfs_deep_finder;

// What the survey found in one sector; 8 bytes, so that the facts of a
// buffer's sectors cost the threads little memory traffic.
struct sector_facts {
    enum : uint8_t {
        KNOWN = 1,            // unset: offer the sector as it is
        FAT_ENTRIES = 2,      // may_hold_entries
        FAT_FINDS = 4,        // may_find_entries
        EXFAT_ENTRIES = 8,    // may_hold_entries
        EXFAT_SETS = 16,      // may_begin_sets, with the rest of the buffer readable
        NTFS_BLOCKS = 32,     // a block of it is a FILE record or an NTFS boot sector
        STARTS_FILE = 64,     // a file the carving follows begins in it
    };
    uint8_t flags = 0;
    // The carving's chunk_facts but for the extension, which the survey keeps
    // aside for the sectors a file starts in. Markers: also those begun just
    // before the sector, except in a survey's first.
    uint8_t markers_known = 0;
    uint8_t markers = 0;
    uint32_t type_id = 0;

    bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

class sector_survey {
public:
    // workers: threads besides the caller's, which surveys what they have not
    // taken when it waits. banks: buffers whose facts may be kept at once
    // (one for each buffer of the reads, so that a buffer read ahead is
    // surveyed while the scan thread offers the one before).
    sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat, unsigned banks = 1);
    ~sector_survey();
    sector_survey(const sector_survey&) = delete;
    sector_survey& operator=(const sector_survey&) = delete;

    // Sets the threads on the facts of `count` sectors from data, into the
    // bank given, which becomes the one read; marker_kinds: the end markers
    // the carving waits for (awaited_markers). False when there was no room
    // for them. data stays untouched until the bank's next start or post.
    bool start(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds, unsigned bank = 0);
    // From any thread: sets the threads on the facts of a buffer the scan
    // thread has not come to yet, into a bank it does not read (nor will
    // until it takes it). Returns the ticket that takes it, 0 when there was
    // no room for them. The markers looked for are those set last.
    uint64_t post(unsigned bank, const uint8_t* data, uint32_t count, uint32_t sector_size);
    // Makes a posted bank the one read, when it still holds the survey of
    // that ticket; false otherwise (start it then).
    bool take(unsigned bank, uint64_t ticket);
    // No piece of any bank is taken any more; returns once no thread surveys
    // one. Before the buffers posted go or are read into again.
    void cancel();
    // The markers to look for in the pieces no thread has taken yet.
    void set_marker_kinds(uint8_t kinds) { marker_kinds_.store(kinds, std::memory_order_relaxed); }
    // Returns when the facts of sector i of the bank read and of all before
    // it are found; the number of sectors from the first whose facts are found (> i).
    uint32_t wait_for(uint32_t i);
    // start, then wait for all of them.
    bool run(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds);
    // Tests: as if that many more surveys had been posted, to reach the
    // counts where the tag of a bank's pieces wraps.
    void skip_generations(uint64_t posts);

    const sector_facts& operator[](uint32_t i) const { return read_->pieces[i / PIECE].facts[i % PIECE]; }
    // The carving's facts of sector i.
    chunk_facts carving_facts(uint32_t i) const;
    // Known, and nothing in it for the FAT, exFAT and NTFS detectors.
    bool quiet(uint32_t i) const
    {
        using f = sector_facts;
        return ((*this)[i].flags & (f::KNOWN | f::FAT_FINDS | f::EXFAT_SETS | f::NTFS_BLOCKS)) == f::KNOWN;
    }
    // Known, and no sound exFAT set begins in it.
    bool without_sets(uint32_t i) const
    {
        using f = sector_facts;
        return ((*this)[i].flags & (f::KNOWN | f::EXFAT_SETS)) == f::KNOWN;
    }

    // Sectors taken at a time: small, so that the scan thread soon has sectors
    // to offer, a thread the system does not run for a while holds up little,
    // and the scan thread takes over what no thread has taken.
    static constexpr uint32_t PIECE = 64;

private:
    struct job {
        uint64_t generation = 0;   // 0: none
        const uint8_t* data = nullptr;
        uint32_t count = 0, sector_size = 0;
    };
    // The facts of a piece's sectors and the generation that found them, on
    // cache lines of their own: threads that survey neighbouring pieces write
    // no line another one writes.
    struct alignas(64) piece {
        std::atomic<uint64_t> done{0};
        sector_facts facts[PIECE];
    };
    struct alignas(64) bank {
        // Pieces of sectors: the low half of the job's generation in the high
        // half, the next piece to take in the low.
        std::atomic<uint64_t> next{0};
        std::atomic<uint32_t> busy{0};   // threads inside a piece of it
        job current;                     // set under the lock
        std::unique_ptr<piece[]> pieces;
        uint32_t room = 0;
        std::vector<std::wstring> extensions;   // of the sectors a file starts in
    };
    uint64_t post_locked(bank& b, const uint8_t* data, uint32_t count, uint32_t sector_size);
    void close(bank& b);
    bank* oldest_with_work(job* out);
    void work();
    bool survey_piece(bank& b, const job& j, uint32_t stop_after);
    void survey_sector(bank& b, const job& j, uint32_t i, uint8_t marker_kinds, chunk_facts& carving);

    const fat_deep_scan& fat_;
    const exfat_deep_scan& exfat_;
    std::unique_ptr<bank[]> banks_;
    unsigned bank_count_ = 0;
    bank* read_ = nullptr;   // the bank the scan thread reads
    job read_job_;           // its job, as the scan thread took it
    std::vector<std::thread> threads_;
    // Slim lock and condition variable: they wait in the process (under Wine
    // on futexes) where the standard ones go through kernel events, which
    // cost more than a piece's survey saves.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    bool stopping_ = false;
    uint64_t generations_ = 0;   // under the lock
    std::atomic<uint8_t> marker_kinds_{0};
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
// One sector, with what the survey found in sector i of its buffer or (nullptr) without.
void offer_sector(const deep_detectors& d, const uint8_t* p, uint32_t sector_size, const sector_survey* survey,
                  uint32_t i = 0);

// Threads for the deep pass's survey besides the scan thread: by default two
// fewer than the processors, at most 3 (with the scan thread and three
// readers, seven busy threads on eight processors): 2, 4 and 5 were no
// quicker on noise or on planted files once buffers were surveyed ahead. 0
// offers every sector to every detector on the scan thread alone. Tests set
// it; a negative value restores the default.
void set_deep_pass_workers(int count);
unsigned deep_pass_workers();
// Buffers the deep passes of the process offered without their survey
// although they had one (no room for its facts): benches and tests.
uint64_t deep_pass_unsurveyed_buffers();
