#pragma once
// Process-wide state shared by the scan/recover threads and the exports.
#include <windows.h>
#include <atomic>
#include <cstdint>

#include "found/found_file.h"

enum : uint32_t { SCAN_FLAG_STOP = 1u, SCAN_FLAG_PAUSE = 2u };

// Scan progress codes above 100.
enum : uint32_t {
    SCAN_DEVICE_OPEN_FAILED = 201,
    SCAN_FIRST_SECTOR_UNREADABLE = 202,
    SCAN_NO_PARTITION_RECORD = 203,
    SCAN_ASYNC_OPEN_FAILED = 210,
    SCAN_EVENT1_FAILED = 211,
    SCAN_EVENT2_FAILED = 212,
    SCAN_DEVICE_LOST = 213,
    // Memory ran out: not even one sector fits in the two read buffers of a
    // deep pass, or an analyser's allocation failed.
    SCAN_OUT_OF_MEMORY = 214,
    SCAN_ENCRYPTED = 10000,
};

// Recover progress codes above 100.
enum : uint32_t {
    RECOVER_DONE = 100,
    RECOVER_BAD_ID = 102,
    RECOVER_NO_PARTITION_RECORD = 103,
    RECOVER_ASYNC_OPEN_FAILED = 104,
    RECOVER_EVENT1_FAILED = 105,
    RECOVER_EVENT2_FAILED = 106,
    RECOVER_FIRST_READ_LOST = 107,
    RECOVER_WRITE_FAILED = 108,
    RECOVER_LATER_READ_LOST = 109,
    RECOVER_INLINE_WRITE_FAILED = 110,
    RECOVER_NO_READ_BUFFERS = 116,
    RECOVER_CREATE_FAILED_BASE = 1000,
};

extern std::atomic<uint32_t> g_scan_flags;      // bit 0 stop, bit 1 pause
extern std::atomic<uint32_t> g_scan_progress;   // 0..100, above 100 an error code
extern std::atomic<uint32_t> g_recover_progress;
extern std::atomic<uint32_t> g_read_problem;    // sticky read-problem word
extern HANDLE g_pause_event;                    // auto-reset, signalled by resume/stop
extern std::atomic<scan_file_callback> g_scan_callback;  // host callback of the latest scan start

// Errors that mean the device went away (the scan then waits with 213).
bool is_device_loss_error(DWORD error);

// A scan check point: waits while the pause bit is set, then tells whether the
// stop bit is set (the caller then leaves its loop).
bool scan_should_stop();
// A pass publishes its final value unless stopped; a pause that came during
// the last step must not hold the progress below 100 for ever.
inline bool scan_was_stopped() { return (g_scan_flags.load() & SCAN_FLAG_STOP) != 0; }
// Waits for resume_scan or stop_scan (pause, or a lost device).
void wait_for_pause_event();
