#include "api/sector_survey.h"

#include <algorithm>
#include <new>

#include "fat/fat_deep_scan.h"
#include "ntfs/ntfs_deep_finder.h"

namespace {
std::atomic<int> g_workers{-1};

constexpr uint32_t PIECE = sector_survey::PIECE;
constexpr uint32_t CLOSED = UINT32_MAX;

// A bank's claim word: the low half of its job's generation above the next
// piece to take. The generation counts on past 2^32 posts, so it is compared
// with the word at the width the word keeps.
uint64_t claim_word(uint64_t generation, uint32_t piece) { return (generation << 32) | piece; }
bool claims_of(uint64_t claim, uint64_t generation) { return uint32_t(claim >> 32) == uint32_t(generation); }

// Waits a piece's while by spinning, then gives the processor to the thread
// that holds the piece, in case the system stopped running it.
void pause(uint32_t& spins)
{
    if (++spins < 4096)
        YieldProcessor();
    else
        SwitchToThread();
}
}

void set_deep_pass_workers(int count) { g_workers.store(count); }

unsigned deep_pass_workers()
{
    const int chosen = g_workers.load();
    if (chosen >= 0)
        return static_cast<unsigned>(chosen);
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 2 ? 0 : processors - 2 < 3 ? processors - 2 : 3;
}

sector_survey::sector_survey(unsigned workers, const fat_deep_scan& fat, const exfat_deep_scan& exfat,
                             unsigned banks)
    : fat_(fat), exfat_(exfat), banks_(std::make_unique<bank[]>(banks ? banks : 1)), bank_count_(banks ? banks : 1)
{
    read_ = &banks_[0];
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

// Under the lock: no piece of the bank's job is taken from now on, and none
// is being surveyed when it returns.
void sector_survey::close(bank& b)
{
    b.next.store(claim_word(b.current.generation, CLOSED));
    for (uint32_t spins = 0; b.busy.load() != 0;)
        pause(spins);
}

uint64_t sector_survey::post_locked(bank& b, const uint8_t* data, uint32_t count, uint32_t sector_size)
{
    close(b);
    b.current = job{};
    const uint32_t pieces = (count + PIECE - 1) / PIECE;
    try {
        if (b.room < pieces) {
            b.pieces.reset();
            b.room = 0;
            b.pieces = std::make_unique<piece[]>(pieces);
            b.room = pieces;
        }
        if (b.extensions.size() < count)
            b.extensions.resize(count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    b.current = {++generations_, data, count, sector_size};
    b.next.store(claim_word(b.current.generation, 0));
    return b.current.generation;
}

uint64_t sector_survey::post(unsigned bank_index, const uint8_t* data, uint32_t count, uint32_t sector_size)
{
    if (bank_index >= bank_count_)
        return 0;
    AcquireSRWLockExclusive(&lock_);
    const uint64_t ticket = post_locked(banks_[bank_index], data, count, sector_size);
    ReleaseSRWLockExclusive(&lock_);
    if (ticket && !threads_.empty() && count > PIECE)
        WakeAllConditionVariable(&wake_);
    return ticket;
}

bool sector_survey::take(unsigned bank_index, uint64_t ticket)
{
    if (bank_index >= bank_count_ || ticket == 0)
        return false;
    AcquireSRWLockExclusive(&lock_);
    bank& b = banks_[bank_index];
    const bool held = b.current.generation == ticket;
    if (held) {
        read_ = &b;
        read_job_ = b.current;
    }
    ReleaseSRWLockExclusive(&lock_);
    return held;
}

void sector_survey::cancel()
{
    AcquireSRWLockExclusive(&lock_);
    for (unsigned i = 0; i < bank_count_; ++i) {
        close(banks_[i]);
        banks_[i].current = job{};
    }
    read_job_ = job{};
    ReleaseSRWLockExclusive(&lock_);
}

bool sector_survey::start(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds,
                          unsigned bank_index)
{
    marker_kinds_.store(marker_kinds, std::memory_order_relaxed);
    const uint64_t ticket = post(bank_index, data, count, sector_size);
    return ticket != 0 && take(bank_index, ticket);
}

bool sector_survey::run(const uint8_t* data, uint32_t count, uint32_t sector_size, uint8_t marker_kinds)
{
    if (!start(data, count, sector_size, marker_kinds))
        return false;
    if (count != 0)
        wait_for(count - 1);
    return true;
}

void sector_survey::skip_generations(uint64_t posts)
{
    AcquireSRWLockExclusive(&lock_);
    generations_ += posts;
    ReleaseSRWLockExclusive(&lock_);
}

uint32_t sector_survey::wait_for(uint32_t i)
{
    const job& j = read_job_;   // only this thread changes it
    bank& b = *read_;
    const uint32_t pieces = (j.count + PIECE - 1) / PIECE;
    const uint32_t p = i / PIECE;
    for (uint32_t spins = 0; b.pieces[p].done.load(std::memory_order_acquire) != j.generation;)
        if (!survey_piece(b, j, p))
            pause(spins);
    uint32_t ready = p + 1;
    while (ready < pieces && b.pieces[ready].done.load(std::memory_order_acquire) == j.generation)
        ++ready;
    return std::min(ready * PIECE, j.count);
}

// Under the lock: the bank with pieces left to take that the scan thread
// needs first (the one it reads, then the oldest posted), with its job.
sector_survey::bank* sector_survey::oldest_with_work(job* out)
{
    auto has_work = [](const bank& b) {
        const uint64_t claim = b.next.load();
        return b.current.generation != 0 && claims_of(claim, b.current.generation) &&
               uint32_t(claim) < (b.current.count + PIECE - 1) / PIECE;
    };
    bank* chosen = has_work(*read_) ? read_ : nullptr;
    for (unsigned k = 0; !chosen && k < bank_count_; ++k) {
        bank& b = banks_[k];
        if (has_work(b) && (!chosen || b.current.generation < chosen->current.generation))
            chosen = &b;
    }
    if (chosen)
        *out = chosen->current;
    return chosen;
}

void sector_survey::work()
{
    for (;;) {
        job j;
        bank* b = nullptr;
        AcquireSRWLockExclusive(&lock_);
        while (!stopping_ && !(b = oldest_with_work(&j)))
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool stop = stopping_;
        ReleaseSRWLockExclusive(&lock_);
        if (stop)
            return;
        while (survey_piece(*b, j, CLOSED - 1)) {
        }
    }
}

// Takes the next piece of the job's sectors, when there is one, the bank
// still holds that job, and it is not past piece stop_after, and finds its
// facts. A thread that comes after the job was closed takes nothing.
bool sector_survey::survey_piece(bank& b, const job& j, uint32_t stop_after)
{
    const uint32_t pieces = (j.count + PIECE - 1) / PIECE;
    b.busy.fetch_add(1);
    uint64_t claim = b.next.load();
    do {
        if (!claims_of(claim, j.generation) || uint32_t(claim) >= pieces || uint32_t(claim) > stop_after) {
            b.busy.fetch_sub(1);
            return false;
        }
    } while (!b.next.compare_exchange_weak(claim, claim + 1));
    const uint32_t piece = uint32_t(claim);
    const uint8_t kinds = marker_kinds_.load(std::memory_order_relaxed);
    const uint32_t begin = piece * PIECE;
    const uint32_t end = std::min(begin + PIECE, j.count);
    chunk_facts carving;
    for (uint32_t i = begin; i < end; ++i)
        survey_sector(b, j, i, kinds, carving);
    b.pieces[piece].done.store(j.generation, std::memory_order_release);
    b.busy.fetch_sub(1);
    return true;
}

void sector_survey::survey_sector(bank& b, const job& j, uint32_t i, uint8_t marker_kinds, chunk_facts& carving)
{
    using f = sector_facts;
    sector_facts& facts = b.pieces[i / PIECE].facts[i % PIECE];
    const uint8_t* p = j.data + uint64_t(i) * j.sector_size;
    uint8_t flags = f::KNOWN;
    try {
        if (fat_.may_hold_entries(p, j.sector_size))
            flags |= f::FAT_ENTRIES | (fat_.may_find_entries(p, j.sector_size) ? f::FAT_FINDS : 0);
        if (exfat_.may_hold_entries(p, j.sector_size)) {
            flags |= f::EXFAT_ENTRIES;
            if (exfat_.may_begin_sets(p, j.sector_size, (j.count - i - 1) * j.sector_size))
                flags |= f::EXFAT_SETS;
        }
        if (ntfs_may_hold_blocks(p, j.sector_size))
            flags |= f::NTFS_BLOCKS;
        // The sectors of a job lie one after the other: markers that cross
        // into a sector from the one before are found with it.
        find_chunk_facts(p, j.sector_size, marker_kinds, &carving, i == 0 ? 0 : MAX_MARKER_CARRY);
        if (carving.starts_file) {
            b.extensions[i] = carving.extension;
            flags |= f::STARTS_FILE;
        }
        facts.markers_known = carving.markers_known;
        facts.markers = carving.markers;
        facts.type_id = carving.type_id;
    } catch (...) {
        flags = 0;
    }
    facts.flags = flags;
}

chunk_facts sector_survey::carving_facts(uint32_t i) const
{
    const sector_facts& facts = (*this)[i];
    chunk_facts carving;
    carving.starts_file = facts.has(sector_facts::STARTS_FILE);
    carving.type_id = facts.type_id;
    if (carving.starts_file)
        carving.extension = read_->extensions[i];
    carving.markers_known = facts.markers_known;
    carving.markers = facts.markers;
    return carving;
}

void offer_sector(const deep_detectors& d, const uint8_t* p, uint32_t sector_size, const sector_survey* survey,
                  uint32_t i)
{
    if (survey && (*survey)[i].has(sector_facts::KNOWN)) {
        const sector_facts& facts = (*survey)[i];
        d.exfat->do_scan(p, sector_size, facts.has(sector_facts::EXFAT_ENTRIES));
        d.fat->do_scan(p, sector_size, facts.has(sector_facts::FAT_ENTRIES));
        const chunk_facts carving = survey->carving_facts(i);
        file_type_parse(d.carving, p, sector_size, &carving);
    } else {
        d.exfat->do_scan(p, sector_size);
        d.fat->do_scan(p, sector_size);
        file_type_parse(d.carving, p, sector_size);
    }
    if (find_mft_records(d.ntfs, p, sector_size) == 1)
        d.ntfs_found(d.context);
}

namespace {

// Nothing in the sector for the carving while decoders wait for `awaited`:
// no file starts there, and the survey looked for every awaited marker and
// found none ending in it.
bool quiet_for_carving(const sector_facts& f, uint8_t awaited)
{
    return !f.has(sector_facts::STARTS_FILE) && (awaited & ~f.markers_known) == 0 && (awaited & f.markers) == 0;
}

// The carving's share of a run that is quiet for the other detectors: runs
// quiet for it too are skipped while no decoder must see every chunk, the
// rest is fed sector by sector.
void offer_carving(const sector_survey& survey, file_type_parse_context* carving, const uint8_t* data,
                   uint32_t first, uint32_t count, uint32_t sector_size)
{
    const uint32_t end = first + count;
    for (uint32_t k = first; k < end;) {
        const uint8_t* p = data + uint64_t(k) * sector_size;
        if (!has_active_decoders(carving)) {
            const uint8_t awaited = awaited_markers(carving);
            uint32_t m = k;
            while (m < end && quiet_for_carving(survey[m], awaited))
                ++m;
            if (m > k && skip_quiet_chunks(carving, p, (m - k) * sector_size)) {
                k = m;
                continue;
            }
        }
        const chunk_facts facts = survey.carving_facts(k);
        file_type_parse(carving, p, sector_size, &facts);
        ++k;
    }
}

// Whether the bytes of an exFAT set carried into sector i lie in the sectors
// of this survey before it, none of which begins a sound set.
bool carried_bytes_quiet(const sector_survey& survey, uint32_t carried, uint32_t i, uint32_t sector_size)
{
    if (carried == 0)
        return true;
    if (carried > uint64_t(i) * sector_size)
        return false;
    for (uint32_t k = i - (carried + sector_size - 1) / sector_size; k < i; ++k)
        if (!survey.without_sets(k))
            return false;
    return true;
}

}  // namespace

void offer_surveyed(sector_survey& survey, const deep_detectors& d, const uint8_t* data, uint32_t count,
                    uint32_t sector_size)
{
    uint32_t ready = 0;
    for (uint32_t i = 0; i < count;) {
        if (i == ready) {
            survey.set_marker_kinds(awaited_markers(d.carving));
            ready = survey.wait_for(i);
        }
        const uint8_t* p = data + uint64_t(i) * sector_size;
        if (!survey.quiet(i) || !carried_bytes_quiet(survey, d.exfat->carried(), i, sector_size) ||
            !d.ntfs->may_skip()) {
            offer_sector(d, p, sector_size, &survey, i);
            ++i;
            continue;
        }
        uint32_t end = i + 1;
        while (end < ready && survey.quiet(end))
            ++end;
        // A placement that falls due is made by the sector after which it
        // does, with the carving fed up to the one before.
        const uint32_t left =
            std::min(d.fat->sectors_before_placement(sector_size), d.exfat->sectors_before_placement(sector_size));
        const uint32_t n = std::min(end - i, left);
        if (n == 0) {
            offer_sector(d, p, sector_size, &survey, i);
            ++i;
            continue;
        }
        d.exfat->skip_quiet(p, n * sector_size);
        d.fat->skip_quiet(sector_size, n);
        offer_carving(survey, d.carving, data, i, n, sector_size);
        d.ntfs->skip_quiet(uint64_t(n) * sector_size);
        i += n;
    }
}
