#include "api/overlapped_io.h"

#include <atomic>

#include "volume/disk_io.h"

namespace {
std::atomic<size_t> g_read_buffer_limit{0};
std::atomic<int> g_read_event_failure{0};
constexpr uint32_t READ_BUFFER_BYTES = 4u << 20;

uint8_t* allocate_buffer(size_t bytes)
{
    size_t limit = g_read_buffer_limit.load();
    if (limit && bytes > limit)
        return nullptr;
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}
} // namespace

HANDLE open_device(const std::wstring& path, bool overlapped)
{
    return dio().CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

void close_device(HANDLE& device)
{
    if (device != INVALID_HANDLE_VALUE && device != nullptr)
        dio().CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
}

void set_read_buffer_limit(size_t bytes)
{
    g_read_buffer_limit.store(bytes);
}

void set_read_event_failure(int from)
{
    g_read_event_failure.store(from);
}

namespace {
uint32_t full_count(uint32_t sector_size)
{
    uint32_t count = READ_BUFFER_BYTES / sector_size;
    return count == 0 ? 1 : count;
}
} // namespace

// Each page written once, before the buffer is read into. A page read
// before it is first written is mapped to the system's zero page, and its
// first write then has every processor that runs a thread of the process
// flush its address cache; Wine's read checks the buffer by reading and
// writing each page, so without this every page of the first reads cost
// such a flush (a deep pass over a page-cached GiB of noise took 0.16-0.22 s
// with them and 0.10-0.19 s without).
void read_buffers::touch(int i, size_t bytes)
{
    if (i < 0 || i >= count)
        return;
    bytes = bytes < size ? bytes : size;
    for (size_t at = touched_[i]; at < bytes; at += 4096)
        static_cast<volatile uint8_t*>(data[i])[at] = 0;
    if (bytes > touched_[i])
        touched_[i] = (bytes + 4095) / 4096 * 4096;
}

bool read_buffers::allocate_all(size_t bytes, int buffers, bool touch_now)
{
    for (int i = 0; i < buffers; ++i) {
        data[i] = allocate_buffer(bytes);
        if (!data[i]) {
            release();
            return false;
        }
    }
    size = static_cast<uint32_t>(bytes);
    count = buffers;
    for (int i = 0; i < buffers; ++i) {
        touched_[i] = 0;
        if (touch_now)
            touch(i);
    }
    return true;
}

bool read_buffers::allocate(uint32_t sector_size, int buffers, bool touch_now)
{
    release();
    if (sector_size == 0 || buffers < 1 || buffers > MAX_READ_BUFFERS)
        return false;
    for (uint32_t sectors = full_count(sector_size); sectors != 0; sectors /= 2)
        if (allocate_all(size_t(sectors) * sector_size, buffers, touch_now))
            return true;
    return false;
}

bool read_buffers::allocate_fixed(uint32_t sector_size)
{
    release();
    return sector_size != 0 && allocate_all(size_t(full_count(sector_size)) * sector_size, 2, true);
}

void read_buffers::release()
{
    for (auto& d : data) {
        if (d)
            VirtualFree(d, 0, MEM_RELEASE);
        d = nullptr;
    }
    size = 0;
    count = 0;
}

int overlapped_pair::open(const std::wstring& path, DWORD* error, int slots)
{
    slots = slots < 2 ? 2 : slots > MAX_READ_SLOTS ? MAX_READ_SLOTS : slots;
    device = open_device(path, true);
    if (device == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return 1;
    }
    const int fail_from = g_read_event_failure.load();
    for (int i = 0; i < slots; ++i) {
        if (fail_from && i + 1 >= fail_from)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else
            events_[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!events_[i]) {
            if (i >= 2)
                break;   // the slots beyond two only let more reads run at once
            *error = GetLastError();
            return 2 + i;
        }
        slots_ = i + 1;
    }
    return 0;
}

bool overlapped_pair::reopen_device(const std::wstring& path)
{
    close_device_only();
    device = open_device(path, true);
    return device != INVALID_HANDLE_VALUE;
}

DWORD overlapped_pair::start(int i, uint8_t* buffer, uint64_t offset, uint32_t length)
{
    ov_[i] = OVERLAPPED{};
    ov_[i].Offset = static_cast<DWORD>(offset);
    ov_[i].OffsetHigh = static_cast<DWORD>(offset >> 32);
    bool alone = one_at_a_time_;
    for (int j = 0; j < MAX_READ_SLOTS && alone; ++j)
        alone = j == i || !pending_[j];
    if (alone) {
        // The only read in flight on the handle: the handle itself tells its
        // end, as Windows signals it for every read. Under Wine an event
        // costs two requests to the server a read (its reset and its set),
        // which a copy of a file in thousands of one-cluster reads between
        // other files' clusters paid thousands of times; without one a read
        // of an image file costs none.
        ov_[i].hEvent = nullptr;
    } else {
        ResetEvent(events_[i]);
        // The event's low bit set: no completion packet is queued for the
        // read. None is waited for (the event is), and under Wine queuing
        // one is a further round trip to the server for every read.
        ov_[i].hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(events_[i]) | 1);
    }
    DWORD got = 0;
    if (dio().ReadFile(device, buffer, length, &got, &ov_[i])) {
        pending_[i] = true;
        return 0;
    }
    DWORD error = GetLastError();
    pending_[i] = (error == ERROR_IO_PENDING);
    return pending_[i] ? 0 : error;
}

bool overlapped_pair::complete(int i, DWORD* transferred, DWORD* error)
{
    *transferred = 0;
    BOOL ok = dio().GetOverlappedResult(device, &ov_[i], transferred, TRUE);
    pending_[i] = false;
    if (!ok) {
        *error = GetLastError();
        return false;
    }
    return true;
}

void overlapped_pair::close_device_only()
{
    if (device != INVALID_HANDLE_VALUE) {
        // a read still in flight must not land in a freed buffer
        bool any = false;
        for (bool p : pending_)
            any = any || p;
        if (any) {
            dio().CancelIo(device);
            DWORD n;
            for (int i = 0; i < MAX_READ_SLOTS; ++i)
                if (pending_[i])
                    dio().GetOverlappedResult(device, &ov_[i], &n, TRUE);
        }
        dio().CloseHandle(device);
    }
    for (bool& p : pending_)
        p = false;
    device = INVALID_HANDLE_VALUE;
}

void overlapped_pair::close()
{
    close_device_only();
    for (auto& e : events_) {
        if (e)
            CloseHandle(e);
        e = nullptr;
    }
    slots_ = 0;
}
