#include "api/sector_survey.h"

#include <new>

#include "fat/fat_deep_scan.h"

namespace {
std::atomic<int> g_workers{-1};

// Sectors taken at a time: small, so that a thread the system does not run
// for a while holds up little, and the caller takes over what is left.
constexpr uint32_t PIECE = 64;
}

void set_deep_pass_workers(int count) { g_workers.store(count); }

unsigned deep_pass_workers()
{
    const int chosen = g_workers.load();
    if (chosen >= 0)
        return static_cast<unsigned>(chosen);
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 1 ? 0 : processors - 1 < 3 ? processors - 1 : 3;
}

sector_survey::sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat)
    : fat_(fat), exfat_(exfat)
{
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer threads than asked: the caller and those started share the work.
    }
}

sector_survey::~sector_survey()
{
    AcquireSRWLockExclusive(&lock_);
    stopping_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&wake_);
    for (auto& t : threads_)
        t.join();
}

bool sector_survey::run(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds)
{
    try {
        if (facts_.size() < count)
            facts_.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint32_t pieces = (count + PIECE - 1) / PIECE;
    AcquireSRWLockExclusive(&lock_);
    job_ = {job_.generation + 1, data, count, sector_size, marker_kinds};
    const job mine = job_;
    pieces_done_.store(0);
    next_piece_.store(mine.generation << 32);
    ReleaseSRWLockExclusive(&lock_);
    if (!threads_.empty())
        WakeAllConditionVariable(&wake_);
    survey_pieces(mine);
    // What is left is being done by threads that took it: a piece's while,
    // unless the system stopped running one of them, which then gets the processor.
    for (uint32_t spins = 0; pieces_done_.load() != pieces; ++spins) {
        if (spins < 4096)
            YieldProcessor();
        else
            SwitchToThread();
    }
    return true;
}

void sector_survey::work()
{
    uint64_t seen = 0;
    for (;;) {
        AcquireSRWLockExclusive(&lock_);
        while (!stopping_ && job_.generation == seen)
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool stop = stopping_;
        const job current = job_;
        ReleaseSRWLockExclusive(&lock_);
        if (stop)
            return;
        seen = current.generation;
        survey_pieces(current);
    }
}

// Takes pieces of this generation's sectors until none is left; a thread that
// wakes after the caller has moved on to the next buffer takes nothing.
void sector_survey::survey_pieces(const job& j)
{
    const uint32_t pieces = (j.count + PIECE - 1) / PIECE;
    for (;;) {
        uint64_t claim = next_piece_.load();
        do {
            if ((claim >> 32) != j.generation || uint32_t(claim) >= pieces)
                return;
        } while (!next_piece_.compare_exchange_weak(claim, claim + 1));
        const uint32_t begin = uint32_t(claim) * PIECE;
        const uint32_t end = begin + PIECE < j.count ? begin + PIECE : j.count;
        for (uint32_t i = begin; i < end; ++i)
            survey_sector(j, i);
        pieces_done_.fetch_add(1);
    }
}

void sector_survey::survey_sector(const job& j, uint32_t i)
{
    sector_facts& f = facts_[i];
    const uint8_t* p = j.data + uint64_t(i) * j.sector_size;
    try {
        f.fat_entries = fat_.may_hold_entries(p, j.sector_size);
        f.exfat_entries = exfat_.may_hold_entries(p, j.sector_size);
        find_chunk_facts(p, j.sector_size, j.marker_kinds, &f.carving);
        f.known = true;
    } catch (...) {
        f.known = false;
    }
}
