#pragma once
// The deep pass's reads on a thread of their own. Wine completes an
// overlapped read of an image file inside ReadFile, so a read started on the
// scan thread is done before the scan thread can offer the buffer before it.
// A reader thread reads the range in order into a ring of buffers, as far
// ahead as buffers are free, while the scan thread takes the reads in the
// same order, offers each buffer and gives it back. With two buffers the
// reader is at most one read ahead, and each step costs the longer of a read
// and an offer; with more, a run of slow reads is made up by the quick
// offers around it and the other way round. Several reader threads may read
// at once (each in a slot of the pair of its own): the page cache's copy of
// one read runs beside another's, where one thread alone is held to the
// pace of one copy. They start the reads in order of offset; the scan thread
// takes them in the same order whichever completes first.
#include <windows.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "api/overlapped_io.h"

struct read_outcome {
    DWORD start_error = 0;   // the read did not start: this error (0: it started)
    bool completed = false;  // it started and completed without an error
    DWORD transferred = 0;
    DWORD error = 0;         // the completion's error when it failed
    uint64_t ticket = 0;     // of the after-read work on the buffer read whole (0: none)
};

// A read taken by the scan thread: `length` bytes at `offset` in `data`.
struct read_piece {
    int buffer = 0;          // its index among the buffers
    uint8_t* data = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
    read_outcome outcome;
};

class read_ahead {
public:
    // held: true while no read may start beyond those the scan thread has
    // gone on to (a pause or a stop is asked for); the reader looks at it
    // before every read and again whenever the scan thread calls.
    // Starts `readers` reader threads (at most the pair's slots), reader k
    // reading in slot k; without one (none could be created), the scan
    // thread starts each read when it goes on with the buffer before and
    // completes it when it takes it, as the overlapped pair does alone: the
    // buffers must then be two.
    read_ahead(overlapped_pair& io, read_buffers& buffers, bool (*held)(), int readers = 1);
    // Waits for the reads running and ends the threads: afterwards no read
    // runs into the buffers or on the pair's handle.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    bool threaded() const { return !threads_.empty(); }
    // Called by a reader thread with a buffer it read whole, before the scan
    // thread may take it, to set work on its bytes going that needs nothing
    // of the scan thread's; what it returns is the piece's ticket. Set
    // before begin.
    using after_read_fn = uint64_t (*)(void* context, int buffer, const uint8_t* data, uint32_t length);
    void set_after_read(after_read_fn fn, void* context)
    {
        after_read_ = fn;
        after_read_context_ = context;
    }
    int readers() const { return static_cast<int>(threads_.size()); }
    // Reads [position, end) from now on, in pieces of the buffers' size, in
    // order; the first may start at once. Not while reads are under way
    // (halt first).
    void begin(uint64_t position, uint64_t end);
    // Waits for the next read in order and hands its buffer to the caller.
    read_piece next();
    // The caller goes on with the piece taken last: the read after it may
    // start even while held.
    void go_on();
    // The piece taken last is done with: its buffer may be read into again.
    void release();
    // Starts no read more, waits for those running and forgets those done:
    // afterwards no read runs until begin.
    void halt();

private:
    struct slot {
        bool done = false;
        read_outcome outcome;
    };
    void work(int io_slot);
    bool may_issue() const;
    uint64_t offset_of(uint64_t read) const { return base_ + read * buffers_.size; }
    uint32_t length_of(uint64_t read) const;
    read_outcome read(int io_slot, uint64_t read);
    void start_unthreaded(uint64_t read);

    overlapped_pair& io_;
    read_buffers& buffers_;
    bool (*held_)();
    after_read_fn after_read_ = nullptr;
    void* after_read_context_ = nullptr;
    // Slim lock and condition variable: they wait in the process (under Wine
    // on futexes), where kernel events cost a round trip to the server.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    // Reads are numbered from begin on; read r goes into buffer r % count.
    uint64_t base_ = 0, end_ = 0, total_ = 0;
    uint64_t issued_ = 0;    // reads started (or, without a thread, asked for)
    uint64_t taken_ = 0;     // reads handed to the scan thread
    uint64_t released_ = 0;  // buffers given back
    uint64_t allowed_ = 0;   // reads below this start even while held
    bool active_ = false;
    int running_ = 0;        // reads under way on the reader threads
    bool stopping_ = false;
    slot slots_[MAX_READ_BUFFERS];
    std::vector<std::thread> threads_;
};

// The number of buffers the deep pass reads into with a reader thread
// (benches and tests; 0: the default, the measured best).
void set_read_ahead_buffers(int buffers);
int read_ahead_buffers();
// The number of reads the deep pass runs at once, one reader thread each
// (benches and tests; 0: the default, the measured best).
void set_read_ahead_readers(int readers);
int read_ahead_readers();
// Tests: no reader thread is created while set (the pass reads on its own thread).
void set_read_ahead_thread_failure(bool fail);
