#pragma once
// Finds NTFS file systems in raw sectors during the deep pass.
#include <windows.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "found/found_file.h"
#include "volume/partion_record.h"

class ntfs_deep_finder {
public:
    explicit ntfs_deep_finder(const partion_record& record);
    ~ntfs_deep_finder();
    ntfs_deep_finder(const ntfs_deep_finder&) = delete;
    ntfs_deep_finder& operator=(const ntfs_deep_finder&) = delete;

    // Valid after find_mft_records returned 1.
    uint64_t start() const;          // device byte offset of the found file system
    uint32_t cluster_size() const;   // bytes
    uint64_t mft_lcn() const;
    // Forget the find (called after every 1, new or known).
    void reset_find();
    // Whether sectors for which ntfs_may_hold_blocks said false can be
    // skipped with skip_quiet: no record begun before them is being completed.
    bool may_skip() const;
    // As find_mft_records over `bytes` of such sectors.
    void skip_quiet(uint64_t bytes);

    struct state;
private:
    std::unique_ptr<state> s_;
    friend int find_mft_records(ntfs_deep_finder* finder, const uint8_t* buffer, uint32_t length);
};

// Whether a sector holds a block find_mft_records looks at: one that begins
// a FILE record or is an NTFS boot sector. Needs no finder, so other threads
// can ask it ahead of the offer.
bool ntfs_may_hold_blocks(const uint8_t* buffer, uint32_t length);

// Offered every sector in order: 1 when a file system has been found and confirmed.
int find_mft_records(ntfs_deep_finder* finder, const uint8_t* buffer, uint32_t length);

// Scans an NTFS file system found by the deep pass (share 0, deep flag 1).
int rescan_found_ntfs_partion(const partion_record& record, uint32_t sectors_per_cluster, uint64_t mft_lcn,
                              uint32_t record_size, found_file_callback callback, HANDLE device);

class ntfs_run_map;
// True when each extent starts where the runs before it end (the first at VCN 0).
bool is_run_map_contiguous(const ntfs_run_map& run_map);
