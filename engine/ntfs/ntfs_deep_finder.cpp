/*
 * Looks for NTFS volumes in raw sectors offered in order. find_mft_records notes each NTFS boot
 * sector it passes and collects 1024-byte candidates that begin with FILE at a 512-byte block; a
 * candidate that parses as $MFT with contiguous runs yields the cluster size, MFT LCN and volume
 * start, and four more FILE records in a row confirm it, after which each call returns 1 until
 * reset_find. A non-FILE block at a record boundary drops a find not yet confirmed. may_skip and
 * skip_quiet let the caller pass over sectors ntfs_may_hold_blocks rules out while keeping the
 * stream position right.
 */
#include "ntfs/ntfs_deep_finder.h"

#include <cstring>
#include <vector>

#include "found/scan_state.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_scan.h"
#include "util/engine_util.h"

namespace {

constexpr uint32_t CANDIDATE_SIZE = 1024;
constexpr uint32_t BLOCK = 512;
// 2 MiB, the largest cluster size taken from a boot sector or a candidate.
constexpr uint32_t MAX_CLUSTER_SIZE = 2u << 20;
// A stream holds few file systems; a flood of boot-sector look-alikes must not grow without end.
constexpr size_t MAX_BOOT_SECTORS = 4096;

// A boot sector seen in the stream, kept so that a later $MFT copy at its mirror's place is not
// taken for a second volume.
struct seen_boot_sector {
    uint64_t position;      // stream offset
    uint32_t cluster_size;
    uint64_t mft_lcn;
    uint64_t mftmirr_lcn;
};

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t le64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }

// The values of an NTFS boot sector, or false when the block is none.
bool read_boot_sector(const uint8_t* p, seen_boot_sector& boot)
{
    if (memcmp(p + 3, "NTFS    ", 8) != 0 || p[510] != 0x55 || p[511] != 0xAA)
        return false;
    uint32_t bytes_per_sector = uint32_t(p[11] | p[12] << 8);
    // Bytes per sector times sectors per cluster: 512 × 8 gives 4096; a zero in either field fails
    // the power-of-two test.
    uint32_t cluster = bytes_per_sector * p[13];
    if (!is_power_of_two(cluster) || cluster > MAX_CLUSTER_SIZE)
        return false;
    boot.cluster_size = cluster;
    boot.mft_lcn = le64(p + 0x30);
    boot.mftmirr_lcn = le64(p + 0x38);
    return true;
}

}  // namespace

// position counts every byte offered or skipped; fill is how much of record holds the open
// candidate, 0 when none is open; candidate_offset is that candidate's stream offset.
struct ntfs_deep_finder::state {
    partion_record partition;
    bool found = false;
    uint32_t confirmations = 0;
    uint32_t cluster_size = 0;
    uint64_t start = 0;
    uint64_t mft_lcn = 0;
    uint64_t position = 0;
    uint8_t record[CANDIDATE_SIZE];
    uint32_t fill = 0;
    uint64_t candidate_offset = 0;
    std::vector<seen_boot_sector> boot_sectors;

    void examine_candidate();
    bool is_mirror_of_seen_volume(uint64_t lcn, uint32_t cluster) const;
};

ntfs_deep_finder::ntfs_deep_finder(const partion_record& record) : s_(std::make_unique<state>())
{
    s_->partition = record;
}

ntfs_deep_finder::~ntfs_deep_finder() = default;
uint64_t ntfs_deep_finder::start() const { return s_->start; }
uint32_t ntfs_deep_finder::cluster_size() const { return s_->cluster_size; }
uint64_t ntfs_deep_finder::mft_lcn() const { return s_->mft_lcn; }

void ntfs_deep_finder::reset_find()
{
    s_->found = false;
    s_->confirmations = 0;
    s_->cluster_size = 0;
    s_->start = 0;
    s_->mft_lcn = 0;
    s_->fill = 0;
    s_->candidate_offset = 0;
}

// Refused while a candidate is half filled, or once a find is confirmed, since skip_quiet would
// drop that find.
bool ntfs_deep_finder::may_skip() const { return s_->fill == 0 && !(s_->found && s_->confirmations > 4); }

// A block that is no FILE record ends the run of records after a find.
void ntfs_deep_finder::skip_quiet(uint64_t bytes)
{
    if (bytes == 0)
        return;
    s_->position += bytes;
    s_->found = false;
    s_->confirmations = 0;
}

bool ntfs_may_hold_blocks(const uint8_t* buffer, uint32_t length)
{
    // A length that is not whole blocks cannot be checked block by block, so it is reported as
    // possibly holding one.
    if (length % BLOCK != 0)
        return true;
    for (uint32_t p = 0; p < length; p += BLOCK) {
        const uint8_t* b = buffer + p;
        if (memcmp(b, "FILE", 4) == 0 || memcmp(b + 3, "NTFS    ", 8) == 0)
            return true;
    }
    return false;
}

bool is_run_map_contiguous(const ntfs_run_map& run_map)
{
    // Example: an extent at VCN 0 with runs of 10 and 5 clusters needs the next extent to start at
    // VCN 15.
    uint64_t vcn = 0;
    for (const ntfs_extent& extent : run_map) {
        if (extent.start_vcn != vcn)
            return false;
        for (const ntfs_run& run : extent.runs)
            vcn += run.length;
    }
    return true;
}

// $MFTMirr holds a copy of record 0 with the same runs: at the mirror of a
// volume whose boot sector went by, that copy is no second file system.
bool ntfs_deep_finder::state::is_mirror_of_seen_volume(uint64_t lcn, uint32_t cluster) const
{
    // Matches a boot sector with the same cluster size and MFT LCN whose position plus mftmirr_lcn
    // clusters is this candidate; the division guard keeps that sum from wrapping.
    for (const seen_boot_sector& b : boot_sectors)
        if (b.cluster_size == cluster && b.mft_lcn == lcn && b.mftmirr_lcn != lcn &&
            b.mftmirr_lcn <= (~0ull - b.position) / cluster && b.position + b.mftmirr_lcn * cluster == candidate_offset)
            return true;
    return false;
}

void ntfs_deep_finder::state::examine_candidate()
{
    if (apply_fixup(record, CANDIDATE_SIZE) < 0) {
        engine_log(L"ntfs parse mft rec do fix error");
        return;
    }
    ntfs_tree_node* node = parse_mft_record(record, CANDIDATE_SIZE);
    if (!node)
        return;
    uint64_t total = 0;
    bool usable = node->name == L"$MFT" && !node->run_map.empty() && !node->run_map[0].runs.empty() &&
                  is_run_map_contiguous(node->run_map);
    if (usable)
        for (const ntfs_extent& e : node->run_map)
            for (const ntfs_run& r : e.runs)
                total += r.length;
    // The cluster size is the $MFT's allocated size over its clusters: 262144 bytes in 64 clusters
    // gives 4096.
    uint64_t cluster = (usable && total) ? node->file_name.allocated_size / total : 0;
    uint64_t lcn = usable ? node->run_map[0].runs[0].lcn : 0;
    free_ntfs_node(node);
    // Only sizes a real volume can have, and a start that is on the device.
    uint64_t range_start = partition.first_sector * partition.sector_size;
    // An lcn past the candidate's device offset in clusters would put the volume start before byte
    // 0.
    if (!is_power_of_two(cluster) || cluster < partition.sector_size || cluster > MAX_CLUSTER_SIZE ||
        lcn == NTFS_SPARSE_LCN || lcn > (range_start + candidate_offset) / cluster)
        return;
    if (is_mirror_of_seen_volume(lcn, uint32_t(cluster))) {
        engine_log(L"ntfs deep finder skips the mirror of a known volume");
        return;
    }
    cluster_size = uint32_t(cluster);
    mft_lcn = lcn;
    // Example: range start 1048576, candidate 12582912 bytes into the stream, lcn 3072, 4096-byte
    // clusters: start is 1048576 + 12582912 - 12582912 = 1048576.
    start = range_start + candidate_offset - lcn * cluster;
    found = true;
    confirmations = 1;
}

int find_mft_records(ntfs_deep_finder* finder, const uint8_t* buffer, uint32_t length)
{
    ntfs_deep_finder::state& s = *finder->s_;
    // position is advanced first, so buffer_start is the stream offset of the buffer's first byte.
    s.position += length;
    if (s.found && s.confirmations > 4)
        return 1;
    uint64_t buffer_start = s.position - length;
    for (uint32_t p = 0; p < length;) {
        if (s.fill == 0) {
            // With no candidate open, a tail shorter than a block is not looked at.
            if (p + BLOCK > length)
                break;
            seen_boot_sector boot;
            if (s.boot_sectors.size() < MAX_BOOT_SECTORS && read_boot_sector(buffer + p, boot)) {
                boot.position = buffer_start + p;
                s.boot_sectors.push_back(boot);
            }
            // A FILE block opens a candidate; the next 512 bytes complete it even when they come
            // in the next buffer.
            if (memcmp(buffer + p, "FILE", 4) == 0) {
                memcpy(s.record, buffer + p, BLOCK);
                s.fill = BLOCK;
                s.candidate_offset = buffer_start + p;
            } else if (s.found) {
                s.found = false;
                s.confirmations = 0;
            }
            p += BLOCK;
            continue;
        }
        uint32_t n = std::min(CANDIDATE_SIZE - s.fill, length - p);
        memcpy(s.record + s.fill, buffer + p, n);
        s.fill += n;
        p += n;
        if (s.fill < CANDIDATE_SIZE)
            continue;
        s.fill = 0;
        // The find sets confirmations to 1 and each following complete record adds one, so the
        // fourth record after the find returns 1.
        if (s.found) {
            if (++s.confirmations > 4)
                return 1;
        } else {
            s.examine_candidate();
        }
    }
    return 0;
}

int rescan_found_ntfs_partion(const partion_record& record, uint32_t sectors_per_cluster, uint64_t mft_lcn,
                              uint32_t record_size, found_file_callback callback, HANDLE device)
{
    ntfs_scan_context context;
    context.partition = record;
    context.sectors_per_cluster = sectors_per_cluster;
    context.mft_cluster = mft_lcn;
    context.mftmirr_cluster = 0;
    context.mft_record_size = record_size;
    // Passes the global scan flags and progress, so stop and pause act on the rescan as on the
    // rest of the scan.
    return scan_ntfs_partion(context, callback, &g_scan_flags, &g_scan_progress, device, 0, 1);
}
