#include "api/read_ahead.h"

#include <atomic>

namespace {
std::atomic<bool> g_thread_failure{false};
} // namespace

void set_read_ahead_thread_failure(bool fail)
{
    g_thread_failure.store(fail);
}

read_ahead::read_ahead(overlapped_pair& io) : io_(io)
{
    if (g_thread_failure.load())
        return;
    try {
        thread_ = std::thread([this] { work(); });
    } catch (...) {
        // no reader: the reads run on the caller's thread
    }
}

read_ahead::~read_ahead()
{
    if (!thread_.joinable())
        return;
    AcquireSRWLockExclusive(&lock_);
    stopping_ = true;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
    thread_.join();
}

void read_ahead::request(int i, uint8_t* buffer, uint64_t offset, uint32_t length)
{
    const asked a{i, buffer, offset, length};
    if (!thread_.joinable()) {
        asked_ = a;
        outcome_ = read_outcome{};
        outcome_.start_error = io_.start(i, buffer, offset, length);
        return;
    }
    AcquireSRWLockExclusive(&lock_);
    asked_ = a;
    state_ = state::asked;
    WakeAllConditionVariable(&wake_);
    ReleaseSRWLockExclusive(&lock_);
}

read_outcome read_ahead::finish()
{
    if (!thread_.joinable()) {
        if (outcome_.start_error == 0)
            outcome_.completed = io_.complete(asked_.i, &outcome_.transferred, &outcome_.error);
        return outcome_;
    }
    AcquireSRWLockExclusive(&lock_);
    while (state_ != state::done)
        SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
    state_ = state::idle;
    const read_outcome outcome = outcome_;
    ReleaseSRWLockExclusive(&lock_);
    return outcome;
}

// A read asked for before the stop is still done, so that none is left
// running when the owner closes the handle or frees the buffers.
void read_ahead::work()
{
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (state_ != state::asked && !stopping_)
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        if (state_ != state::asked)
            break;
        state_ = state::reading;
        const asked a = asked_;
        ReleaseSRWLockExclusive(&lock_);
        const read_outcome outcome = read(a);
        AcquireSRWLockExclusive(&lock_);
        outcome_ = outcome;
        state_ = state::done;
        WakeAllConditionVariable(&wake_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

read_outcome read_ahead::read(const asked& a)
{
    read_outcome outcome;
    outcome.start_error = io_.start(a.i, a.buffer, a.offset, a.length);
    if (outcome.start_error == 0)
        outcome.completed = io_.complete(a.i, &outcome.transferred, &outcome.error);
    return outcome;
}
