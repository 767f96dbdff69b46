// file_type_parse_test: the carving of a deep pass run over an ordinary file
// on the caller's thread.
#include <windows.h>

#include <cstring>

#include "api/carved_delivery.h"
#include "api/delver.h"
#include "api/engine_threads.h"
#include "found/found_file_table.h"
#include "api/overlapped_io.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"
#include "carving/file_type_parse.h"
#include "util/engine_util.h"

namespace {
constexpr uint32_t STEP = 512;

void feed_piece(file_type_parse_context& context, uint8_t* data, uint32_t length)
{
    // Rounds up to whole 512-byte steps: a length of 1300 becomes 1536, and the 236 extra bytes
    // are zeroed. The buffer must therefore have room up to the rounded length.
    uint32_t whole = (length + STEP - 1) / STEP * STEP;
    memset(data + length, 0, whole - length);
    for (uint32_t off = 0; off < whole; off += STEP)
        file_type_parse(&context, data + off, STEP);
}
} // namespace

namespace {
// Frees the scan slot on every way out, with the final progress set by then.
struct held_scan_slot {
    // PROGRESS_KEEP stays unless a way out sets a code or the final value.
    uint32_t final_progress = PROGRESS_KEEP;
    ~held_scan_slot() { release_scan_slot_of_caller(final_progress); }
};
} // namespace

int file_type_parse_test(std::wstring& path, unsigned int share)
{
    // Resetting the table under a running scan would pull it from under that
    // scan, and a scan started during the run would reset it under this one.
    if (!claim_scan_slot_for_caller())
        return -1;
    held_scan_slot slot;
    clear_last_scan_files_info();
    // Captured so this run adds its own share on top of the progress already reached.
    const uint32_t base = g_scan_progress.load();
    overlapped_pair io;
    DWORD error = 0;
    switch (io.open(path, &error)) {
    case 1:
        slot.final_progress = SCAN_ASYNC_OPEN_FAILED;
        return -1;
    case 2:
        slot.final_progress = SCAN_EVENT1_FAILED;
        return -1;
    case 3:
        slot.final_progress = SCAN_EVENT2_FAILED;
        return -1;
    }
    read_buffers buffers;
    if (!buffers.allocate(STEP))
        return -1;
    LARGE_INTEGER file_size{};
    GetFileSizeEx(io.device, &file_size);
    const uint64_t size = static_cast<uint64_t>(file_size.QuadPart);
    // B is the size of one read; the last piece of the file may be shorter.
    const uint32_t B = buffers.size;

    set_carved_file_size(size);
    file_type_parse_context context;
    context.callback = on_carved_file_in_file;
    context.position = 0;
    context.partition_index = 0;

    auto piece_length = [&](uint64_t at) { return static_cast<uint32_t>(size - at < B ? size - at : B); };
    int current = 0;
    uint64_t position = 0;
    uint32_t length = piece_length(0);
    // A zero-length file starts no read, and the loop below does not run.
    bool started = length && io.start(0, buffers.data[0], 0, length) == 0;
    while (position < size) {
        DWORD transferred = 0;
        // A failed or unstarted read is logged and its piece parsed as zeros, so the run goes on
        // past bad regions.
        if (!started || !io.complete(current, &transferred, &error)) {
            engine_log(L"file type parse test read error,code:%u", error);
            transferred = 0;
        }
        memset(buffers.data[current] + transferred, 0, length - transferred);
        if (g_scan_flags.load() & SCAN_FLAG_STOP)
            break;
        if (g_scan_flags.load() & SCAN_FLAG_PAUSE)
            wait_for_pause_event();
        const int done = current;
        const uint32_t done_length = length;
        // Double buffering: the read into the other buffer starts before the finished piece is
        // parsed.
        current ^= 1;
        position += done_length;
        length = piece_length(position);
        started = length && io.start(current, buffers.data[current], position, length) == 0;
        feed_piece(context, buffers.data[done], done_length);
        // Progress is capped at share minus one (share 50 at the halfway point gives 25); the full
        // share is added only at the end, and only if the scan was not stopped.
        uint64_t points = size ? uint64_t(share) * position / size : 0;
        uint64_t cap = share ? share - 1 : 0;
        g_scan_progress.store(base + static_cast<uint32_t>(points < cap ? points : cap));
    }
    clear_file_type_parse_decoders(&context);
    // The held_scan_slot destructor publishes this value when the slot is released.
    if (!scan_was_stopped())
        slot.final_progress = base + share;
    return 0;
}
