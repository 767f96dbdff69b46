/*
 * Holds the flags, progress words, pause event and host callback shared by the scan and recover
 * threads and the exports, and the check scan loops make between steps.
 */
#include "found/scan_state.h"

std::atomic<uint32_t> g_scan_flags{0};
std::atomic<uint32_t> g_scan_progress{0};
std::atomic<uint32_t> g_recover_progress{0};
std::atomic<uint32_t> g_read_problem{0};
HANDLE g_pause_event = nullptr;
std::atomic<scan_file_callback> g_scan_callback{nullptr};

// A fixed set of Windows error codes counts as device loss; every other code does not.
bool is_device_loss_error(DWORD error)
{
    switch (error) {
    case 55: case 1110: case 1111: case 1117: case 2: case 1006: case 21: case 6:
        return true;
    default:
        return false;
    }
}

void wait_for_pause_event()
{
    if (g_pause_event)
        WaitForSingleObject(g_pause_event, INFINITE);
}

bool scan_should_stop()
{
    if (g_scan_flags.load() & SCAN_FLAG_STOP)
        return true;
    if (g_scan_flags.load() & SCAN_FLAG_PAUSE)
        wait_for_pause_event();
    // A stop given while paused ends the pass at once instead of after one more step.
    return (g_scan_flags.load() & SCAN_FLAG_STOP) != 0;
}
