#pragma once
// A read layer over the Windows table that injects faults, and helpers that
// build images and partition records for the engine tests.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "volume/partion_record.h"

struct fault_plan {
    // Error returned when an overlapped read at this device offset starts (0 = none).
    std::function<DWORD(uint64_t offset, DWORD length)> fail_start;
    // Error reported when the overlapped read at this offset completes (0 = none).
    std::function<DWORD(uint64_t offset)> fail_completion;
    // The same for the read of these bytes (0 = none).
    std::function<DWORD(uint64_t offset, DWORD length)> fail_completion_span;
    // Error for a synchronous read at this offset (0 = none).
    std::function<DWORD(uint64_t offset)> fail_sync;
    // Error for opening a device (0 = open normally).
    std::function<DWORD(const std::wstring& path, bool overlapped)> fail_open;
    // Called before every overlapped read starts (gates block here).
    std::function<void(uint64_t offset)> before_read;
    // Called once the result of the overlapped read at this offset has been taken.
    std::function<void(uint64_t offset)> after_read;
};

// Installs the plan (nullptr removes it and goes back to the plain table).
void install_faults(fault_plan* plan);
// Overlapped reads started through the plan whose result has not been taken yet.
int reads_in_flight();

// Offsets in the order the reads started, as far as that order is fixed:
// with several reads at once the engine starts them in order, but the test's
// hook may see two running at once in either order. Exact with one reader;
// otherwise the same offsets, each as often.
bool same_starts(std::vector<uint64_t> actual, std::vector<uint64_t> expected, int readers);

// An event a test opens when the engine may go on.
struct gate {
    gate() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)), reached(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~gate() { open(); CloseHandle(event); CloseHandle(reached); }
    void pass() { SetEvent(reached); WaitForSingleObject(event, 10000); }
    bool wait_reached() { return WaitForSingleObject(reached, 10000) == WAIT_OBJECT_0; }
    void open() { SetEvent(event); }
    HANDLE event, reached;
};

// A plan that holds the read at `held` before it starts until the read at
// `later` is complete (`done` is reached then); *later_first says whether it
// was within the gate's wait.
fault_plan later_read_first(uint64_t held, uint64_t later, gate& done, std::atomic<bool>& later_first);

// stop_scan while the engine waits at `held`, which opens once the stop is
// asked for; stop_scan's result.
int stop_scan_while_held(gate& held);

// Writes bytes to a new file in the test's scratch folder; returns its Windows path.
std::wstring write_image(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::wstring& path);
// Pseudo-random bytes (deterministic).
std::vector<uint8_t> noise(size_t length, uint32_t seed);
partion_record image_record(const std::wstring& path, uint64_t first_sector, uint64_t sectors, const wchar_t* name,
                            uint32_t index = 0);
// Polls until the value is final (100 or an error code other than 213) or the limit passes.
uint32_t wait_scan_final(uint32_t limit_ms = 20000);
uint32_t wait_recover_final(uint32_t limit_ms = 20000);
// Polls until the scan progress equals value.
bool wait_scan_value(uint32_t value, uint32_t limit_ms = 20000);
