#pragma once
// The double-buffered device reader shared by the deep passes and recovery:
// two buffers, two manual-reset events, two reads in flight; the deep pass's
// readers may open a slot more (one OVERLAPPED and event per read in flight).
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

// Opens a device (or image) for reading, sharing read and write.
HANDLE open_device(const std::wstring& path, bool overlapped);
void close_device(HANDLE& device);

constexpr int MAX_READ_BUFFERS = 8;
// Reads in flight at once on one pair: each has a slot (OVERLAPPED and event) of its own.
constexpr int MAX_READ_SLOTS = 3;

// `count` buffers (two unless asked for more) of `size` bytes each, a whole
// number of sectors: 4 MiB, halved while memory is short.
class read_buffers {
public:
    read_buffers() = default;
    ~read_buffers() { release(); }
    read_buffers(const read_buffers&) = delete;
    read_buffers& operator=(const read_buffers&) = delete;

    // False when not even one sector fits in each buffer. touch_now: each
    // buffer is touched here, else its owner touches it before its first read.
    bool allocate(uint32_t sector_size, int buffers = 2, bool touch_now = true);
    // Two of the full size or nothing.
    bool allocate_fixed(uint32_t sector_size);
    void release();
    // Writes each page of buffer i once, unless done: before it is first read into.
    void touch(int i) { touch(i, size); }
    // The same for the buffer's first `bytes`: a read of a few sectors
    // (a small file's) costs no touch of the whole buffer.
    void touch(int i, size_t bytes);
    uint8_t* data[MAX_READ_BUFFERS] = {};
    uint32_t size = 0;
    int count = 0;

private:
    bool allocate_all(size_t bytes, int buffers, bool touch_now);
    size_t touched_[MAX_READ_BUFFERS] = {};   // bytes of each buffer written once
};
// Tests: allocations larger than this fail (0 = no limit).
void set_read_buffer_limit(size_t bytes);
// Tests: read events of overlapped_pair::open fail from this one on (1 the
// first, 2 the second; 0 = none fails).
void set_read_event_failure(int from);

class overlapped_pair {
public:
    overlapped_pair() = default;
    ~overlapped_pair() { close(); }
    overlapped_pair(const overlapped_pair&) = delete;
    overlapped_pair& operator=(const overlapped_pair&) = delete;

    // Opens the device and up to `slots` events (two unless asked for more;
    // without an event for a slot beyond two, fewer slots). 0 on success,
    // else the failing step's number (1 device, 2 event 1, 3 event 2) with
    // its error.
    int open(const std::wstring& path, DWORD* error, int slots = 2);
    int slots() const { return slots_; }
    bool reopen_device(const std::wstring& path);
    // 0 when the read is under way or done, else the Windows error. Slot i
    // holds one read at a time; reads in different slots may run at once.
    DWORD start(int i, uint8_t* buffer, uint64_t offset, uint32_t length);
    // Waits for read i. False with *error when it failed.
    bool complete(int i, DWORD* transferred, DWORD* error);
    // The owner starts and waits for its reads on one thread, one after
    // another: a read started while no other is in flight then goes without
    // an event and is waited for through the device handle itself.
    void set_one_read_at_a_time(bool on) { one_at_a_time_ = on; }
    void close_device_only();
    void close();

    HANDLE device = INVALID_HANDLE_VALUE;
private:
    HANDLE events_[MAX_READ_SLOTS] = {};
    OVERLAPPED ov_[MAX_READ_SLOTS] = {};
    bool pending_[MAX_READ_SLOTS] = {};
    int slots_ = 0;
    bool one_at_a_time_ = false;
};
