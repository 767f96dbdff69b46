#pragma once
// Reading the master file table into nodes and assembling them into one tree.
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_scan.h"

// The folder that gathers nodes whose parent is unknown.
extern const wchar_t NTFS_ORPHAN_FOLDER_NAME[];

// Stop, pause and progress of one NTFS pass.
struct ntfs_pass_control {
    std::atomic<uint32_t>* flags = nullptr;
    std::atomic<uint32_t>* progress = nullptr;

    bool stop_requested() const;
    bool pause_requested() const;
    // Blocks on the pause event while the pause bit is set.
    void wait_if_paused() const;
    void set_progress(uint32_t value) const;
    uint32_t progress_value() const;
};

uint32_t ntfs_cluster_size(const ntfs_scan_context& context);
// Clusters of the volume as its partition record bounds it (0 when the record
// does not). Runs from the disk may point anywhere, into the next partition
// too: only clusters below this are read.
uint64_t ntfs_volume_clusters(const ntfs_scan_context& context);
// Device byte offset of a cluster of the volume (for any other the sum may not
// fit in 64 bits).
uint64_t ntfs_cluster_offset(const ntfs_scan_context& context, uint64_t lcn);
// False when the boot values cannot describe a volume.
bool ntfs_context_is_usable(const ntfs_scan_context& context);

// Reads exactly length bytes at a device offset; unreadable sectors become
// zeros and mark the read-problem word. -1 only when the device went away.
int read_ntfs_device(HANDLE device, uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t sector_size);

// Every usable FILE record, in use or not, appended to nodes. 0 when the table
// was read (also after a stop), -1 when record 0 cannot be used or the device went away.
int ntfs_recover_by_mft(HANDLE device, const ntfs_scan_context& context, std::vector<ntfs_tree_node*>& nodes,
                        uint32_t share, const ntfs_pass_control& control);

// Drops nodes whose reference was seen before (A, then B, then C); deep marks
// the survivors as found on a lost volume. False on stop.
bool remove_duplicate_ntfs_nodes(std::vector<ntfs_tree_node*>* vectors[3], bool deep, const ntfs_pass_control& control);

// Base records into the map, extension records merged into them. Nodes that
// end up neither in the map nor merged are freed. False on stop.
struct ntfs_reference_map;
bool build_ntfs_reference_map(std::vector<ntfs_tree_node*>* vectors[3], ntfs_reference_map& map, uint32_t base,
                              uint32_t share, const ntfs_pass_control& control);

struct ntfs_reference_map {
    std::vector<std::pair<uint64_t, ntfs_tree_node*>> entries;   // sorted by reference once built
    ntfs_tree_node* find(uint64_t reference) const;
};

// Links every node of the map under its parent; nodes whose parent chain does
// not reach the root go to the orphan folder. Null (nothing linked) without a root.
ntfs_tree_node* build_ntfs_tree(ntfs_tree_node* orphan_folder, ntfs_reference_map& map);
// Drops folders that hold nothing at the time their parent is looked at.
void prune_empty_ntfs_folders(ntfs_tree_node* root);
ntfs_tree_node* make_ntfs_orphan_folder();
