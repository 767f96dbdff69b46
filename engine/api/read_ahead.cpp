#include "api/read_ahead.h"

#include <atomic>

namespace {
std::atomic<bool> g_thread_failure{false};
std::atomic<int> g_buffers{0};
std::atomic<int> g_readers{0};
// Six buffers of 4 MiB: on planted files the pass took 0.23-0.45 s per GiB
// with six against 0.27-0.53 with four and 0.28-0.56 with two (one read
// ahead); eight were no quicker, and on noise the buffers then begin to
// leave the processor's last cache.
constexpr int DEFAULT_BUFFERS = 6;
// Three reads at once: on page-cached 1 GiB images the pass took 0.14-0.23 s
// per GiB of noise with three against 0.16-0.27 with two and 0.30-0.33 with
// one, and 0.23-0.28 s per GiB of planted files against 0.24-0.33 and
// 0.31-0.38 (load 0.6-1.8).
constexpr int DEFAULT_READERS = 3;

// What a bench or test asked for (0 or less: the default), kept within [low, high].
int chosen(const std::atomic<int>& asked, int fallback, int low, int high)
{
    const int value = asked.load();
    return value <= 0 ? fallback : value < low ? low : value > high ? high : value;
}
} // namespace

void set_read_ahead_readers(int readers)
{
    g_readers.store(readers);
}

int read_ahead_readers()
{
    return chosen(g_readers, DEFAULT_READERS, 1, MAX_READ_SLOTS);
}

void set_read_ahead_thread_failure(bool fail)
{
    g_thread_failure.store(fail);
}

void set_read_ahead_buffers(int buffers)
{
    g_buffers.store(buffers);
}

int read_ahead_buffers()
{
    return chosen(g_buffers, DEFAULT_BUFFERS, 2, MAX_READ_BUFFERS);
}

read_ahead::read_ahead(overlapped_pair& io, read_buffers& buffers, bool (*held)(), int readers)
    : io_(io), buffers_(buffers), held_(held)
{
    if (g_thread_failure.load())
        return;
    if (readers > io.slots())
        readers = io.slots();
    threads_.reserve(readers > 0 ? readers : 0);
    for (int k = 0; k < readers; ++k) {
        try {
            threads_.emplace_back([this, k] { work(k); });
        } catch (...) {
            break;   // fewer readers; none: the reads run on the caller's thread
        }
    }
}

read_ahead::~read_ahead()
{
    if (threads_.empty())
        return;   // a read started on the caller's thread is cancelled with the pair's handle
    AcquireSRWLockExclusive(&lock_);
    stopping_ = true;
    active_ = false;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
    for (auto& t : threads_)
        t.join();
}

uint32_t read_ahead::length_of(uint64_t read) const
{
    const uint64_t left = end_ - offset_of(read);
    return static_cast<uint32_t>(left < buffers_.size ? left : buffers_.size);
}

void read_ahead::begin(uint64_t position, uint64_t end)
{
    AcquireSRWLockExclusive(&lock_);
    base_ = position;
    end_ = end > position ? end : position;
    total_ = buffers_.size ? (end_ - base_ + buffers_.size - 1) / buffers_.size : 0;
    issued_ = taken_ = released_ = 0;
    allowed_ = 1;
    for (auto& s : slots_)
        s = slot{};
    active_ = true;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
    if (threads_.empty() && total_ != 0)
        start_unthreaded(0);
}

void read_ahead::start_unthreaded(uint64_t read)
{
    const int i = static_cast<int>(read % buffers_.count);
    slots_[i] = slot{};
    slots_[i].outcome.start_error = io_.start(i % 2, buffers_.data[i], offset_of(read), length_of(read));
    issued_ = read + 1;
}

read_piece read_ahead::next()
{
    const uint64_t r = taken_;
    const int i = static_cast<int>(r % buffers_.count);
    read_piece piece;
    piece.buffer = i;
    piece.data = buffers_.data[i];
    piece.offset = offset_of(r);
    piece.length = length_of(r);
    if (threads_.empty()) {
        if (issued_ <= r)
            start_unthreaded(r);
        read_outcome& o = slots_[i].outcome;
        if (o.start_error == 0)
            o.completed = io_.complete(i % 2, &o.transferred, &o.error);
        piece.outcome = o;
        taken_ = r + 1;
        return piece;
    }
    AcquireSRWLockExclusive(&lock_);
    while (!slots_[i].done)
        SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
    piece.outcome = slots_[i].outcome;
    slots_[i].done = false;
    taken_ = r + 1;
    ReleaseSRWLockExclusive(&lock_);
    return piece;
}

void read_ahead::go_on()
{
    if (threads_.empty()) {
        allowed_ = taken_ + 1;
        if (issued_ == taken_ && taken_ < total_ && issued_ - released_ < uint64_t(buffers_.count))
            start_unthreaded(taken_);
        return;
    }
    AcquireSRWLockExclusive(&lock_);
    allowed_ = taken_ + 1;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
}

void read_ahead::release()
{
    if (threads_.empty()) {
        ++released_;
        return;
    }
    AcquireSRWLockExclusive(&lock_);
    ++released_;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
}

void read_ahead::halt()
{
    if (threads_.empty()) {
        // a read started and not taken is waited for before its handle or buffer goes
        if (active_ && issued_ > taken_) {
            read_outcome& o = slots_[taken_ % buffers_.count].outcome;
            if (o.start_error == 0)
                io_.complete(static_cast<int>(taken_ % buffers_.count) % 2, &o.transferred, &o.error);
        }
        active_ = false;
        issued_ = taken_ = released_ = total_ = 0;
        return;
    }
    AcquireSRWLockExclusive(&lock_);
    active_ = false;
    while (running_ != 0)
        SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
    issued_ = taken_ = released_ = total_ = 0;
    for (auto& s : slots_)
        s = slot{};
    ReleaseSRWLockExclusive(&lock_);
}

// Under the lock. A read goes into a buffer given back, in order, and only
// into the one the scan thread waits for next while a pause or a stop is asked for.
bool read_ahead::may_issue() const
{
    return active_ && issued_ < total_ && issued_ - released_ < uint64_t(buffers_.count) &&
           (issued_ < allowed_ || !held_ || !held_());
}

// A read started before the stop or a halt is still done, so that none is
// left running when the owner closes the handle or frees the buffers. The
// next read in order goes to whichever reader is free; each completes into
// the slot of its buffer, and the scan thread takes them in order.
void read_ahead::work(int io_slot)
{
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (!stopping_ && !may_issue())
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        if (stopping_)
            break;
        const uint64_t r = issued_++;
        ++running_;
        ReleaseSRWLockExclusive(&lock_);
        const read_outcome outcome = read(io_slot, r);
        AcquireSRWLockExclusive(&lock_);
        --running_;
        slot& s = slots_[r % buffers_.count];
        s.outcome = outcome;
        s.done = true;
        WakeAllConditionVariable(&wake_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

// Without the lock: the range and buffers do not change while a read runs
// (begin comes only after a halt, which waits for it).
read_outcome read_ahead::read(int io_slot, uint64_t r)
{
    const int i = static_cast<int>(r % buffers_.count);
    buffers_.touch(i);   // the first time, on this thread, beside the other reads
    read_outcome outcome;
    outcome.start_error = io_.start(io_slot, buffers_.data[i], offset_of(r), length_of(r));
    if (outcome.start_error == 0)
        outcome.completed = io_.complete(io_slot, &outcome.transferred, &outcome.error);
    const uint32_t length = length_of(r);
    if (after_read_ && outcome.completed && outcome.transferred == length)
        outcome.ticket = after_read_(after_read_context_, i, buffers_.data[i], length);
    return outcome;
}
