#pragma once
// Geometry of FAT12/16/32 and exFAT volumes, their allocation tables, cluster
// chains and the reading of folder clusters. Shared by the FAT and exFAT
// metadata passes and their deep detectors.
#include <windows.h>
#include <cstdint>
#include <memory>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "volume/partion_record.h"

struct fat_volume_context {
    partion_record partition;
    uint16_t sectors_per_cluster = 0;
    uint64_t fat_start_sector = 0;    // absolute
    uint16_t fat_count = 0;
    uint32_t sectors_per_fat = 0;
    uint32_t fat_bits = 0;            // 12, 16 or 32
    uint64_t data_start_sector = 0;   // absolute sector of cluster 2
    uint32_t root_cluster = 0;        // FAT32 only
    uint64_t root_dir_sector = 0;     // FAT12/16 fixed root folder, absolute
    uint16_t root_entry_count = 0;
};

struct exfat_volume_context {
    partion_record partition;
    uint32_t sectors_per_cluster = 0;
    uint64_t fat_start_sector = 0;
    uint16_t fat_count = 0;
    uint32_t sectors_per_fat = 0;
    uint64_t data_start_sector = 0;
    uint32_t root_cluster = 0;
};

struct fat_table_data {
    std::unique_ptr<uint8_t[]> bytes;   // null: the copy could not be read
    uint32_t len = 0;
};

struct cluster_run {
    uint32_t first;
    uint32_t count;
};

using used_clusters = std::set<uint32_t>;

// Largest folder the passes read: FAT folders hold at most 65536 entries;
// exFAT folders at most 256 MiB.
constexpr uint64_t FAT_FOLDER_CAP = 2ull << 20;
constexpr uint64_t EXFAT_FOLDER_CAP = 256ull << 20;
// Deepest folder nesting the descents follow; deeper trees only come from damage.
constexpr uint32_t FAT_MAX_DEPTH = 128;

// 12, 16 or 32 from the file-system label, the rule the partition list uses too.
uint32_t fat_bits_from_boot_sector(const uint8_t* boot);
// False when the boot sector cannot describe a volume inside the partition.
bool build_fat_volume_context(const partion_record& partition, const uint8_t* boot, fat_volume_context* ctx);
bool build_exfat_volume_context(const partion_record& partition, const uint8_t* boot, exfat_volume_context* ctx);

template <class Ctx> uint32_t cluster_size(const Ctx& c)
{
    return c.partition.sector_size * static_cast<uint32_t>(c.sectors_per_cluster);
}
// Valid cluster numbers are 2 <= c < limit. A data area of 2^32 sectors or
// more (2 TiB of 512-byte sectors) is counted whole; cluster numbers are 32
// bits, so the limit stops there.
template <class Ctx> uint32_t cluster_limit(const Ctx& c)
{
    if (c.sectors_per_cluster == 0 || c.data_start_sector > c.partition.last_sector)
        return 2;
    const uint64_t span = c.partition.last_sector - c.data_start_sector + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(span / c.sectors_per_cluster + 2, UINT32_MAX));
}
template <class Ctx> uint64_t cluster_offset(const Ctx& c, uint32_t cluster)
{
    return c.data_start_sector * c.partition.sector_size + uint64_t(cluster - 2) * cluster_size(c);
}

// Every buffer sized from disk data goes through here, so tests can make
// allocations above a limit fail.
std::unique_ptr<uint8_t[]> fat_allocate(uint64_t size);
void set_fat_allocation_limit(uint64_t limit);   // 0 = no limit

uint32_t read_fat_data(HANDLE volume, const fat_volume_context* ctx, fat_table_data* out, uint32_t copy);
uint32_t read_exfat_data(HANDLE volume, const exfat_volume_context* ctx, fat_table_data* out, uint32_t copy);
uint32_t merge_fat_copies(uint8_t* main, uint32_t main_len, const uint8_t* backup, uint32_t backup_len,
                          uint32_t block);

// 0 next, 1 end of chain, 2 free, 3 bad, 4 reserved, -1 outside the table.
int32_t get_next_cluster_no(uint32_t cluster, const fat_volume_context* ctx, const fat_table_data* fat,
                            uint32_t* value);
// exFAT: false when the walk ends at this cluster; *next gets the following cluster.
bool exfat_next_cluster(uint32_t cluster, const fat_table_data* fat, uint32_t* next);

// Runs of a file of `size` bytes starting at `first`; at most one cluster more
// than the size needs, and no cluster twice: the walk ends where the chain
// comes back to a cluster it took (a loop in a damaged table).
std::vector<cluster_run> fat_file_runs(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                       uint64_t size);
std::vector<cluster_run> exfat_file_runs(const exfat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                         uint64_t size);
// A folder's chain; every cluster is entered into used. The walk stops at a
// cluster already used (a cycle or a cross-link) and after the volume's cluster count.
std::vector<cluster_run> fat_folder_chain(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first,
                                          used_clusters* used);
std::vector<cluster_run> exfat_folder_chain(const exfat_volume_context* ctx, const fat_table_data* fat,
                                            uint32_t first, used_clusters* used);

// The first of `count` clusters from `first` that the current table gives to
// a file (a chain, its end, a bad or reserved mark), or 0 when none is.
// Clusters below 2, past the volume or past the part of the table that was
// read tell nothing and count as free. Linear in the clusters looked at.
uint32_t fat_first_allocated(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t first, uint64_t count);
bool fat_cluster_allocated(const fat_volume_context* ctx, const fat_table_data* fat, uint32_t cluster);

// The first allocated cluster of many ranges that may overlap: entries are
// disk data, and thousands of them may claim one huge range. Free stretches
// already looked at are kept, so over all the questions each cluster is looked
// at once. allocated(c) is asked for 2 <= c < end only.
class cluster_range_memo {
public:
    template <class Allocated>
    uint32_t first_allocated(uint32_t first, uint64_t count, uint32_t end, Allocated allocated)
    {
        if (first < 2 || first >= end)
            return 0;
        const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(first + std::min<uint64_t>(count, end), end));
        uint32_t c = first;
        while (c < stop) {
            auto next = free_.upper_bound(c);
            if (next != free_.begin() && std::prev(next)->second > c) {
                c = std::prev(next)->second;   // known free up to there
                continue;
            }
            const uint32_t gap_end = next == free_.end() ? stop : std::min(stop, next->first);
            uint32_t x = c;
            while (x < gap_end && !allocated(x))
                ++x;
            add_free(c, x);
            if (x < gap_end)
                return x;
            c = x;
        }
        return 0;
    }

private:
    std::map<uint32_t, uint32_t> free_;   // start -> end, disjoint and not touching
    void add_free(uint32_t a, uint32_t b)
    {
        if (a >= b)
            return;
        auto it = free_.lower_bound(a);
        if (it != free_.begin() && std::prev(it)->second >= a) {
            --it;
            a = it->first;
        }
        while (it != free_.end() && it->first <= b) {
            b = std::max(b, it->second);
            it = free_.erase(it);
        }
        free_.emplace(a, b);
    }
};

// The exFAT allocation bitmap, bit c - 2 for cluster c; empty when the volume
// has none that can be read, and then every cluster counts as free.
struct exfat_allocation {
    std::vector<uint8_t> bits;
    bool allocated(uint32_t cluster) const
    {
        const uint64_t i = uint64_t(cluster) - 2;
        return cluster >= 2 && i / 8 < bits.size() && ((bits[i / 8] >> (i % 8)) & 1) != 0;
    }
    bool range_allocated(uint32_t first, uint64_t count, cluster_range_memo* memo) const;
};

enum class folder_read { ok, no_memory, device_lost };
// Reads the runs into one buffer of at most `cap` bytes.
folder_read read_folder_runs(HANDLE volume, const fat_volume_context& ctx, const std::vector<cluster_run>& runs,
                             fat_table_data* out);
folder_read read_folder_runs(HANDLE volume, const exfat_volume_context& ctx, const std::vector<cluster_run>& runs,
                             fat_table_data* out);
// Reads the bitmap that the root folder's bitmap entry points at; at most
// one bit per cluster of the volume, and never more than one folder's cap.
// False only when the device is gone.
bool read_exfat_allocation(HANDLE volume, const exfat_volume_context* ctx, const fat_table_data* fat,
                           const uint8_t* root, uint32_t root_len, exfat_allocation* out);
// Allocates `wanted` bytes, or the 64 MiB cap (whole units) when that fails;
// sets the read-problem bits 3 (nothing) and 6 (reduced).
bool allocate_with_cap(uint64_t wanted, uint32_t unit, fat_table_data* out);

// One read of `length` bytes at `offset`; on failure the range is re-read
// sector by sector (zeros for what stays unreadable) and the read-problem word
// gets the re-read bits. False only when the device is gone.
bool read_volume_range(HANDLE volume, uint8_t* buffer, uint32_t length, uint64_t offset, uint32_t sector_size);

// Waits while the scan is paused; true when it was asked to stop.
bool fat_scan_should_stop();
