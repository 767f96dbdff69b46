#include "api/sector_survey.h"

#include <atomic>
#include <new>

#include "fat/fat_deep_scan.h"

namespace {
std::atomic<int> g_workers{-1};
}

void set_deep_pass_workers(int count) { g_workers.store(count); }

unsigned deep_pass_workers()
{
    const int chosen = g_workers.load();
    if (chosen >= 0)
        return static_cast<unsigned>(chosen);
    // More threads than three gain nothing measurable: the survey then waits
    // on the memory more than on the processors.
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 1 ? 0 : processors - 1 < 3 ? processors - 1 : 3;
}

sector_survey::sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat)
    : fat_(fat), exfat_(exfat)
{
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this, i] { work(i + 1); });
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
    AcquireSRWLockExclusive(&lock_);
    data_ = data;
    count_ = count;
    sector_size_ = sector_size;
    marker_kinds_ = marker_kinds;
    unfinished_ = static_cast<unsigned>(threads_.size());
    ++generation_;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&wake_);
    survey(0);
    AcquireSRWLockExclusive(&lock_);
    while (unfinished_ != 0)
        SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
    return true;
}

void sector_survey::work(unsigned part)
{
    uint64_t seen = 0;
    for (;;) {
        AcquireSRWLockExclusive(&lock_);
        while (!stopping_ && generation_ == seen)
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool stop = stopping_;
        seen = generation_;
        ReleaseSRWLockExclusive(&lock_);
        if (stop)
            return;
        survey(part);
        AcquireSRWLockExclusive(&lock_);
        const bool last = --unfinished_ == 0;
        ReleaseSRWLockExclusive(&lock_);
        if (last)
            WakeConditionVariable(&done_);
    }
}

// Part p of the sectors, contiguous, for the caller (0) and each thread.
void sector_survey::survey(unsigned part)
{
    const unsigned parts = static_cast<unsigned>(threads_.size()) + 1;
    const uint32_t begin = static_cast<uint32_t>(uint64_t(count_) * part / parts);
    const uint32_t end = static_cast<uint32_t>(uint64_t(count_) * (part + 1) / parts);
    for (uint32_t i = begin; i < end; ++i) {
        sector_facts& f = facts_[i];
        const uint8_t* p = data_ + uint64_t(i) * sector_size_;
        try {
            f.fat_entries = fat_.may_hold_entries(p, sector_size_);
            f.exfat_entries = exfat_.may_hold_entries(p, sector_size_);
            find_chunk_facts(p, sector_size_, marker_kinds_, &f.carving);
            f.known = true;
        } catch (...) {
            f.known = false;
        }
    }
}
