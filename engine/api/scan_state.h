#pragma once
// Process-wide state shared by the scan/recover threads and the exports.
#include <windows.h>
#include <atomic>
#include <cstdint>

enum : uint32_t { SCAN_FLAG_STOP = 1u, SCAN_FLAG_PAUSE = 2u };

extern std::atomic<uint32_t> g_scan_flags;      // bit 0 stop, bit 1 pause
extern std::atomic<uint32_t> g_scan_progress;   // 0..100, above 100 an error code
extern std::atomic<uint32_t> g_recover_progress;
extern std::atomic<uint32_t> g_read_problem;    // sticky read-problem word
extern HANDLE g_pause_event;                    // auto-reset, signalled by resume/stop

// Errors that mean the device went away (the scan then waits with 213).
bool is_device_loss_error(DWORD error);
