/*
 * Injects faults into disk I/O by installing a copy of the Windows table whose CreateFileW,
 * ReadFile and GetOverlappedResult entries consult the current fault_plan around the real call. A
 * completion failure for an overlapped read is decided when the read starts and stored by its
 * OVERLAPPED pointer. It is applied when fault_result takes the result. g_in_flight counts each
 * read from its start until that result is taken. The remaining helpers build images,
 * deterministic bytes and partition records, poll progress, and pair gates with stop_scan.
 */
#include "api/fault_io.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "api/delver.h"
#include "found/scan_state.h"
#include "support/test_paths.h"
#include "volume/disk_io.h"

namespace {

// The installed plan, not owned; each hook reads it on every call.
fault_plan* g_plan = nullptr;
// Global so the table whose address goes to set_disk_io outlives install_faults.
disk_io g_table;
std::mutex g_lock;
// Keyed by OVERLAPPED pointer, so an OVERLAPPED reused for a new read replaces its pending entry.
std::map<OVERLAPPED*, DWORD> g_failing;   // reads whose completion is to fail
std::atomic<int> g_in_flight{0};

// Moves the file pointer by zero from where it is, to learn where a synchronous read will start.
// Uses the real table, so no hook runs.
uint64_t current_offset(HANDLE h)
{
    LARGE_INTEGER zero{}, pos{};
    win32_disk_io().SetFilePointerEx(h, zero, &pos, FILE_CURRENT);
    return static_cast<uint64_t>(pos.QuadPart);
}

HANDLE WINAPI fault_create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                           DWORD flags, HANDLE tmpl)
{
    // A nonzero error from fail_open fails the open the way CreateFileW does: INVALID_HANDLE_VALUE
    // with the last error set.
    if (g_plan && g_plan->fail_open) {
        if (DWORD e = g_plan->fail_open(path, (flags & FILE_FLAG_OVERLAPPED) != 0)) {
            SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    }
    return win32_disk_io().CreateFileW(path, access, share, sa, disposition, flags, tmpl);
}

BOOL WINAPI fault_read(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED ov)
{
    // A synchronous read has no OVERLAPPED, so its offset comes from the file pointer and only
    // fail_sync applies.
    if (!ov) {
        if (g_plan && g_plan->fail_sync) {
            if (DWORD e = g_plan->fail_sync(current_offset(h))) {
                SetLastError(e);
                return FALSE;
            }
        }
        return win32_disk_io().ReadFile(h, buffer, length, got, ov);
    }
    // Joins the two halves: OffsetHigh 1 with Offset 0 is 4 GiB.
    uint64_t offset = (uint64_t(ov->OffsetHigh) << 32) | ov->Offset;
    // before_read runs first, so a gate can hold a read even when the plan then fails it.
    if (g_plan && g_plan->before_read)
        g_plan->before_read(offset);
    if (g_plan && g_plan->fail_start) {
        // A failed start is never counted in flight and never reaches the real ReadFile.
        if (DWORD e = g_plan->fail_start(offset, length)) {
            SetLastError(e);
            return FALSE;
        }
    }
    DWORD completion_error = 0;
    // fail_completion takes precedence; the span check runs only when it gave 0.
    if (g_plan && g_plan->fail_completion)
        completion_error = g_plan->fail_completion(offset);
    if (!completion_error && g_plan && g_plan->fail_completion_span)
        completion_error = g_plan->fail_completion_span(offset, length);
    // Recorded before the real read is issued, so a result taken on another thread right after
    // still finds the error.
    if (completion_error) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_failing[ov] = completion_error;
    }
    // Counted before issuing, so a result taken elsewhere cannot drop the count below the reads
    // started.
    ++g_in_flight;
    BOOL ok = win32_disk_io().ReadFile(h, buffer, length, got, ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING)
        --g_in_flight;   // never started: no result will be taken
    return ok;
}

BOOL WINAPI fault_result(HANDLE h, LPOVERLAPPED ov, LPDWORD got, BOOL wait)
{
    BOOL ok = win32_disk_io().GetOverlappedResult(h, ov, got, wait);
    // Captured at once, because the lock and callbacks below may change the last error.
    const DWORD error = GetLastError();
    // With wait FALSE, ERROR_IO_INCOMPLETE means the read still runs; any other outcome ends it.
    const bool done = ok || error != ERROR_IO_INCOMPLETE;
    if (done)
        --g_in_flight;
    DWORD fail = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The injected error is taken and erased at the first query for this OVERLAPPED.
        auto it = g_failing.find(ov);
        if (it != g_failing.end()) {
            fail = it->second;
            g_failing.erase(it);
        }
    }
    // after_read fires for every finished read, including one the plan fails.
    if (done && g_plan && g_plan->after_read)
        g_plan->after_read((uint64_t(ov->OffsetHigh) << 32) | ov->Offset);
    // The injected error overrides the real outcome: zero bytes and FALSE, whatever the buffer
    // holds.
    if (fail) {
        SetLastError(fail);
        *got = 0;
        return FALSE;
    }
    SetLastError(error);
    return ok;
}

} // namespace

int reads_in_flight() { return g_in_flight.load(); }

// Taken by value, so sorting leaves the caller's vectors alone. With more than one reader the
// order is ignored: {8,0} matches {0,8}.
bool same_starts(std::vector<uint64_t> actual, std::vector<uint64_t> expected, int readers)
{
    if (readers > 1) {
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
    }
    return actual == expected;
}

// Each install resets the in-flight count. A plan starts from a fresh copy of the real table with
// three entries replaced, so all other entries pass straight through.
void install_faults(fault_plan* plan)
{
    g_plan = plan;
    g_in_flight.store(0);
    if (!plan) {
        set_disk_io(nullptr);
        return;
    }
    g_table = win32_disk_io();
    g_table.CreateFileW = fault_create;
    g_table.ReadFile = fault_read;
    g_table.GetOverlappedResult = fault_result;
    set_disk_io(&g_table);
}

std::wstring write_image(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // The name is widened char by char. CREATE_ALWAYS replaces an earlier file, and no bytes leave
    // an empty file.
    std::wstring dir = scratch_dir("img_" + name);
    std::wstring path = dir + L"\\" + std::wstring(name.begin(), name.end());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return path;
}

std::vector<uint8_t> read_file(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives an empty vector; otherwise the whole size is read in one
    // call.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty())
        ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    return out;
}

std::vector<uint8_t> noise(size_t length, uint32_t seed)
{
    std::vector<uint8_t> out(length);
    // Xorshift over a 32-bit state mixed from the seed; the same seed always gives the same bytes.
    // The +1 makes seed 0 start at 1, not at the zero state, which would give only zeros. Each
    // byte is the state's low 8 bits.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

partion_record image_record(const std::wstring& path, uint64_t first_sector, uint64_t sectors, const wchar_t* name,
                            uint32_t index)
{
    partion_record r;
    r.info.index = index;
    wcsncpy(r.info.name, name, 255);
    r.device_path = path;
    r.first_sector = first_sector;
    // The last sector is inclusive: first 0 with 2048 sectors gives last 2047, and 1 MiB at 512
    // bytes each.
    r.last_sector = first_sector + sectors - 1;
    r.sector_size = 512;
    r.info.total_bytes = sectors * 512;
    return r;
}

// 213 is not final: the scan waits there for the host and goes on after a resume.
static uint32_t wait_final(int (*get)(uint32_t*), uint32_t limit_ms)
{
    uint32_t value = 0;
    // Counts polls, not elapsed time, so with Sleep(1) the real wait can run past limit_ms; on
    // timeout the last value read is returned.
    for (uint32_t waited = 0; waited < limit_ms; waited += 1) {
        get(&value);
        if (value >= 100 && value != 213)
            return value;
        Sleep(1);
    }
    return value;
}

uint32_t wait_scan_final(uint32_t limit_ms) { return wait_final(get_scan_progress, limit_ms); }
uint32_t wait_recover_final(uint32_t limit_ms) { return wait_final(get_recover_progress, limit_ms); }

bool wait_scan_value(uint32_t value, uint32_t limit_ms)
{
    uint32_t v = 0;
    // Only an exact match counts, so a value passed over between two polls is missed.
    for (uint32_t waited = 0; waited < limit_ms; ++waited) {
        get_scan_progress(&v);
        if (v == value)
            return true;
        Sleep(1);
    }
    return false;
}

int stop_scan_while_held(gate& held)
{
    // Opens the gate only after stop_scan has set the stop flag, so the engine released from it
    // already sees the stop.
    std::thread opener([&held] {
        while (!(g_scan_flags.load() & SCAN_FLAG_STOP))
            Sleep(1);
        held.open();
    });
    const int stopped = stop_scan();
    // Joined before returning, so the thread's reference to held cannot outlive the call.
    opener.join();
    return stopped;
}

fault_plan later_read_first(uint64_t held, uint64_t later, gate& done, std::atomic<bool>& later_first)
{
    fault_plan plan;
    // Blocks the read at held for up to 10 s until done.reached is set; later_first records
    // whether it came in time.
    plan.before_read = [held, &done, &later_first](uint64_t offset) {
        if (offset == held)
            later_first = done.wait_reached();
    };
    // done is reached once the result of the read at later has been taken.
    plan.after_read = [later, &done](uint64_t offset) {
        if (offset == later)
            SetEvent(done.reached);
    };
    return plan;
}
