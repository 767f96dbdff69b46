/*
 * Turns FAT12/16/32 and exFAT boot sectors into volume contexts, loads allocation-table copies
 * from the volume handle and walks cluster chains into runs of consecutive clusters. Buffer sizes
 * come from the cluster count, bounded by the partition, and every buffer comes from fat_allocate;
 * allocate_with_cap retries at a smaller size when that fails. A failed read is retried sector by
 * sector, and the outcome is recorded in the shared g_read_problem word. Per-format steppers feed
 * the same file and folder walkers. A context must be built before any other call, and a table
 * copy must be read before chains are walked over it.
 */
#include "fat/fat_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <new>

#include "found/scan_state.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

namespace {

// Little-endian decoding byte by byte, so the result does not depend on the host's byte order or
// on the alignment of the boot-sector and table bytes.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Atomic so set_fat_allocation_limit may run on another thread than the readers; 0 leaves
// fat_allocate unlimited.
std::atomic<uint64_t> g_allocation_limit{0};

// The 64 MiB fallback size that allocate_with_cap tries when the full allocation fails.
constexpr uint32_t ALLOCATION_CAP = 0x4000000;

void note_reread(uint32_t bytes)
{
    // Sets two adjacent bits chosen by the byte count modulo 32. For example, 512 or 0 bytes give
    // shift 0 and OR in 3, while 4100 bytes give shift 4 and OR in 0x30.
    uint32_t shift = bytes % 32;
    g_read_problem |= (1u << shift) | (2u << shift);
}

// A short read counts as a failure: the result is true only when all `length` bytes arrive.
bool read_whole(HANDLE volume, uint8_t* buffer, uint32_t length, uint64_t offset)
{
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return dio().SetFilePointerEx(volume, pos, nullptr, FILE_BEGIN) &&
           dio().ReadFile(volume, buffer, length, &got, nullptr) && got == length;
}

// A device-loss code from one sector is also what a plain bad sector gives on
// some drivers; the device only counts as gone when its first sector is gone too.
bool device_still_answers(HANDLE volume, uint32_t sector_size)
{
    // Only sector 0 is probed, since a volume whose first sector still reads is not treated as
    // gone.
    std::unique_ptr<uint8_t[]> probe(new (std::nothrow) uint8_t[sector_size]);
    return probe && read_whole(volume, probe.get(), sector_size, 0);
}

// Reads one copy of the table, sized to what cluster lookups can reach. For example, FAT16 with a
// cluster limit of 65000 needs (65000*16+7)/8 = 130000 bytes, rounded up to 130048 with 512-byte
// sectors. That is less than a 256-sector FAT of 131072 bytes, so 130048 is read. The result is
// the byte count read, which the caller compares with out->len to detect a partial copy.
template <class Ctx>
uint32_t read_table_copy(HANDLE volume, const Ctx* ctx, fat_table_data* out, uint32_t copy, uint32_t entry_bits)
{
    out->bytes.reset();
    out->len = 0;
    const uint32_t ss = ctx->partition.sector_size;
    const uint64_t full = uint64_t(ctx->sectors_per_fat) * ss;
    // Entries past the cluster count are never looked up, and no table is
    // larger than its partition: a garbage boot sector must not size the buffer.
    uint64_t need = (uint64_t(cluster_limit(*ctx)) * entry_bits + 7) / 8;
    need = (need + ss - 1) / ss * ss;
    uint64_t wanted = full;
    if (wanted > need)
        wanted = need;
    // Bounds the read by the partition's size in bytes, so a boot sector claiming a huge FAT
    // cannot size the buffer past the partition.
    const uint64_t part_bytes = (ctx->partition.last_sector - ctx->partition.first_sector + 1) * ss;
    if (wanted > part_bytes)
        wanted = part_bytes;
    // Keeps the length in a uint32_t and in whole sectors, with one sector of headroom below 4
    // GiB.
    if (wanted > 0xFFFFFFFFull - ss)
        wanted = (0xFFFFFFFFull - ss) / ss * ss;
    if (wanted == 0 || !allocate_with_cap(wanted, ss, out))
        return 0;
    // Copy n starts n full FAT lengths after the first, even when only a shorter prefix of each
    // copy is read.
    const uint64_t offset = ctx->fat_start_sector * ss + uint64_t(copy) * full;
    if (read_whole(volume, out->bytes.get(), out->len, offset))
        return out->len;
    engine_log(L"read_fat_data  read data error,code:%u", GetLastError());
    // The fallback returns how many bytes it managed, and unreadable sectors stay zero-filled;
    // merge_fat_copies later looks for those zero blocks.
    uint32_t n = read_sectors(volume, out->bytes.get(), out->len, offset, ss);
    note_reread(n);
    return n;
}

}  // namespace

// Fails (returns null) rather than throwing, both above the test limit and when the size cannot be
// represented in size_t on a 32-bit build.
std::unique_ptr<uint8_t[]> fat_allocate(uint64_t size)
{
    uint64_t limit = g_allocation_limit.load();
    if ((limit != 0 && size > limit) || size > SIZE_MAX)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
}

void set_fat_allocation_limit(uint64_t limit) { g_allocation_limit = limit; }

// On success out->len always equals the buffer size; on failure out->bytes is null and len is 0.
bool allocate_with_cap(uint64_t wanted, uint32_t unit, fat_table_data* out)
{
    out->bytes = fat_allocate(wanted);
    out->len = static_cast<uint32_t>(wanted);
    if (out->bytes)
        return true;
    engine_log(L"read_fat_data new failure,size:%u", static_cast<uint32_t>(wanted));
    // The fallback is whole units: with 4096-byte clusters 0x4000000 is already a multiple, so the
    // full 64 MiB is tried. The fallback is tried only when it is smaller than what was wanted.
    const uint32_t cap = ALLOCATION_CAP - ALLOCATION_CAP % unit;
    if (wanted > cap && cap > 0) {
        out->bytes = fat_allocate(cap);
        out->len = cap;
        if (out->bytes) {
            g_read_problem |= 6u;
            return true;
        }
    }
    out->len = 0;
    g_read_problem |= 3u;
    return false;
}

uint32_t fat_bits_from_boot_sector(const uint8_t* boot)
{
    // A FAT32 boot sector keeps both 16-bit fields at 0x11 and 0x16 at zero. Any label not
    // starting "FAT1" is also taken as 32; "FAT16" then gives 16 and "FAT12" gives 12.
    if ((le16(boot + 0x11) == 0 && le16(boot + 0x16) == 0) || memcmp(boot + 0x36, "FAT1", 4) != 0)
        return 32;
    if (boot[0x3A] == '6')
        return 16;
    if (boot[0x3A] == '2')
        return 12;
    return 32;
}

bool build_fat_volume_context(const partion_record& partition, const uint8_t* boot, fat_volume_context* ctx)
{
    *ctx = fat_volume_context{};
    ctx->partition = partition;
    const uint32_t ss = partition.sector_size;
    // Zero sector size or zero sectors per cluster would make cluster_size 0 and divide by zero
    // later, so such a boot sector is refused.
    ctx->sectors_per_cluster = boot[0x0D];
    if (ss == 0 || ctx->sectors_per_cluster == 0)
        return false;
    ctx->fat_start_sector = partition.first_sector + le16(boot + 0x0E);
    ctx->fat_count = boot[0x10];
    ctx->root_entry_count = le16(boot + 0x11);
    ctx->fat_bits = fat_bits_from_boot_sector(boot);
    if (ctx->fat_bits < 32) {
        ctx->sectors_per_fat = le16(boot + 0x16);
        ctx->root_dir_sector = ctx->fat_start_sector + uint64_t(ctx->fat_count) * ctx->sectors_per_fat;
        // The fixed root folder sits between the FAT copies and the data area. For example, 512
        // entries of 32 bytes on 512-byte sectors take 32 sectors, rounded down.
        ctx->data_start_sector = ctx->root_dir_sector + (uint64_t(ctx->root_entry_count) * 32) / ss;
    } else {
        ctx->sectors_per_fat = le32(boot + 0x24);
        ctx->data_start_sector = ctx->fat_start_sector + uint64_t(ctx->fat_count) * ctx->sectors_per_fat;
        ctx->root_cluster = le32(boot + 0x2C);
        // Zeroed so FAT32 never looks like it has a fixed root folder.
        ctx->root_entry_count = 0;
    }
    return true;
}

bool build_exfat_volume_context(const partion_record& partition, const uint8_t* boot, exfat_volume_context* ctx)
{
    *ctx = exfat_volume_context{};
    ctx->partition = partition;
    const uint32_t ss = partition.sector_size;
    const uint32_t shift = boot[0x6D];
    // exFAT clusters are at most 32 MiB; a larger shift is damage and would
    // overflow the cluster size.
    if (ss == 0 || shift > 25 || (uint64_t(ss) << shift) > (32u << 20))
        return false;
    // For example, 512-byte sectors with shift 8 give 256 sectors, a 128 KiB cluster. Shift 16
    // gives exactly 32 MiB and passes, while shift 17 is refused.
    ctx->sectors_per_cluster = 1u << shift;
    // exFAT offsets are relative to the partition, so the partition's first sector is added to
    // make them absolute like the FAT fields.
    ctx->fat_start_sector = partition.first_sector + le32(boot + 0x50);
    ctx->fat_count = boot[0x6E];
    ctx->sectors_per_fat = le32(boot + 0x54);
    ctx->data_start_sector = partition.first_sector + le32(boot + 0x58);
    ctx->root_cluster = le32(boot + 0x60);
    return true;
}

uint32_t read_fat_data(HANDLE volume, const fat_volume_context* ctx, fat_table_data* out, uint32_t copy)
{
    return read_table_copy(volume, ctx, out, copy, ctx->fat_bits);
}

uint32_t read_exfat_data(HANDLE volume, const exfat_volume_context* ctx, fat_table_data* out, uint32_t copy)
{
    return read_table_copy(volume, ctx, out, copy, 32);
}

// Fills copy 0's all-zero blocks from copy 1 and returns the bytes copied. Zero blocks are what
// the sector-by-sector fallback leaves for unreadable sectors. A block that is all zero in copy 0
// is replaced whenever copy 1's block is not all zero, whatever the reason for the zeros.
uint32_t merge_fat_copies(uint8_t* main, uint32_t main_len, const uint8_t* backup, uint32_t backup_len,
                          uint32_t block)
{
    if (block == 0)
        return 0;
    auto all_zero = [block](const uint8_t* p) {
        for (uint32_t i = 0; i < block; ++i)
            if (p[i])
                return false;
        return true;
    };
    uint32_t copied = 0;
    // Only whole blocks present in both copies are compared; a trailing partial block is left as
    // read.
    const uint32_t blocks = std::min(main_len / block, backup_len / block);
    for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t* m = main + uint64_t(i) * block;
        const uint8_t* b = backup + uint64_t(i) * block;
        if (all_zero(m) && !all_zero(b)) {
            memcpy(m, b, block);
            copied += block;
        }
    }
    return copied;
}

int32_t get_next_cluster_no(uint32_t cluster, const fat_volume_context* ctx, const fat_table_data* fat,
                            uint32_t* value)
{
    // Byte offset of the entry. For FAT12, cluster 2 gives 24 bits, byte 3, on an even nibble
    // boundary (low 12 bits). Cluster 3 gives 36 bits, byte 4, starting mid-byte (the word shifted
    // right by 4).
    const uint64_t o = (uint64_t(ctx->fat_bits) * cluster) >> 3;
    const uint8_t* t = fat->bytes.get();
    if (!t)
        return -1;
    switch (ctx->fat_bits) {
    case 16: {
        if (o + 2 > fat->len)
            return -1;
        uint32_t v = le16(t + o);
        *value = v;
        if (v == 0) return 2;
        if (v == 1) return 4;
        if (v <= 0xFFEF) return 0;
        if (v <= 0xFFF6) return 4;
        if (v == 0xFFF7) return 3;
        return 1;
    }
    case 12: {
        if (o + 2 > fat->len)
            return -1;
        uint32_t w = le16(t + o);
        uint32_t v = ((12ull * cluster) % 8) ? (w >> 4) : (w & 0xFFF);
        *value = v;
        if (v == 0) return 2;
        if (v == 1) return 4;
        if (v <= 0xFEF) return 0;
        if (v <= 0xFF6) return 4;
        if (v == 0xFF7) return 3;
        return 1;
    }
    case 32: {
        if (o + 4 > fat->len)
            return -1;
        // The top four bits are not masked here, so a FAT32 entry with any of them set falls
        // through to 4.
        uint32_t v = le32(t + o);
        *value = v;
        if (v == 0) return 2;
        if (v >= 2 && v <= 0x0FFFFFEF) return 0;
        if (v >= 0x0FFFFFF0 && v <= 0x0FFFFFF6) return 4;
        if (v == 0x0FFFFFF7) return 3;
        if (v >= 0x0FFFFFF8 && v <= 0x0FFFFFFF) return 1;
        return 4;
    }
    default:
        return -1;
    }
}

bool exfat_next_cluster(uint32_t cluster, const fat_table_data* fat, uint32_t* next)
{
    const uint64_t o = uint64_t(cluster) * 4;
    if (!fat->bytes || o + 4 > fat->len)
        return false;
    uint32_t v = le32(fat->bytes.get() + o);
    // Unsigned wrap: 0 and 1 become 0xFFFFFFFE and 0xFFFFFFFF, and 0xFFFFFFF7 becomes 0xFFFFFFF5,
    // all rejected. 0xFFFFFFF6 becomes exactly 0xFFFFFFF4 and is kept, so only 2..0xFFFFFFF6
    // continue.
    if (v - 2 > 0xFFFFFFF4u)   // 0, 1 and the end / bad markers
        return false;
    *next = v;
    return true;
}

namespace {

// One step of a chain: true and the next cluster while the chain goes on.
struct fat_stepper {
    const fat_volume_context* ctx;
    const fat_table_data* fat;
    bool operator()(uint32_t c, uint32_t* next) const
    {
        uint32_t v = 0;
        // Only code 0 continues a chain; end, free, bad, reserved and an entry outside the read
        // table all stop it.
        if (get_next_cluster_no(c, ctx, fat, &v) != 0)
            return false;
        *next = v;
        return true;
    }
};
struct exfat_stepper {
    const fat_table_data* fat;
    bool operator()(uint32_t c, uint32_t* next) const { return exfat_next_cluster(c, fat, next); }
};

// Chain 5, 6, 7, 10 leaves the finished run {5, 3} in runs and {10, 1} as the open run.
void extend_runs(std::vector<cluster_run>& runs, cluster_run& current, uint32_t prev, uint32_t v)
{
    if (v == prev + 1) {
        ++current.count;
    } else {
        runs.push_back(current);
        current = {v, 1};
    }
}

// The clusters of a chain's finished runs, by first cluster.
class taken_runs {
public:
    // The end is exclusive and kept in 64 bits so a run reaching cluster 0xFFFFFFFF does not wrap.
    // The runs are disjoint, since the walk never takes a cluster twice.
    void add(const cluster_run& r) { ends_[r.first] = uint64_t(r.first) + r.count; }
    bool holds(uint32_t c) const
    {
        // upper_bound finds the first run starting after c, so the run before it is the only one
        // that can contain c.
        auto after = ends_.upper_bound(c);
        return after != ends_.begin() && c < std::prev(after)->second;
    }

private:
    std::map<uint32_t, uint64_t> ends_;
};

// The subtraction is done only once c >= r.first, so it cannot wrap.
bool run_holds(const cluster_run& r, uint32_t c) { return c >= r.first && c - r.first < r.count; }

template <class Step>
std::vector<cluster_run> file_runs(Step step, uint32_t limit, uint32_t cs, uint32_t first, uint64_t size)
{
    std::vector<cluster_run> runs;
    // An invalid first cluster yields no runs at all, which node_extents then treats as a single
    // extent from the first cluster.
    if (first < 2 || first >= limit)
        return runs;
    cluster_run current{first, 1};
    uint64_t k = 1;
    uint32_t prev = first, v = 0;
    // A chain that comes back to a cluster it already took loops in a damaged
    // table: the file's clusters end there, whatever its size says, so no
    // cluster is written twice and the walk never takes more than the volume.
    taken_runs taken;
    bool more = step(first, &v);
    // The open run is checked apart from taken, because it only enters taken once it is finished.
    while (more && v < limit && !run_holds(current, v) && !taken.holds(v)) {
        const size_t finished = runs.size();
        extend_runs(runs, current, prev, v);
        if (runs.size() != finished)
            taken.add(runs.back());
        prev = v;
        // k counts the clusters already behind the one just taken. For example, with size 10000
        // and 4096-byte clusters, the break comes when k = 3 after the fourth cluster is taken,
        // one more than 10000 bytes need. A size of 0 still takes a second cluster when the chain
        // goes on.
        if (size <= k * cs)
            break;
        more = step(v, &v);
        ++k;
    }
    runs.push_back(current);
    return runs;
}

template <class Step>
std::vector<cluster_run> folder_chain(Step step, uint32_t limit, uint32_t cs, uint64_t cap, uint32_t first,
                                      used_clusters* used)
{
    std::vector<cluster_run> runs;
    // The first cluster is claimed unconditionally; only the clusters after it are refused when
    // another folder already used them.
    used->insert(first);
    cluster_run current{first, 1};
    uint64_t k = 1;
    // For example, FAT's 2 MiB cap with 32 KiB clusters allows 64 clusters. A cluster larger than
    // the cap still allows 1.
    const uint64_t max_clusters = std::max<uint64_t>(1, cap / cs);
    uint32_t prev = first, v = 0;
    bool more = step(first, &v);
    // used is shared across folders, so a cross-link into another folder's chain stops this walk
    // too.
    while (more && v < limit && k < max_clusters && used->insert(v).second) {
        ++k;
        extend_runs(runs, current, prev, v);
        prev = v;
        more = step(v, &v);
    }
    runs.push_back(current);
    return runs;
}

template <class Ctx>
folder_read read_runs(HANDLE volume, const Ctx& ctx, const std::vector<cluster_run>& runs, uint64_t cap,
                      fat_table_data* out)
{
    const uint32_t cs = cluster_size(ctx);
    uint64_t wanted = 0;
    for (const auto& r : runs)
        wanted += uint64_t(r.count) * cs;
    // Rounded down to whole clusters so the cap fallback below cuts on a cluster edge.
    if (wanted > cap)
        wanted = cap / cs * cs;
    if (!allocate_with_cap(wanted, cs, out))
        return folder_read::no_memory;
    uint32_t done = 0;
    for (const auto& r : runs) {
        // allocate_with_cap may have given the 64 MiB fallback instead, so the runs are read only
        // until the buffer is full.
        if (done >= out->len)
            break;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(r.count) * cs, out->len - done));
        if (!read_volume_range(volume, out->bytes.get() + done, n, cluster_offset(ctx, r.first),
                               ctx.partition.sector_size)) {
            // The buffer is dropped on device loss so callers never use partly read folder data.
            out->bytes.reset();
            out->len = 0;
            return folder_read::device_lost;
        }
        done += n;
    }
    return folder_read::ok;
}

}  // namespace

std::vector<cluster_run> fat_file_runs(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                       uint64_t size)
{
    return file_runs(fat_stepper{ctx, fat}, cluster_limit(*ctx), cluster_size(*ctx), first, size);
}

std::vector<cluster_run> exfat_file_runs(const exfat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                         uint64_t size)
{
    return file_runs(exfat_stepper{fat}, cluster_limit(*ctx), cluster_size(*ctx), first, size);
}

std::vector<cluster_run> fat_folder_chain(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                          used_clusters* used)
{
    return folder_chain(fat_stepper{ctx, fat}, cluster_limit(*ctx), cluster_size(*ctx), FAT_FOLDER_CAP, first, used);
}

std::vector<cluster_run> exfat_folder_chain(const exfat_volume_context* ctx, const fat_table_data* fat,
                                            uint32_t first, used_clusters* used)
{
    return folder_chain(exfat_stepper{fat}, cluster_limit(*ctx), cluster_size(*ctx), EXFAT_FOLDER_CAP, first, used);
}

folder_read read_folder_runs(HANDLE volume, const fat_volume_context& ctx, const std::vector<cluster_run>& runs,
                             fat_table_data* out)
{
    return read_runs(volume, ctx, runs, FAT_FOLDER_CAP, out);
}

folder_read read_folder_runs(HANDLE volume, const exfat_volume_context& ctx, const std::vector<cluster_run>& runs,
                             fat_table_data* out)
{
    return read_runs(volume, ctx, runs, EXFAT_FOLDER_CAP, out);
}

bool fat_cluster_allocated(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t cluster)
{
    uint32_t v = 0;
    // A negative result means the entry lies past the part of the table that was read, and such a
    // cluster counts as free. Any other nonzero value (a chain, an end, a bad or reserved mark)
    // counts as allocated.
    if (cluster < 2 || cluster >= cluster_limit(*ctx) || get_next_cluster_no(cluster, ctx, fat, &v) < 0)
        return false;
    // FAT32 keeps its top four bits for itself: a free entry may have them set.
    return (ctx->fat_bits == 32 ? v & 0x0FFFFFFFu : v) != 0;
}

uint32_t fat_first_allocated(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first, uint64_t count)
{
    if (first < 2)
        return 0;
    const uint64_t limit = cluster_limit(*ctx);
    // The inner min keeps first + count from overflowing for huge counts. For example, first 100,
    // count 50 and limit 120 scan 100..119.
    const uint64_t end = std::min<uint64_t>(first + std::min<uint64_t>(count, limit), limit);
    for (uint64_t c = first; c < end; ++c)
        if (fat_cluster_allocated(ctx, fat, static_cast<uint32_t>(c)))
            return static_cast<uint32_t>(c);
    return 0;
}

bool exfat_allocation::range_allocated(uint32_t first, uint64_t count, cluster_range_memo* memo) const
{
    // One bit per cluster of a volume of at most 2^32 clusters.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(bits.size()) * 8 + 2, 0xFFFFFFFFu));
    // Clusters past the bitmap count as free anyway, so the memo stops there. For example, 1000
    // bitmap bytes give end 8002.
    return memo->first_allocated(first, count, end, [this](uint32_t c) { return allocated(c); }) != 0;
}

bool read_exfat_allocation(HANDLE volume, const exfat_volume_context* ctx, const fat_table_data* fat,
                           const uint8_t* root, uint32_t root_len, exfat_allocation* out)
{
    out->bits.clear();
    const uint8_t* entry = nullptr;
    // A zero type byte ends the scan, since entries after it are not looked at.
    for (uint32_t pos = 0; root && pos + 32 <= root_len && root[pos] != 0; pos += 32)
        if (root[pos] == 0x81 && (root[pos + 1] & 1) == 0) {   // the first bitmap, not a second FAT's
            entry = root + pos;
            break;
        }
    const uint32_t limit = cluster_limit(*ctx), cs = cluster_size(*ctx);
    if (!entry || cs == 0)
        return true;
    const uint32_t first = le32(entry + 20);
    const uint64_t stored = uint64_t(le32(entry + 24)) | (uint64_t(le32(entry + 28)) << 32);
    // One bit per cluster from 2 on. For example, a limit of 1002 gives 1000 clusters and 125
    // bytes, whatever larger length the entry stores.
    const uint64_t length = std::min<uint64_t>(stored, (uint64_t(limit) - 2 + 7) / 8);
    if (first < 2 || first >= limit || length == 0)
        return true;
    std::vector<cluster_run> runs = exfat_file_runs(ctx, fat, first, length);
    uint64_t chained = 0;
    for (const auto& r : runs)
        chained += uint64_t(r.count) * cs;
    // Formatters lay the bitmap out contiguously; a chain the table does not hold whole means that.
    if (chained < length)
        runs = {{first, static_cast<uint32_t>(std::min<uint64_t>((length + cs - 1) / cs, limit - first))}};
    // When the chain holds fewer bytes than the bitmap needs, the runs have been replaced by one
    // contiguous run of ceil(length/cs) clusters, cut at the volume's end.
    fat_table_data data;
    const folder_read got = read_folder_runs(volume, *ctx, runs, &data);
    if (got == folder_read::device_lost)
        return false;
    // A memory failure leaves bits empty and still returns true, so every cluster then counts as
    // free.
    if (got == folder_read::ok && data.bytes)
        out->bits.assign(data.bytes.get(), data.bytes.get() + std::min<uint64_t>(data.len, length));
    return true;
}

bool read_volume_range(HANDLE volume, uint8_t* buffer, uint32_t length, uint64_t offset, uint32_t sector_size)
{
    if (read_whole(volume, buffer, length, offset))
        return true;
    uint32_t n = read_sectors(volume, buffer, length, offset, sector_size);
    // Read straight after the fallback, before device_still_answers issues reads of its own that
    // could overwrite the error.
    DWORD error = GetLastError();
    note_reread(n);
    // Only a read where nothing came back, with a device-loss code, while sector 0 also fails,
    // counts as lost. Any other failure returns true with zero-filled bytes.
    if (n == 0 && is_device_loss_error(error) && !device_still_answers(volume, sector_size))
        return false;
    return true;
}

bool fat_scan_should_stop()
{
    // Stop is checked on every wake-up, so a stop during a pause ends the wait within one timeout
    // (200 ms on the event, 50 ms otherwise) and wins over the pause.
    while ((g_scan_flags & SCAN_FLAG_PAUSE) && !(g_scan_flags & SCAN_FLAG_STOP)) {
        if (g_pause_event)
            WaitForSingleObject(g_pause_event, 200);
        else
            Sleep(50);
    }
    return (g_scan_flags & SCAN_FLAG_STOP) != 0;
}
