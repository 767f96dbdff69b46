#include "api/file_recovery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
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

uint32_t round_up_to_sector(uint64_t length, uint32_t sector_size)
{
    return static_cast<uint32_t>((length + sector_size - 1) / sector_size * sector_size);
}

uint32_t percent_done(uint64_t size, uint64_t remaining)
{
    unsigned __int128 p = (unsigned __int128)(size - remaining) * 100 / size;
    return p < 99 ? static_cast<uint32_t>(p) : 99;
}

// A part of an extent of at most a buffer's bytes, cut from the extent's
// start: what fails or succeeds as one read.
struct file_piece {
    uint64_t device = 0;   // where it starts on the device
    uint64_t file = 0;     // ... and in the file
    uint32_t use = 0;      // bytes of the file it holds
    uint32_t read = 0;     // bytes read: `use` made up to whole sectors
    uint32_t at = 0;       // where its bytes lie in its group's buffer
    bool zeros = false;    // its read did not start: written as zeros
    // Its bytes when they were read apart from the group's buffer, where
    // another piece over the same device bytes keeps its own.
    const uint8_t* own = nullptr;
};

// An extent's bytes on the device that the file holds (the last one's only
// as far as the size), by their place in the file.
struct file_run {
    uint64_t device, file, use;
};

// The file's runs in file order; holes, lost bytes and bytes past the size
// have nothing to read.
std::vector<file_run> runs_on_device(const std::vector<file_extent>& extents, uint64_t size)
{
    std::vector<file_run> runs;
    uint64_t at = 0;
    for (size_t k = 0; k < extents.size() && at < size; ++k) {
        const uint64_t use = std::min(extents[k].length, size - at);
        if (use != 0 && extent_on_device(extents[k]))
            runs.push_back({extents[k].offset, at, use});
        at += use;
    }
    return runs;
}

// The file's pieces on the device in device order, whatever their order in
// the file: a file whose clusters a card's allocator handed out in random
// order, or that ntfs-3g laid out in runs far apart in turn, is read in one
// sweep over the device instead of one read per piece.
class device_plan {
public:
    // A gap read through costs less than a read of its own up to about this
    // size: a request to the device (and under Wine to its server) against
    // bytes copied from its cache.
    static constexpr uint64_t SMALL_GAP = 64 * 1024;

    device_plan(std::vector<file_run> runs, uint32_t piece, uint32_t sector)
        : runs_(std::move(runs)), piece_(piece), sector_(sector)
    {
        std::sort(runs_.begin(), runs_.end(), [](const file_run& a, const file_run& b) {
            return a.device != b.device ? a.device < b.device : a.file < b.file;
        });
        choose_gaps();
    }
    bool valid() const { return index_ < runs_.size(); }
    file_piece current() const { return piece_at(index_, done_); }
    // Whether the current piece is read on from the one before it in device
    // order: the bytes between are read and dropped.
    bool reads_on() const { return done_ != 0 || (index_ < joins_.size() && joins_[index_]); }
    // The same for the piece after the current one.
    bool next_reads_on() const
    {
        const uint64_t step = std::min<uint64_t>(runs_[index_].use - done_, piece_);
        return done_ + step < runs_[index_].use || (index_ + 1 < joins_.size() && joins_[index_ + 1]);
    }
    void next()
    {
        done_ += std::min<uint64_t>(runs_[index_].use - done_, piece_);
        if (done_ >= runs_[index_].use) {
            ++index_;
            done_ = 0;
        }
    }

private:
    // Which gaps between runs are read through: of those no wider than a
    // read costs (SMALL_GAP) or than the runs beside them, the narrowest
    // first, as many as the file's own bytes pay for, so the reads never come
    // to more than twice the file's bytes and each byte spent between pieces
    // saves as many reads as it can. A file between other files' clusters
    // (one cluster of it, three of theirs) was otherwise a read a cluster.
    // Runs over bytes of one before them (a damaged list) always read on.
    void choose_gaps()
    {
        joins_.assign(runs_.size(), 0);
        std::vector<uint64_t> gaps(runs_.size(), 0);
        uint64_t budget = 0, end = 0, before = 0;
        for (size_t k = 0; k < runs_.size(); ++k) {
            const uint64_t read = (runs_[k].use + sector_ - 1) / sector_ * sector_;
            budget += read;
            if (k != 0 && runs_[k].device > end) {
                const uint64_t gap = runs_[k].device - end;
                if (gap <= SMALL_GAP || gap <= std::min(before, read))
                    gaps[k] = gap;
            } else if (k != 0) {
                joins_[k] = 1;
            }
            end = std::max(end, runs_[k].device + read);
            before = read;
        }
        std::vector<uint64_t> sorted;
        for (size_t k = 1; k < gaps.size(); ++k)
            if (gaps[k] != 0)
                sorted.push_back(gaps[k]);
        std::sort(sorted.begin(), sorted.end());
        size_t taken = 0;
        for (uint64_t spent = 0; taken < sorted.size() && sorted[taken] <= budget - spent; ++taken)
            spent += sorted[taken];
        if (taken == 0)
            return;
        // Gaps narrower than the widest one taken all join; of those as wide
        // as it, the first ones in device order, as many as were taken.
        const uint64_t widest = sorted[taken - 1];
        size_t ties = taken - (std::lower_bound(sorted.begin(), sorted.end(), widest) - sorted.begin());
        for (size_t k = 1; k < gaps.size(); ++k) {
            if (gaps[k] == 0 || gaps[k] > widest)
                continue;
            if (gaps[k] == widest) {
                if (ties == 0)
                    continue;
                --ties;
            }
            joins_[k] = 1;
        }
    }
    file_piece piece_at(size_t index, uint64_t done) const
    {
        const file_run& r = runs_[index];
        file_piece p;
        p.device = r.device + done;
        p.file = r.file + done;
        p.use = static_cast<uint32_t>(std::min<uint64_t>(r.use - done, piece_));
        p.read = round_up_to_sector(p.use, sector_);
        return p;
    }
    std::vector<file_run> runs_;
    std::vector<uint8_t> joins_;   // run k is read on from the runs before it
    uint32_t piece_, sector_;
    size_t index_ = 0;
    uint64_t done_ = 0;
};

// Pieces next to each other in device order are read from the device in one
// read: one read per one-cluster extent would leave the copy at the speed of
// single reads. The bytes between them are read and dropped, in all never
// more than the pieces' own (device_plan chooses which), so a file costs at
// most twice its bytes in reads whatever its layout.
struct read_span {
    uint64_t lo = 0, hi = 0;   // the device bytes read
    uint64_t taken = 0;        // the pieces' bytes among them
    uint32_t at = 0;           // where they land in the buffer
    size_t first = 0, count = 0;   // its pieces
    bool started = false;      // the read is under way
};

// The reads that fill one buffer, handed to the writer as one: pieces far
// apart (one cluster a MiB) are read one by one, but written a buffer's
// pieces at a time.
struct read_group {
    std::vector<file_piece> pieces;
    std::vector<read_span> reads;
    uint32_t used = 0;   // bytes of the buffer the reads fill
    // Bytes of pieces read apart from the buffer (file_piece::own).
    std::vector<std::unique_ptr<uint8_t[]>> own;
    bool empty() const { return pieces.empty(); }
    void clear()
    {
        pieces.clear();
        reads.clear();
        own.clear();
        used = 0;
    }
};

// A buffer's span holds this many one-sector pieces of 512 bytes; pieces
// over the same bytes (a damaged list) start another group past it.
constexpr size_t MAX_GROUP_PIECES = 8192;
// The store holds at most this many bytes of blocks of the file.
constexpr uint64_t MOST_STORE_BYTES = 256ull << 20;

// Takes the next group's pieces from the plan: a piece the plan reads on
// from the one before joins the last read (the group ends where the buffer
// would not hold it), else it starts a read of its own after it, while one
// fits.
void plan_group(device_plan& plan, uint32_t buffer, uint32_t sector, read_group* group)
{
    group->clear();
    while (plan.valid() && group->pieces.size() < MAX_GROUP_PIECES) {
        const file_piece piece = plan.current();
        uint32_t at = 0;
        if (!group->reads.empty()) {
            read_span& r = group->reads.back();
            const uint64_t lo = std::min(r.lo, piece.device);
            const uint64_t hi = std::max(r.hi, piece.device + piece.read);
            const uint64_t taken = r.taken + piece.read;
            if (plan.reads_on()) {
                if (hi - lo > buffer - r.at)
                    break;   // the next buffer reads on from this piece
                r.lo = lo;
                r.hi = hi;
                r.taken = taken;
                ++r.count;
                group->pieces.push_back(piece);
                plan.next();
                continue;
            }
            // A piece that would read on with the one after it starts the
            // next buffer; one on its own takes the room left in this one.
            at = r.at + round_up_to_sector(r.hi - r.lo, sector);
            if (piece.read > buffer - at || plan.next_reads_on())
                break;
        }
        group->reads.push_back({piece.device, piece.device + piece.read, piece.read, at, group->pieces.size(), 1});
        group->pieces.push_back(piece);
        plan.next();
    }
    for (const read_span& r : group->reads)
        for (size_t k = r.first; k < r.first + r.count; ++k)
            group->pieces[k].at = r.at + static_cast<uint32_t>(group->pieces[k].device - r.lo);
    if (!group->reads.empty())
        group->used = group->reads.back().at + round_up_to_sector(group->reads.back().hi - group->reads.back().lo, sector);
}

std::atomic<uint64_t> g_target_write_limit{0};
std::atomic<uint64_t> g_store_limit{0};
std::atomic<uint64_t> g_target_writes{0};
std::atomic<target_write_call> g_target_write_call{nullptr};

// Writes at the target's byte `at`; a write the test limit would not let
// fit fails as on a full disk. The target is written through its file
// pointer, moved to `at` first: under Wine a write given its offset in an
// OVERLAPPED also sends the server a completion message, a round trip per
// write that competes with the reads' own (a file in order, written a block
// a write, took half as long again to write), where the seek is answered in
// the process.
bool write_at(HANDLE file, uint64_t at, const uint8_t* data, uint32_t length)
{
    g_target_writes.fetch_add(1, std::memory_order_relaxed);
    if (const uint64_t limit = g_target_write_limit.load()) {
        if (at + length > limit) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
    }
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(file, where, nullptr, FILE_BEGIN))
        return false;
    const target_write_call call = g_target_write_call.load();
    DWORD written = 0;
    return (call ? call : WriteFile)(file, data, length, &written, nullptr) && written == length;
}

// Sets the target's length (zeros past what was written), the test limit
// holding as for a write.
bool set_target_length(HANDLE file, uint64_t length)
{
    if (const uint64_t limit = g_target_write_limit.load()) {
        if (length > limit) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// The bytes the store may hold: a file in random order is held whole up to
// this, memory that is short leaving more of it for the machine.
uint64_t store_bytes()
{
    if (const uint64_t limit = g_store_limit.load())
        return limit;
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    if (!GlobalMemoryStatusEx(&memory))
        return MOST_STORE_BYTES / 8;
    return std::min(MOST_STORE_BYTES, memory.ullAvailPhys / 8);
}

// Byte ranges of the file, merged where they meet.
class byte_ranges {
public:
    void add(uint64_t lo, uint64_t hi)
    {
        if (lo >= hi)
            return;
        auto next = ranges_.upper_bound(lo);
        if (next != ranges_.begin()) {
            auto before = std::prev(next);
            if (before->second >= lo) {
                lo = before->first;
                hi = std::max(hi, before->second);
                ranges_.erase(before);
            }
        }
        while (next != ranges_.end() && next->first <= hi) {
            hi = std::max(hi, next->second);
            next = ranges_.erase(next);
        }
        ranges_.emplace(lo, hi);
    }
    bool covers(uint64_t lo, uint64_t hi) const
    {
        auto next = ranges_.upper_bound(lo);
        return next != ranges_.begin() && std::prev(next)->second >= hi;
    }
    // The end of the range that starts the file, 0 when none does.
    uint64_t prefix() const { return !ranges_.empty() && ranges_.begin()->first == 0 ? ranges_.begin()->second : 0; }

private:
    std::map<uint64_t, uint64_t> ranges_;
};

// Writes the file's bytes to the target in blocks of the file, whatever the
// order the reads bring them in: a file whose clusters the reads bring in
// device order is held in a store of blocks until a block has all its bytes
// and written a block at a time, so a file in random order costs about the
// writes of a contiguous one (a write per one-cluster piece would cost more
// than its read). A piece of a block or more is written as it comes, as a
// contiguous file's pieces of a buffer are. The store is bounded: when it is
// full, the block holding most is written as far as it is held and gives its
// memory to the next. Once a write fails nothing more is written until
// `flush` writes what is held in file order, so a full disk keeps the file's
// bytes from its start as far as they fit, as a copy in file order would.
class target_writer {
public:
    // runs: the file's runs on the device in file order, every byte of
    // which is handed to `put` once.
    // block: the bytes of a block of the file.
    target_writer(HANDLE file, uint64_t size, uint32_t block, const std::vector<file_run>& runs)
        : file_(file), size_(size), block_(block), runs_(runs)
    {
    }
    ~target_writer()
    {
        for (auto& b : blocks_)
            delete[] b.second.data;
        for (uint8_t* data : free_)
            delete[] data;
    }
    target_writer(const target_writer&) = delete;
    target_writer& operator=(const target_writer&) = delete;

    // Bytes of the file that are the target's zeros (holes, lost bytes).
    void count(uint64_t at, uint64_t bytes)
    {
        written_.add(at, at + bytes);
        progress(bytes);
    }
    // nullptr writes zeros. False when a write failed.
    bool put(uint64_t at, const uint8_t* data, uint32_t length)
    {
        progress(length);
        const bool direct = length >= block_ && !failed_;
        if (direct && !write_bytes(at, data, length))
            return fail();
        for (uint64_t lo = at; lo < at + length;) {
            const uint64_t b = lo / block_, hi = std::min(at + length, (b + 1) * block_);
            if (!(direct ? count_written(b, hi - lo) : take(b, lo, hi, data ? data + (lo - at) : nullptr)))
                return fail();
            lo = hi;
        }
        return true;
    }
    // Writes what the store holds of the file's bytes below `below`, in
    // file order, up to the first write that fails; nothing more is held.
    bool flush(uint64_t below = ~0ull)
    {
        failed_ = true;
        for (auto it = blocks_.begin(); it != blocks_.end() && it->first * block_ < below;) {
            block& k = it->second;
            const uint64_t base = it->first * block_;
            settle(k);
            size_t n = 0;
            bool ok = true;
            for (; n < k.ranges.size() && base + k.ranges[n].first < below && ok; ++n)
                ok = write_bytes(base + k.ranges[n].first, k.data + k.ranges[n].first,
                                 k.ranges[n].second - k.ranges[n].first);
            k.ranges.erase(k.ranges.begin(), k.ranges.begin() + n);
            if (!ok)
                return false;
            if (!k.ranges.empty())
                break;
            const auto next = std::next(it);
            release(it);
            it = next;
        }
        return true;
    }
    // Writes the bytes at once, past the store.
    bool write_now(uint64_t at, const uint8_t* data, uint32_t length) { return write_bytes(at, data, length); }
    // Whether the file's bytes [at, at + length) are written or held.
    bool covered(uint64_t at, uint64_t length)
    {
        for (uint64_t lo = at; lo < at + length;) {
            const uint64_t b = lo / block_, hi = std::min(at + length, (b + 1) * block_);
            if (!written_.covers(lo, hi)) {
                auto it = blocks_.find(b);
                if (it == blocks_.end())
                    return false;
                settle(it->second);
                const auto& r = it->second.ranges;
                const uint32_t from = static_cast<uint32_t>(lo - b * block_), to = static_cast<uint32_t>(hi - b * block_);
                auto held = std::upper_bound(r.begin(), r.end(), std::make_pair(from, ~0u));
                if (held == r.begin() || std::prev(held)->second < to)
                    return false;
            }
            lo = hi;
        }
        return true;
    }
    // The file's first byte a write failed at (all ones when none did), and
    // the error of the first write that failed.
    uint64_t failed_at() const { return failed_at_; }
    DWORD error() const { return error_; }
    // The end of the last byte written.
    uint64_t end() const { return end_; }
    // The file's bytes the target holds from its start: written, or zeros
    // of holes and lost bytes.
    uint64_t kept() const { return written_.prefix(); }

private:
    struct block {
        uint8_t* data = nullptr;   // the bytes held, at their place in the block
        uint64_t expected = 0;     // bytes of the file the block holds on the device
        uint64_t received = 0;     // ... handed over so far
        uint64_t held = 0;         // ... of them in `data`, not written
        std::vector<std::pair<uint32_t, uint32_t>> ranges;   // where they lie
        bool in_order = true;                                // ranges in file order, apart
    };

    bool fail()
    {
        if (error_ == 0)
            error_ = GetLastError();
        failed_ = true;
        SetLastError(error_);
        return false;
    }
    // The file's bytes on the device in block b.
    uint64_t expected(uint64_t b) const
    {
        const uint64_t lo = b * block_, hi = std::min(size_, lo + block_);
        auto it = std::upper_bound(runs_.begin(), runs_.end(), lo,
                                   [](uint64_t v, const file_run& r) { return v < r.file + r.use; });
        uint64_t n = 0;
        for (; it != runs_.end() && it->file < hi; ++it)
            n += std::min(hi, it->file + it->use) - std::max(lo, it->file);
        return n;
    }
    std::map<uint64_t, block>::iterator entry(uint64_t b)
    {
        auto it = blocks_.find(b);
        if (it == blocks_.end())
            it = blocks_.emplace(b, block{nullptr, expected(b)}).first;
        return it;
    }
    // Bytes of block b written as they came.
    bool count_written(uint64_t b, uint64_t bytes)
    {
        auto it = blocks_.find(b);
        if (it == blocks_.end() && bytes == expected(b))
            return true;   // the block's only bytes
        if (it == blocks_.end())
            it = entry(b);
        it->second.received += bytes;
        return complete(it);
    }
    // Holds the file bytes [lo, hi) of block b (zeros for nullptr).
    bool take(uint64_t b, uint64_t lo, uint64_t hi, const uint8_t* data)
    {
        auto it = blocks_.find(b);
        if (it == blocks_.end() && !failed_ && hi - lo == expected(b))
            return write_bytes(lo, data, static_cast<uint32_t>(hi - lo));   // the block's only bytes
        if (it == blocks_.end())
            it = entry(b);
        block& k = it->second;
        const uint64_t base = b * block_;
        const bool had_failed = failed_;
        if (!k.data)
            k.data = buffer_for(b);
        if (!k.data) {
            // No memory for it: written as it comes, or left out once a
            // write failed (the file's prefix kept ends before it).
            if (failed_)
                return had_failed;
            if (!write_bytes(lo, data, static_cast<uint32_t>(hi - lo)))
                return false;
        } else {
            if (data)
                memcpy(k.data + (lo - base), data, hi - lo);
            else
                memset(k.data + (lo - base), 0, hi - lo);
            hold(k, static_cast<uint32_t>(lo - base), static_cast<uint32_t>(hi - base));
        }
        k.received += hi - lo;
        return complete(it);
    }
    // Writes the block once it has all its bytes.
    bool complete(std::map<uint64_t, block>::iterator it)
    {
        if (it->second.received < it->second.expected || failed_)
            return true;
        if (!write_held(it->first, it->second))
            return false;
        release(it);
        return true;
    }
    // Ranges are kept in the order they come, those in file order joined:
    // pieces of one-sector clusters in random order would cost an insert
    // into a sorted list each.
    void hold(block& k, uint32_t lo, uint32_t hi)
    {
        k.held += hi - lo;
        auto& r = k.ranges;
        if (!r.empty() && lo == r.back().second) {
            r.back().second = hi;
            return;
        }
        if (!r.empty() && lo < r.back().second)
            k.in_order = false;
        r.emplace_back(lo, hi);
    }
    // Puts the block's ranges in file order, those that meet joined.
    static void settle(block& k)
    {
        auto& r = k.ranges;
        if (k.in_order || r.empty()) {
            k.in_order = true;
            return;
        }
        std::sort(r.begin(), r.end());
        size_t n = 0;
        for (size_t i = 1; i < r.size(); ++i) {
            if (r[i].first == r[n].second)
                r[n].second = r[i].second;
            else
                r[++n] = r[i];
        }
        r.resize(n + 1);
        k.in_order = true;
    }
    // Writes the bytes block b holds, a write per range.
    bool write_held(uint64_t b, block& k)
    {
        settle(k);
        for (const auto& r : k.ranges)
            if (!write_bytes(b * block_ + r.first, k.data + r.first, r.second - r.first))
                return false;
        k.ranges.clear();
        k.held = 0;
        return true;
    }
    void release(std::map<uint64_t, block>::iterator it)
    {
        if (it->second.data) {
            free_.push_back(it->second.data);
            buffered_.erase(std::find(buffered_.begin(), buffered_.end(), it->first));
        }
        blocks_.erase(it);
    }
    size_t most_buffers()
    {
        if (buffered_.size() < 2)
            return 2;
        if (most_buffers_ == 0)
            most_buffers_ = static_cast<size_t>(std::max<uint64_t>(store_bytes() / block_, 2));
        return most_buffers_;
    }
    // Memory for block b's bytes: a free block's, a new one while the store
    // has room, else the block holding most written and its memory taken.
    uint8_t* buffer_for(uint64_t b)
    {
        uint8_t* data = nullptr;
        if (!free_.empty()) {
            data = free_.back();
            free_.pop_back();
        } else if (buffered_.size() < most_buffers()) {
            data = new (std::nothrow) uint8_t[block_];
        }
        if (!data && !failed_) {
            auto most = blocks_.end();
            for (uint64_t other : buffered_) {
                auto it = blocks_.find(other);
                if (most == blocks_.end() || it->second.held > most->second.held)
                    most = it;
            }
            if (most != blocks_.end()) {
                if (write_held(most->first, most->second)) {
                    data = most->second.data;
                    most->second.data = nullptr;
                    buffered_.erase(std::find(buffered_.begin(), buffered_.end(), most->first));
                } else {
                    fail();
                }
            }
        }
        if (data)
            buffered_.push_back(b);
        return data;
    }
    // Writes [at, at + length) of the file (zeros for nullptr). A write that
    // fails is done again a sector's worth at a time, so a full disk keeps
    // what fits.
    bool write_bytes(uint64_t at, const uint8_t* data, uint32_t length)
    {
        static const uint8_t zeros[64 * 1024] = {};
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = data ? length - done : std::min<uint32_t>(length - done, sizeof(zeros));
            const uint8_t* from = data ? data + done : zeros;
            if (!write_at(file_, at + done, from, n)) {
                const DWORD error = GetLastError();
                uint32_t step = 0;
                while (step < n) {
                    const uint32_t m = std::min<uint32_t>(n - step, 4096);
                    if (!write_at(file_, at + done + step, from + step, m))
                        break;
                    wrote(at + done + step, m);
                    step += m;
                }
                failed_at_ = std::min(failed_at_, at + done + step);
                if (error_ == 0)
                    error_ = error;
                SetLastError(error);
                return false;
            }
            wrote(at + done, n);
            done += n;
        }
        return true;
    }
    void wrote(uint64_t at, uint64_t length)
    {
        written_.add(at, at + length);
        end_ = std::max(end_, at + length);
    }
    void progress(uint64_t bytes)
    {
        counted_ += bytes;
        if (size_ != 0)
            g_recover_progress.store(percent_done(size_, size_ - std::min(counted_, size_)));
    }

    HANDLE file_;
    uint64_t size_;
    uint32_t block_;
    const std::vector<file_run>& runs_;
    std::map<uint64_t, block> blocks_;
    std::vector<uint64_t> buffered_;   // the blocks with memory
    std::vector<uint8_t*> free_;
    size_t most_buffers_ = 0;   // taken from the memory once more than two are needed
    bool failed_ = false;
    DWORD error_ = 0;
    uint64_t failed_at_ = ~0ull;
    byte_ranges written_;
    uint64_t end_ = 0;
    uint64_t counted_ = 0;
};

// Writes the groups read on a thread of its own, while the recovery reads
// the next group into the other buffer. Wine completes an overlapped read of
// an image file inside ReadFile, and a recovery would otherwise cost the sum
// of its reads and its writes. Groups are written in the order they are
// handed over, at most one per buffer; the recovery takes a group or a
// buffer back only once it is written. A group handed over when no thread
// runs (the file's only group, or no thread could be started) is written at
// once on the caller's thread.
class group_writer {
public:
    explicit group_writer(target_writer& out) : out_(out) {}
    ~group_writer() { finish(); }
    group_writer(const group_writer&) = delete;
    group_writer& operator=(const group_writer&) = delete;

    // The group's pieces lie in `buffer` where it says. more: another
    // group follows. False when a write failed (the target writer keeps
    // its error).
    bool hand(const read_group* group, const uint8_t* buffer, bool more)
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
            if (failed_ || !write(job{group, buffer})) {
                failed_ = true;
                return false;
            }
            return true;
        }
        AcquireSRWLockExclusive(&lock_);
        while (count_ == 2 && !failed_)
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool ok = !failed_;
        if (ok) {
            jobs_[(head_ + count_) % 2] = {group, buffer};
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
    // Writes every group handed over (after a failed write the target
    // writer holds them) and ends the thread: the target writer is the
    // caller's again.
    bool finish()
    {
        if (thread_.joinable()) {
            AcquireSRWLockExclusive(&lock_);
            stopping_ = true;
            WakeAllConditionVariable(&wake_);
            ReleaseSRWLockExclusive(&lock_);
            thread_.join();
        }
        return !failed_;
    }

private:
    struct job {
        const read_group* group = nullptr;
        const uint8_t* buffer = nullptr;
    };
    template <typename F>
    bool wait_while(F busy)
    {
        if (!thread_.joinable())
            return !failed_;
        AcquireSRWLockExclusive(&lock_);
        while (!failed_ && busy())
            SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
        const bool ok = !failed_;
        ReleaseSRWLockExclusive(&lock_);
        return ok;
    }
    bool write(const job& j)
    {
        try {
            for (const file_piece& piece : j.group->pieces) {
                const uint8_t* data = piece.zeros ? nullptr : piece.own ? piece.own : j.buffer + piece.at;
                if (!out_.put(piece.file, data, piece.use))
                    return false;
            }
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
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
            const bool skip = failed_;
            ReleaseSRWLockExclusive(&lock_);
            // After a failed write the target writer only holds what it is
            // handed, for its flush in file order.
            const bool ok = write(j) || skip;
            AcquireSRWLockExclusive(&lock_);
            if (!ok)
                failed_ = true;
            head_ = (head_ + 1) % 2;
            --count_;
            WakeAllConditionVariable(&wake_);
        }
        ReleaseSRWLockExclusive(&lock_);
    }

    target_writer& out_;
    std::thread thread_;
    bool tried_ = false;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    job jobs_[2];
    size_t head_ = 0, count_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
};

// The host hears of each target the moment it is made, from this handle:
// what it later renames or deletes under that name is then the file made
// here, not one put there once the copy let go of it.
void tell_host_target_made(HANDLE target, const std::wstring& path)
{
    using hook = void(WINAPI*)(HANDLE, const wchar_t*);
    static const hook call = reinterpret_cast<hook>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), DELVER_TARGET_MADE_HOOK)));
    if (call)
        call(target, path.c_str());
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
    bool start_group(int i, read_group& group);
    bool start_read(int i, read_group& group, read_span& read);
    bool finish_group(int i, read_group& group);
    bool complete_merged(int i, const read_span& read);
    bool start_piece(int i, uint8_t* buffer, file_piece& piece, bool* started);
    void complete_piece(int i, uint8_t* buffer, const file_piece& piece);
    void reread(uint8_t* buffer, const file_piece& piece);
    uint32_t end_early(const std::vector<file_run>& runs, group_writer& writer, target_writer& out);
    void mark(uint64_t file, uint32_t value, bool store) { marks_.push_back({file, value, store}); }
    void apply_marks(uint64_t below);
    uint32_t write_inline();

    const recovery_request& request_;
    file_table_record record_;
    std::wstring device_path_;
    uint32_t sector_size_ = 512;
    HANDLE target_ = INVALID_HANDLE_VALUE;
    overlapped_pair io_;
    read_buffers buffers_;
    bool test_ = false;
    // The file offset of the piece whose read did not start for a lost
    // device, and that start's error (0 while the device is not lost).
    uint64_t lost_at_ = 0;
    DWORD lost_error_ = 0;
    // What the read-problem word is to take, by the file offset of the piece
    // it is about. The pieces are read in device order, but the word takes
    // them in file order, as the target does: it ends as it would with the
    // pieces read one by one in file order, and a copy that fails keeps the
    // marks of the bytes it keeps.
    struct word_mark {
        uint64_t file;
        uint32_t value;
        bool store;   // the error of a read that did not start replaces the word
    };
    std::vector<word_mark> marks_;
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
    tell_host_target_made(target_, request_.target);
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
    if (!write_at(target_, 0, bytes.data(), static_cast<uint32_t>(record_.size))) {
        engine_log(L"recover file id:%I64u write file error:%u", request_.id, GetLastError());
        return RECOVER_INLINE_WRITE_FAILED;
    }
    engine_log(L"recover file id:%I64u success full path: %s", request_.id, request_.target.c_str());
    return RECOVER_DONE;
}

// Starts the read of one piece on its own, as a single extent is read: a
// start that fails writes the piece as zeros and leaves its error in the
// word; true when the device is lost, which ends the copy.
bool recovery::start_piece(int i, uint8_t* buffer, file_piece& piece, bool* started)
{
    const DWORD error = io_.start(i, buffer, piece.device, piece.read);
    *started = error == 0;
    if (error == 0)
        return false;
    engine_log(L"asyn read file error,code:%u", error);
    mark(piece.file, error, true);
    piece.zeros = true;
    if (!is_device_loss_error(error) || test_)
        return false;
    lost_at_ = piece.file;
    lost_error_ = error;
    return true;
}

void recovery::complete_piece(int i, uint8_t* buffer, const file_piece& piece)
{
    DWORD transferred = 0, error = 0;
    const bool ok = io_.complete(i, &transferred, &error);
    if (ok && transferred == piece.read)
        return;
    if (!ok)
        engine_log(L"GetOverlappedResult error,code:%u", error);
    else
        engine_log(L"GetOverlappedResult need read bytes:%u, actual read bytes:%u", piece.read, transferred);
    reread(buffer, piece);
}

// Re-reads a piece whose overlapped read failed sector by sector. The bytes
// are cleared first: when the device cannot be reopened they must not carry
// an older piece's bytes into the target. The read-problem word is marked
// either way, a piece that could not be read again at all as one of no bytes.
void recovery::reread(uint8_t* buffer, const file_piece& piece)
{
    memset(buffer, 0, piece.read);
    uint32_t got = 0;
    HANDLE sync = open_device(device_path_, false);
    if (sync != INVALID_HANDLE_VALUE) {
        got = read_sectors(sync, buffer, piece.read, piece.device, sector_size_);
        close_device(sync);
    }
    mark(piece.file, 3u << (got % 32), false);
}

// Starts the group's first read, each read touching the part of the buffer
// it is about to fill.
bool recovery::start_group(int i, read_group& group)
{
    buffers_.touch(i, group.used);
    if (!start_read(i, group, group.reads[0]))
        return false;
    group.pieces.clear();
    return true;
}

// A read of one piece is that piece's read. A read of several leaves the
// word alone, for its pieces are read again one by one when it fails.
bool recovery::start_read(int i, read_group& group, read_span& read)
{
    uint8_t* buffer = buffers_.data[i] + read.at;
    if (read.count == 1)
        return start_piece(i, buffer, group.pieces[read.first], &read.started);
    const uint32_t length = round_up_to_sector(read.hi - read.lo, sector_size_);
    if (DWORD e = io_.start(i, buffer, read.lo, length)) {
        engine_log(L"read of %I64u bytes at %I64u for %u pieces did not start, code:%u", uint64_t(length), read.lo,
                   static_cast<uint32_t>(read.count), e);
        return false;
    }
    read.started = true;
    return false;
}

bool recovery::complete_merged(int i, const read_span& read)
{
    DWORD transferred = 0, error = 0;
    const uint32_t asked = round_up_to_sector(read.hi - read.lo, sector_size_);
    const bool ok = io_.complete(i, &transferred, &error);
    if (ok && transferred == asked)
        return true;
    engine_log(L"read of %u bytes at %I64u ended with code:%u, %u bytes read: its pieces are read one by one", asked,
               read.lo, ok ? 0u : error, transferred);
    return false;
}

// Waits for each read of the group (starting the ones after the first);
// when a read of several pieces did not start or came back failed or short,
// its pieces are read again one by one exactly as a single extent is read,
// so an unreadable sector between them costs nothing and one inside a piece
// does what it always did. Pieces over the same device bytes (a damaged run
// list) share them in the buffer; read one by one, a piece over bytes of
// one before it is read apart, so each piece's bytes are those of its own
// read whether or not the other's failed. True when the device is lost:
// the group keeps the pieces read before it.
bool recovery::finish_group(int i, read_group& group)
{
    uint8_t* buffer = buffers_.data[i];
    for (size_t k = 0; k < group.reads.size(); ++k) {
        read_span& read = group.reads[k];
        if (k != 0 && start_read(i, group, read)) {
            group.pieces.resize(read.first);
            return true;
        }
        if (read.count == 1) {
            if (read.started)
                complete_piece(i, buffer + read.at, group.pieces[read.first]);
            continue;
        }
        if (read.started && complete_merged(i, read))
            continue;
        uint32_t reached = read.at;   // the end of the bytes of the pieces before
        for (size_t j = read.first; j < read.first + read.count; ++j) {
            file_piece& piece = group.pieces[j];
            uint8_t* into = buffer + piece.at;
            if (piece.at < reached) {
                if (uint8_t* apart = group.own.emplace_back(new (std::nothrow) uint8_t[piece.read]).get())
                    piece.own = into = apart;
                else
                    engine_log(L"no memory to read a piece over another's bytes apart");
            }
            reached = std::max(reached, piece.at + piece.read);
            bool started = false;
            if (start_piece(i, into, piece, &started)) {
                group.pieces.resize(j);
                return true;
            }
            if (started)
                complete_piece(i, into, piece);
        }
    }
    return false;
}

void recovery::apply_marks(uint64_t below)
{
    std::stable_sort(marks_.begin(), marks_.end(),
                     [](const word_mark& a, const word_mark& b) { return a.file < b.file; });
    for (const word_mark& m : marks_) {
        if (m.file >= below)
            break;
        if (m.store)
            g_read_problem.store(m.value);
        else
            g_read_problem.fetch_or(m.value);
    }
}

// A copy that stops early (a lost device, a failed write) keeps what a copy
// in file order keeps: the file's bytes up to the first piece whose read
// did not start for a lost device, or the first byte a write failed at,
// whichever comes first in the file. What is held is written in file order,
// the pieces below that point neither written nor held (not read yet, or
// handed over after a failed write) are read and written one by one in file
// order, and the target is cut (or filled with zeros over holes) to the
// bytes written from its start. The result is that of the first failure in
// the file: 107 for a device lost at the file's first piece, 109 at a later
// one, 108 for a write. The word takes the marks of the bytes kept, and the
// error of a lost device last.
uint32_t recovery::end_early(const std::vector<file_run>& runs, group_writer& writer, target_writer& out)
{
    writer.finish();
    auto bound = [&] { return std::min(lost_error_ ? lost_at_ : ~0ull, out.failed_at()); };
    std::vector<file_piece> missing;
    for (device_plan all(runs, buffers_.size, sector_size_); all.valid(); all.next()) {
        const file_piece piece = all.current();
        if (piece.file < bound() && !out.covered(piece.file, piece.use))
            missing.push_back(piece);
    }
    std::sort(missing.begin(), missing.end(),
              [](const file_piece& a, const file_piece& b) { return a.file < b.file; });
    uint8_t* buffer = buffers_.data[0];
    for (file_piece& piece : missing) {
        if (piece.file >= bound() || !out.flush(piece.file))
            break;
        buffers_.touch(0, piece.read);
        bool started = false;
        if (start_piece(0, buffer, piece, &started))
            break;
        if (started)
            complete_piece(0, buffer, piece);
        if (!out.write_now(piece.file, piece.zeros ? nullptr : buffer, piece.use))
            break;
    }
    out.flush(bound());
    const uint64_t kept = out.kept();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(kept);
    if (!SetFilePointerEx(target_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(target_))
        engine_log(L"recover file id:%I64u target not cut to %I64u bytes, error:%u", request_.id, kept, GetLastError());
    apply_marks(kept);
    if (!lost_error_ || out.failed_at() < lost_at_)
        return write_failed(out.error());
    g_read_problem.store(lost_error_);
    return lost_at_ == 0 ? RECOVER_FIRST_READ_LOST : RECOVER_LATER_READ_LOST;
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
    // One read at a time: each is waited for before the next starts.
    io_.set_one_read_at_a_time(true);
    test_ = request_.test_device != nullptr;
    // Each read touches the part of its buffer it is about to fill: a small
    // file's recovery does not pay for writing every page of 8 MiB first.
    if (!(test_ ? buffers_.allocate_fixed(sector_size_) : buffers_.allocate(sector_size_, 2, false)))
        return RECOVER_NO_READ_BUFFERS;
    const uint64_t size = record_.size;
    const std::vector<file_extent>& extents = record_.extents;
    const std::vector<file_run> runs = runs_on_device(extents, size);
    // Blocks of a quarter of a buffer (1 MiB), written as soon as they are
    // whole: a block being filled stays in the processor's cache while the
    // next buffer is read, where a buffer's size would not. A piece of a
    // block or more is written as it comes.
    target_writer out(target_, size, std::max(buffers_.size / 4, sector_size_), runs);
    // Holes and lost bytes have nothing to read: the target's zeros past and
    // between the bytes written are theirs.
    uint64_t covered = 0;
    for (size_t k = 0; k < extents.size() && covered < size; ++k) {
        const uint64_t use = std::min(extents[k].length, size - covered);
        if (!extent_on_device(extents[k])) {
            out.count(covered, use);
            if (extents[k].offset == EXTENT_MISSING && use != 0)
                mark(covered, 3u, false);
        }
        covered += use;
    }
    device_plan plan(runs, buffers_.size, sector_size_);
    read_group groups[2];   // outlive the writer, which may be writing one
    group_writer writer(out);
    int slot = 0;
    plan_group(plan, buffers_.size, sector_size_, &groups[0]);
    if (!groups[0].empty() && start_group(0, groups[0]))
        return end_early(runs, writer, out);
    // A group is read while the one before it is written: once read it is
    // handed to the writer, the buffer of the one before is taken back and
    // the next group's read starts into it.
    while (!groups[slot].empty()) {
        read_group& now = groups[slot];
        read_group& next = groups[slot ^ 1];
        if (finish_group(slot, now)) {
            if (!now.empty())
                writer.hand(&now, buffers_.data[slot], false);   // the pieces read before the loss
            return end_early(runs, writer, out);
        }
        if (!writer.hand(&now, buffers_.data[slot], plan.valid()) ||
            !writer.release(&next, buffers_.data[slot ^ 1]))
            return end_early(runs, writer, out);
        plan_group(plan, buffers_.size, sector_size_, &next);
        if (!next.empty() && start_group(slot ^ 1, next))
            return end_early(runs, writer, out);
        slot ^= 1;
    }
    if (!writer.finish() || !out.flush())
        return end_early(runs, writer, out);
    // Extents that hold fewer bytes than the size (a chain that ended early,
    // a damaged run list) leave the file's tail unknown: zeros, as holes and
    // unreadable sectors are, so the target has the file's size; the word
    // gets 3, the mark of a re-read that returned nothing. A size from the
    // disk may be anything: never more zeros than the partition holds bytes,
    // and none where no partition record tells its size (the test entry's
    // own device).
    uint64_t length = covered;
    if (covered < size) {
        engine_log(L"recover file id:%I64u extents end %I64u bytes short of the size", request_.id, size - covered);
        mark(covered, 3u, false);
        uint64_t start = 0, end = 0;
        const uint64_t most =
            partion_byte_range(record_.partition_index, &start, &end) && start < end ? end - start : 0;
        if (size - covered > most)
            engine_log(L"recover file id:%I64u missing tail cut to %I64u bytes", request_.id, most);
        length += std::min(size - covered, most);
    }
    apply_marks(~0ull);
    if (out.end() < length && !set_target_length(target_, length))
        return write_failed();
    engine_log(L"recover file id:%I64u success full path: %s", request_.id, request_.target.c_str());
    return RECOVER_DONE;
}

uint32_t recovery::write_failed(DWORD error)
{
    engine_log(L"recover file id:%I64u write file error:%u", request_.id, error);
    return RECOVER_WRITE_FAILED;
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
void set_recovery_store_limit(uint64_t bytes) { g_store_limit.store(bytes); }
uint64_t target_write_count() { return g_target_writes.load(); }
void set_target_write_call(target_write_call call) { g_target_write_call.store(call); }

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
