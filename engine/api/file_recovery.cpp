#include "api/file_recovery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <thread>

#include "api/delver.h"
#include "api/engine_threads.h"
#include "api/overlapped_io.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "carving/file_type_detector.h"
#include "carving/file_type_parse.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

namespace {

constexpr uint32_t RELOCATION_PROBE_BYTES = 4096;

// Extensions compare without ASCII case, as the carved-start registry does:
// FAT short names give ".JPG" where the detector says ".jpg".
bool is_one_of(const std::wstring& text, std::initializer_list<const wchar_t*> options)
{
    for (const wchar_t* option : options)
        if (equals_ascii_nocase(text, option))
            return true;
    return false;
}

struct recovery_request {
    uint64_t id = 0;
    std::wstring target;
    // The test entry names the device itself: no partition record, no
    // relocation, and failed reads never end the copy.
    const std::wstring* test_device = nullptr;
};

// Walks the extents in pieces of at most `piece` bytes, holes and lost bytes keeping their mark.
class chunk_cursor {
public:
    chunk_cursor(const std::vector<file_extent>& extents, uint32_t piece) : extents_(extents), piece_(piece)
    {
        skip_empty();
    }
    bool valid() const { return index_ < extents_.size(); }
    file_extent current() const
    {
        const file_extent& e = extents_[index_];
        uint64_t left = e.length - done_;
        uint64_t length = left < piece_ ? left : piece_;
        return {extent_on_device(e) ? e.offset + done_ : e.offset, length};
    }
    void next()
    {
        done_ += current().length;
        if (done_ >= extents_[index_].length) {
            ++index_;
            done_ = 0;
            skip_empty();
        }
    }

private:
    void skip_empty()
    {
        while (index_ < extents_.size() && extents_[index_].length == 0)
            ++index_;
    }
    const std::vector<file_extent>& extents_;
    uint32_t piece_;
    size_t index_ = 0;
    uint64_t done_ = 0;
};

// Pieces taken in file order that are read from the device in one read: a
// fragmented file's extents often lie a cluster or two apart, and one read
// per extent would leave the copy at the speed of single reads. The pieces
// lie within one buffer's span, in any order; the gap bytes are read and
// dropped. A group begins with a piece on the device and takes holes and
// lost bytes between its pieces; holes before any piece to read form a
// group of their own, so that nothing in the read-problem word changes order.
struct read_group {
    std::vector<file_extent> pieces;
    uint64_t lo = 0, hi = 0;
    bool on_device = false;
    size_t reads = 0;      // pieces on the device
    bool tried = false;    // the one read of [lo, hi) was asked for
    bool merged = false;   // ... and started
    void clear()
    {
        pieces.clear();
        lo = hi = 0;
        reads = 0;
        on_device = tried = merged = false;
    }
};

constexpr size_t MAX_GROUP_PIECES = 1u << 16;
// Small pieces are gathered into writes of up to this many bytes.
constexpr uint32_t STAGE_BYTES = 1u << 20;

// Takes the pieces of the next group from the cursor while their file bytes
// start before the size (`planned` counts the file bytes taken so far).
void plan_group(chunk_cursor& chunks, uint32_t span, uint64_t size, uint64_t* planned, read_group* group)
{
    group->clear();
    while (chunks.valid() && *planned < size && group->pieces.size() < MAX_GROUP_PIECES) {
        const file_extent piece = chunks.current();
        if (!extent_on_device(piece)) {
            group->pieces.push_back(piece);
        } else if (group->pieces.empty()) {
            group->pieces.push_back(piece);
            group->lo = piece.offset;
            group->hi = piece.offset + piece.length;
            group->on_device = true;
            group->reads = 1;
        } else {
            if (!group->on_device)
                return;   // holes first: the pieces to read start a group of their own
            const uint64_t lo = std::min(group->lo, piece.offset);
            const uint64_t hi = std::max(group->hi, piece.offset + piece.length);
            if (hi - lo > span)
                return;
            group->pieces.push_back(piece);
            group->lo = lo;
            group->hi = hi;
            ++group->reads;
        }
        *planned += piece.length;
        chunks.next();
    }
}

std::atomic<uint64_t> g_target_write_limit{0};

bool write_all(HANDLE file, const uint8_t* data, uint32_t length)
{
    if (const uint64_t limit = g_target_write_limit.load()) {
        LARGE_INTEGER zero{}, at{};
        if (!SetFilePointerEx(file, zero, &at, FILE_CURRENT) || uint64_t(at.QuadPart) + length > limit) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
    }
    DWORD written = 0;
    return WriteFile(file, data, length, &written, nullptr) && written == length;
}

// Gathers the small pieces of a fragmented file into larger writes: a write
// per one-cluster extent would cost more than its read. Pieces of the stage's
// size or more are written as they are, so a contiguous file is written as
// before, a buffer at a time.
class target_writer {
public:
    explicit target_writer(HANDLE file, uint32_t capacity) : file_(file)
    {
        stage_.reset(new (std::nothrow) uint8_t[capacity]);
        capacity_ = stage_ ? capacity : 0;
    }
    // nullptr writes zeros.
    bool put(const uint8_t* data, uint64_t length)
    {
        static const uint8_t zeros[64 * 1024] = {};
        if (!data) {
            while (length != 0) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof(zeros)));
                if (!put(zeros, n))
                    return false;
                length -= n;
            }
            return true;
        }
        if (used_ + length > capacity_ && !flush())
            return false;
        if (length >= capacity_)
            return write_all(file_, data, static_cast<uint32_t>(length));
        memcpy(stage_.get() + used_, data, length);
        used_ += static_cast<uint32_t>(length);
        return true;
    }
    bool flush()
    {
        const uint32_t n = used_;
        used_ = 0;
        return n == 0 || write_all(file_, stage_.get(), n);
    }

private:
    HANDLE file_;
    std::unique_ptr<uint8_t[]> stage_;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
};

// Writes the pieces of groups read whole on a thread of its own, while the
// recovery reads the next group into the other buffer. Wine completes an
// overlapped read of an image file inside ReadFile, and a scattered file's
// recovery would otherwise cost the sum of its reads and its writes. Groups
// are written in the order they are handed over, at most one per buffer;
// the recovery takes a group or a buffer back only once it is written. A
// group handed over when no thread runs (the file's last group, or no thread
// could be started) is written at once on the caller's thread.
class group_writer {
public:
    // progress: told the bytes of the file written so far, of `size`.
    using progress_fn = void (*)(uint64_t size, uint64_t written);
    group_writer(target_writer& out, uint64_t size, progress_fn progress) : out_(out), size_(size), progress_(progress)
    {
    }
    ~group_writer()
    {
        if (!thread_.joinable())
            return;
        AcquireSRWLockExclusive(&lock_);
        stopping_ = true;
        WakeAllConditionVariable(&wake_);
        ReleaseSRWLockExclusive(&lock_);
        thread_.join();
    }
    group_writer(const group_writer&) = delete;
    group_writer& operator=(const group_writer&) = delete;

    // The group's pieces on the device lie at their offset less the group's
    // start in `buffer`; holes and lost bytes are written as zeros. Its first
    // byte is the file's byte `at`. more: another group follows. False when
    // a write failed (error()).
    bool hand(const read_group* group, const uint8_t* buffer, uint64_t at, bool more)
    {
        if (more && !thread_.joinable() && !tried_) {
            tried_ = true;
            try {
                thread_ = std::thread([this] { work(); });
            } catch (...) {
                engine_log(L"recovery writer thread not started: the target is written between the reads");
            }
        }
        if (!thread_.joinable()) {
            if (!write(job{group, buffer, at})) {
                error_ = GetLastError();
                return false;
            }
            return true;
        }
        AcquireSRWLockExclusive(&lock_);
        while (count_ == 2 && !failed_)
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool ok = !failed_;
        if (ok) {
            jobs_[(head_ + count_) % 2] = {group, buffer, at};
            ++count_;
            WakeAllConditionVariable(&wake_);
        }
        ReleaseSRWLockExclusive(&lock_);
        return ok;
    }
    // Waits until neither the group nor the buffer is waiting to be written.
    bool release(const read_group* group, const uint8_t* buffer)
    {
        return wait_while([&] {
            for (size_t k = 0; k < count_; ++k) {
                const job& j = jobs_[(head_ + k) % 2];
                if (j.group == group || j.buffer == buffer)
                    return true;
            }
            return false;
        });
    }
    // Waits until every group handed over is written.
    bool drain()
    {
        return wait_while([&] { return count_ != 0; });
    }
    DWORD error() const { return error_; }

private:
    struct job {
        const read_group* group = nullptr;
        const uint8_t* buffer = nullptr;
        uint64_t at = 0;
    };
    template <typename F>
    bool wait_while(F busy)
    {
        if (!thread_.joinable())
            return error_ == 0;
        AcquireSRWLockExclusive(&lock_);
        while (!failed_ && busy())
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool ok = !failed_;
        ReleaseSRWLockExclusive(&lock_);
        return ok;
    }
    bool write(const job& j)
    {
        uint64_t at = j.at;
        for (const file_extent& piece : j.group->pieces) {
            const uint8_t* data = extent_on_device(piece) ? j.buffer + (piece.offset - j.group->lo) : nullptr;
            if (!out_.put(data, piece.length))
                return false;
            at += piece.length;
            progress_(size_, at);
        }
        return true;
    }
    void work()
    {
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            while (count_ == 0 && !stopping_)
                SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
            if (count_ == 0)
                break;
            const job j = jobs_[head_];
            const bool skip = failed_;   // after a failed write nothing more is written
            ReleaseSRWLockExclusive(&lock_);
            const bool ok = skip || write(j);
            const DWORD error = ok ? 0 : GetLastError();
            AcquireSRWLockExclusive(&lock_);
            if (!ok && !failed_) {
                failed_ = true;
                error_ = error;
            }
            head_ = (head_ + 1) % 2;
            --count_;
            WakeAllConditionVariable(&wake_);
        }
        ReleaseSRWLockExclusive(&lock_);
    }

    target_writer& out_;
    uint64_t size_;
    progress_fn progress_;
    std::thread thread_;
    bool tried_ = false;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    job jobs_[2];
    size_t head_ = 0, count_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    DWORD error_ = 0;
};

uint32_t round_up_to_sector(uint64_t length, uint32_t sector_size)
{
    return static_cast<uint32_t>((length + sector_size - 1) / sector_size * sector_size);
}

uint32_t percent_done(uint64_t size, uint64_t remaining)
{
    unsigned __int128 p = (unsigned __int128)(size - remaining) * 100 / size;
    return p < 99 ? static_cast<uint32_t>(p) : 99;
}

// A damaged record (a huge extent list) must end the recovery with a code, not the process.
uint32_t run_recovery(const recovery_request& request);

class recovery {
public:
    explicit recovery(const recovery_request& request) : request_(request) {}
    ~recovery()
    {
        io_.close();
        if (target_ != INVALID_HANDLE_VALUE)
            CloseHandle(target_);
    }
    uint32_t run();

private:
    uint32_t copy_extents();
    uint32_t write_failed(DWORD error = GetLastError());
    bool start_merged(int i, read_group& group);
    bool complete_merged(int i, const read_group& group);
    bool write_missing_tail(uint64_t remaining);
    uint32_t write_inline();
    void reread(int i, const file_extent& chunk);
    DWORD start_read(int i, const file_extent& chunk);
    void publish(uint32_t progress) { g_recover_progress.store(progress); }

    const recovery_request& request_;
    file_table_record record_;
    std::wstring device_path_;
    uint32_t sector_size_ = 512;
    HANDLE target_ = INVALID_HANDLE_VALUE;
    overlapped_pair io_;
    read_buffers buffers_;
    bool started_[2] = {false, false};
};

uint32_t recovery::run()
{
    engine_log(L"begin recover file id:%I64u full path :%s", request_.id, request_.target.c_str());
    if (found_file_table_get(request_.id, &record_) != 0) {
        engine_log(L"recover file id:%I64u error", request_.id);
        return RECOVER_BAD_ID;
    }
    target_ = CreateFileW(to_extended_path(request_.target).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target_ == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        engine_log(L"recover file id:%I64u full path:%s create file handle error:%u", request_.id,
                   request_.target.c_str(), error);
        return RECOVER_CREATE_FAILED_BASE + error;
    }
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(record_.time);
    time.dwHighDateTime = static_cast<DWORD>(record_.time >> 32);
    if (!SetFileTime(target_, nullptr, nullptr, &time))
        engine_log(L"recover file id:%I64u SetFileTime  error:%u", request_.id, GetLastError());
    if (record_.inline_data)
        return write_inline();
    if (request_.test_device) {
        device_path_ = *request_.test_device;
    } else {
        partion_record partition;
        if (!copy_partion_record(record_.partition_index, &partition)) {
            engine_log(L"recover file id:%I64u get partion info failure", request_.id);
            return RECOVER_NO_PARTITION_RECORD;
        }
        device_path_ = partition.device_path;
        sector_size_ = partition.sector_size;
        if (record_.lost_high_cluster_size != 0) {
            HANDLE sync = open_device(device_path_, false);
            if (sync != INVALID_HANDLE_VALUE) {
                relocate_file_start(record_, sync, partition.end_byte());
                close_device(sync);
            }
        }
    }
    return copy_extents();
}

uint32_t recovery::write_inline()
{
    const std::vector<uint8_t>& bytes = *record_.inline_data;
    // Never read past the bytes actually held, whatever the size says.
    if (record_.size >= (1ull << 32) || bytes.size() < record_.size) {
        engine_log(L"recover file id:%I64u write file bytes not ok,bytes:%u,file size: %I64u", request_.id,
                   static_cast<uint32_t>(bytes.size()), record_.size);
        return RECOVER_INLINE_WRITE_FAILED;
    }
    if (!write_all(target_, bytes.data(), static_cast<uint32_t>(record_.size))) {
        engine_log(L"recover file id:%I64u write file error:%u", request_.id, GetLastError());
        return RECOVER_INLINE_WRITE_FAILED;
    }
    engine_log(L"recover file id:%I64u success full path: %s", request_.id, request_.target.c_str());
    return RECOVER_DONE;
}

DWORD recovery::start_read(int i, const file_extent& chunk)
{
    const uint32_t length = round_up_to_sector(chunk.length, sector_size_);
    buffers_.touch(i, length);
    DWORD error = io_.start(i, buffers_.data[i], chunk.offset, length);
    started_[i] = error == 0;
    if (error) {
        engine_log(L"asyn read file error,code:%u", error);
        g_read_problem.store(error);
    }
    return error;
}

// Re-reads a chunk whose overlapped read failed sector by sector. The buffer
// is cleared first: when the device cannot be reopened it must not carry an
// older chunk's bytes into the target. The read-problem word is marked either
// way, a chunk that could not be read again at all as one of no bytes.
void recovery::reread(int i, const file_extent& chunk)
{
    uint8_t* buffer = buffers_.data[i];
    uint32_t length = round_up_to_sector(chunk.length, sector_size_);
    memset(buffer, 0, length);
    uint32_t got = 0;
    HANDLE sync = open_device(device_path_, false);
    if (sync != INVALID_HANDLE_VALUE) {
        got = read_sectors(sync, buffer, length, chunk.offset, sector_size_);
        close_device(sync);
    }
    g_read_problem.fetch_or(3u << (got % 32));
}

uint32_t recovery::copy_extents()
{
    DWORD error = 0;
    switch (io_.open(device_path_, &error)) {
    case 1:
        engine_log(L"recover file id:%I64u create partion asyn disk handle error:%u", request_.id, error);
        return RECOVER_ASYNC_OPEN_FAILED;
    case 2:
        engine_log(L"recover file id:%I64u,create event1 error,code:%u", request_.id, error);
        return RECOVER_EVENT1_FAILED;
    case 3:
        engine_log(L"recover file id:%I64u,create event2 error,code:%u", request_.id, error);
        return RECOVER_EVENT2_FAILED;
    }
    const bool test = request_.test_device != nullptr;
    // Each read touches the part of its buffer it is about to fill: a small
    // file's recovery does not pay for writing every page of 8 MiB first.
    if (!(test ? buffers_.allocate_fixed(sector_size_) : buffers_.allocate(sector_size_, 2, false)))
        return RECOVER_NO_READ_BUFFERS;
    const uint64_t size = record_.size;
    uint64_t remaining = size, planned = 0;
    chunk_cursor chunks(record_.extents, buffers_.size);
    target_writer out(target_, std::min<uint32_t>(buffers_.size, STAGE_BYTES));
    read_group groups[2];
    read_group* now = &groups[0];
    read_group* next = &groups[1];
    group_writer writer(out, size, [](uint64_t total, uint64_t written) {
        g_recover_progress.store(percent_done(total, total - written));
    });
    int slot = 0;
    plan_group(chunks, buffers_.size, size, &planned, now);
    if (now->on_device && !start_merged(slot, *now)) {
        DWORD e = start_read(slot, now->pieces[0]);
        if (e && is_device_loss_error(e) && !test)
            return RECOVER_FIRST_READ_LOST;
    }
    // Starts the next group's read: when the last piece of this one is about
    // to be written, where the read of the next piece always started, or once
    // a group read whole is handed to the writer. A group read as one that
    // did not start is read piece by piece from its first.
    auto start_next = [&](int i) -> uint32_t {
        if (next->pieces.empty())
            plan_group(chunks, buffers_.size, size, &planned, next);
        if (next->on_device && !next->merged && !start_merged(i, *next)) {
            DWORD e = start_read(i, next->pieces[0]);
            if (e && is_device_loss_error(e) && !test)
                return RECOVER_LATER_READ_LOST;
        }
        return 0;
    };
    bool first = true;   // the first group's read is the file's first read
    while (!now->pieces.empty() && remaining != 0) {
        // The group before this one is written: its buffer (the other one)
        // may be read into again and its object planned anew.
        if (!writer.release(next, buffers_.data[slot ^ 1]))
            return write_failed(writer.error());
        next->clear();
        const size_t count = now->pieces.size();
        if (now->merged && complete_merged(slot, *now)) {
            // Read whole: written on the writer's thread while the next group is read.
            const uint64_t at = size - remaining;
            for (file_extent& piece : now->pieces) {
                if (piece.offset == EXTENT_MISSING)
                    g_read_problem.fetch_or(3u);
                piece.length = std::min(piece.length, remaining);
                remaining -= piece.length;
            }
            if (!writer.hand(now, buffers_.data[slot], at, remaining != 0))
                return write_failed(writer.error());
            if (remaining != 0)
                if (uint32_t code = start_next(slot ^ 1))
                    return code;
            slot ^= 1;
        } else {
            // Piece by piece, each read on its own as a single read would be:
            // the first piece's read is under way (or failed to start). The
            // groups handed to the writer are written first.
            if (!writer.drain())
                return write_failed(writer.error());
            if (now->merged) {
                DWORD e = start_read(slot, now->pieces[0]);
                if (e && is_device_loss_error(e) && !test)
                    return first ? RECOVER_FIRST_READ_LOST : RECOVER_LATER_READ_LOST;
            }
            for (size_t k = 0; k < count; ++k) {
                const file_extent& piece = now->pieces[k];
                const uint8_t* data = buffers_.data[slot];
                if (!extent_on_device(piece) || !started_[slot]) {
                    data = nullptr;   // written as zeros
                    if (piece.offset == EXTENT_MISSING)
                        g_read_problem.fetch_or(3u);
                } else {
                    DWORD transferred = 0;
                    uint32_t asked = round_up_to_sector(piece.length, sector_size_);
                    bool ok = io_.complete(slot, &transferred, &error);
                    started_[slot] = false;
                    if (!ok || transferred != asked) {
                        if (!ok)
                            engine_log(L"GetOverlappedResult error,code:%u", error);
                        else
                            engine_log(L"GetOverlappedResult need read bytes:%u, actual read bytes:%u", asked,
                                       transferred);
                        reread(slot, piece);
                    }
                }
                const uint64_t write_length = remaining < piece.length ? remaining : piece.length;
                remaining -= write_length;
                if (remaining != 0) {
                    if (k + 1 < count) {
                        if (extent_on_device(now->pieces[k + 1])) {
                            DWORD e = start_read(slot ^ 1, now->pieces[k + 1]);
                            if (e && is_device_loss_error(e) && !test)
                                return RECOVER_LATER_READ_LOST;
                        }
                    } else if (uint32_t code = start_next(slot ^ 1)) {
                        return code;
                    }
                }
                if (!out.put(data, write_length))
                    return write_failed();
                publish(percent_done(size, remaining));
                slot ^= 1;
            }
        }
        first = false;
        std::swap(now, next);
    }
    if (!writer.drain())
        return write_failed(writer.error());
    if (!out.flush())
        return write_failed();
    if (remaining != 0 && !write_missing_tail(remaining))
        return RECOVER_WRITE_FAILED;
    engine_log(L"recover file id:%I64u success full path: %s", request_.id, request_.target.c_str());
    return RECOVER_DONE;
}

uint32_t recovery::write_failed(DWORD error)
{
    engine_log(L"recover file id:%I64u write file error:%u", request_.id, error);
    return RECOVER_WRITE_FAILED;
}

// One read over the span of a group with several pieces to read; it leaves
// the read-problem word alone, for its pieces are read again one by one
// when it fails.
bool recovery::start_merged(int i, read_group& group)
{
    if (group.tried)
        return group.merged;
    group.tried = true;
    if (group.reads < 2)
        return false;
    const uint32_t length = round_up_to_sector(group.hi - group.lo, sector_size_);
    buffers_.touch(i, length);
    if (DWORD e = io_.start(i, buffers_.data[i], group.lo, length)) {
        engine_log(L"read of %I64u bytes at %I64u for %u pieces did not start, code:%u", uint64_t(length), group.lo,
                   static_cast<uint32_t>(group.reads), e);
        return false;
    }
    group.merged = true;
    return true;
}

bool recovery::complete_merged(int i, const read_group& group)
{
    DWORD transferred = 0, error = 0;
    const uint32_t asked = round_up_to_sector(group.hi - group.lo, sector_size_);
    const bool ok = io_.complete(i, &transferred, &error);
    if (ok && transferred == asked)
        return true;
    engine_log(L"read of %u bytes at %I64u ended with code:%u, %u bytes read: its pieces are read one by one", asked,
               group.lo, ok ? 0u : error, transferred);
    return false;
}

// Extents that hold fewer bytes than the size (a chain that ended early, a
// damaged run list) leave the file's tail unknown. It is written as zeros, as
// holes and unreadable sectors are, so the target has the file's size; the
// read-problem word gets 3, the mark of a re-read that returned nothing. A
// size from the disk may be anything: never more zeros than the partition
// holds bytes, and none where no partition record tells its size (the test
// entry's own device).
bool recovery::write_missing_tail(uint64_t remaining)
{
    engine_log(L"recover file id:%I64u extents end %I64u bytes short of the size", request_.id, remaining);
    g_read_problem.fetch_or(3u);
    uint64_t start = 0, end = 0;
    const uint64_t most = partion_byte_range(record_.partition_index, &start, &end) && start < end ? end - start : 0;
    if (remaining > most) {
        engine_log(L"recover file id:%I64u missing tail cut to %I64u bytes", request_.id, most);
        remaining = most;
    }
    uint8_t* zeros = buffers_.data[0];
    memset(zeros, 0, buffers_.size);
    while (remaining != 0) {
        const uint32_t length = static_cast<uint32_t>(remaining < buffers_.size ? remaining : buffers_.size);
        if (!write_all(target_, zeros, length)) {
            engine_log(L"recover file id:%I64u write file error:%u", request_.id, GetLastError());
            return false;
        }
        remaining -= length;
        publish(percent_done(record_.size, remaining));
    }
    return true;
}

uint32_t run_recovery(const recovery_request& request)
{
    try {
        return recovery(request).run();
    } catch (const std::bad_alloc&) {
        return RECOVER_NO_READ_BUFFERS;
    }
}

} // namespace

void set_target_write_limit(uint64_t bytes) { g_target_write_limit.store(bytes); }

std::wstring to_extended_path(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    // Only the folder is made absolute: the full-path call itself would turn a
    // reserved file name into the device it names.
    size_t slash = path.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(folder.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    if (full.back() != L'\\')
        full += L'\\';
    full += name;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int check_file_type(const uint8_t* block, const std::wstring& expected)
{
    uint32_t category = 0, type_id = 0;
    std::wstring detected;
    if (detect_file_type(block, RELOCATION_PROBE_BYTES, &category, &detected, &type_id) != DETECT_MATCH)
        return 0;
    if (equals_ascii_nocase(detected, expected))
        return 1;
    if (detected == L".zip")
        return is_one_of(expected, {L".docx", L".pptx", L".xlsx", L".vsdx", L".sb3", L".sprite3"}) ? 1 : 2;
    if (detected == L".doc")
        return is_one_of(expected, {L".xls", L".ppt", L".msg"}) ? 1 : 2;
    return 2;
}

void relocate_file_start(file_table_record& record, HANDLE device, uint64_t end)
{
    if (record.extension.empty() || record.extents.size() != 1 || record.lost_high_cluster_size == 0)
        return;
    file_extent& extent = record.extents[0];
    const uint64_t step = uint64_t(record.lost_high_cluster_size) * 65536;
    const uint64_t s0 = extent.offset;
    std::vector<uint64_t> starts;
    get_carved_file_starts(&starts, record.extension);
    // A file of the type begins where the record says: that is its start, not
    // one of the files carved further on (a long file's carve is recorded
    // after those of the files it spans).
    if (std::find(starts.begin(), starts.end(), s0) != starts.end())
        return;
    for (uint64_t c : starts) {
        // A start from which the file would pass the partition's end is another file's.
        if (c >= s0 && (c - s0) % step == 0 && (c - s0) / step < 65536 && c <= end && extent.length <= end - c) {
            extent.offset = c;
            return;
        }
    }
    std::vector<uint8_t> block(RELOCATION_PROBE_BYTES);
    for (uint64_t k = 1; k <= 65536; ++k) {
        const uint64_t s = s0 + k * step;
        if (s < s0 || s > end || extent.length > end - s)
            return;   // the candidate would pass the partition's end
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(s);
        DWORD got = 0;
        if (!dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) ||
            !dio().ReadFile(device, block.data(), RELOCATION_PROBE_BYTES, &got, nullptr) ||
            got != RELOCATION_PROBE_BYTES) {
            engine_log(L"file type check error, offset:%I64u, read error code:%u", s, GetLastError());
            continue;
        }
        if (check_file_type(block.data(), record.extension) == 1) {
            extent.offset = s;
            return;
        }
    }
}

unsigned long __stdcall RecoverFileThreadProc(void*)
{
    recovery_request request;
    request.id = g_recover_id;
    request.target = g_recover_target;
    uint32_t result = run_recovery(request);
    end_recover_thread(result);
    return 0;
}

int RecoverFileIDTest(uint64_t id, std::wstring& target, std::wstring& device)
{
    // It reports through the one recover progress, so it holds the recover
    // slot while it runs, as a recover thread does.
    if (!take_recover_slot_for_caller()) {
        engine_log(L"start recover logic error, recover slot is taken");
        return -1;
    }
    recovery_request request;
    request.id = id;
    request.target = target;
    request.test_device = &device;
    uint32_t result = run_recovery(request);
    end_recover_thread(result);
    return result == RECOVER_DONE ? 0 : -1;
}
