#pragma once
// Entry points of the NTFS analyser used by the scan pipeline.
#include <windows.h>
#include <atomic>
#include <cstdint>

#include "found/found_file.h"
#include "volume/partion_record.h"

struct ntfs_scan_context {
    partion_record partition;
    uint32_t sectors_per_cluster = 0;
    uint64_t mft_cluster = 0;
    uint64_t mftmirr_cluster = 0;
    uint32_t mft_record_size = 0;
};

// Metadata pass of one NTFS partition: reports every node through callback.
// deep = 1 for a partition found by the deep pass (state 4, priority 2).
// 0 after the report, -1 on failure or stop.
int scan_ntfs_partion(ntfs_scan_context& context, found_file_callback callback, std::atomic<uint32_t>* flags,
                      std::atomic<uint32_t>* progress, HANDLE device, uint32_t share, uint8_t deep);
