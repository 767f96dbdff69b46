#pragma once
// The deep pass's reads on a thread of their own. Wine completes an
// overlapped read of an image file inside ReadFile, so a read started on the
// scan thread is done before the scan thread can offer the buffer before it;
// a reader thread that starts and completes the read keeps it in flight
// while the scan thread offers the other buffer. At most one read is asked
// for at a time: the scan thread asks, then finishes it before asking again.
#include <windows.h>

#include <cstdint>
#include <thread>

#include "api/overlapped_io.h"

struct read_outcome {
    DWORD start_error = 0;   // the read did not start: this error (0: it started)
    bool completed = false;  // it started and completed without an error
    DWORD transferred = 0;
    DWORD error = 0;         // the completion's error when it failed
};

class read_ahead {
public:
    // Starts the reader thread; without one (it could not be created), a
    // read is started by request() and completed by finish() on the caller's
    // thread, as the overlapped pair does alone.
    explicit read_ahead(overlapped_pair& io);
    // Waits for a read asked for and ends the thread: afterwards no read
    // runs into the buffers or on the pair's handle.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    bool threaded() const { return thread_.joinable(); }
    // Reads `length` bytes at `offset` into buffer i (the pair's read i).
    void request(int i, uint8_t* buffer, uint64_t offset, uint32_t length);
    // Waits for the read asked for last and tells how it went.
    read_outcome finish();

private:
    struct asked {
        int i = 0;
        uint8_t* buffer = nullptr;
        uint64_t offset = 0;
        uint32_t length = 0;
    };
    enum class state { idle, asked, reading, done };
    void work();
    read_outcome read(const asked& a);

    overlapped_pair& io_;
    // Slim lock and condition variable: they wait in the process (under Wine
    // on futexes), where kernel events cost a round trip to the server.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    state state_ = state::idle;
    bool stopping_ = false;
    asked asked_;
    read_outcome outcome_;
    std::thread thread_;
};

// Tests: the reader thread is not created while set (the pass reads on its own thread).
void set_read_ahead_thread_failure(bool fail);
