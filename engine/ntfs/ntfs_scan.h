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

// Deepest folder nesting whose paths the report follows; deeper trees only
// come from damage, and their nodes are reported in the folder at that depth.
constexpr uint32_t NTFS_MAX_FOLDER_DEPTH = 128;

struct ntfs_tree_node;
struct ntfs_pass_control;
// Reports root's tree pre-order through callback (priority as given) and
// frees every node; after a stop the rest is freed unreported.
void produce_ntfs_files(const ntfs_scan_context& context, uint32_t cluster_size, const ntfs_tree_node* recycle_folder,
                        ntfs_tree_node* root, found_file_callback callback, int priority,
                        const ntfs_pass_control& control);
