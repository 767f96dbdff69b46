#pragma once
// The data of one node read in place, through its run map: $LogFile and the
// recycle-bin index files are analysed from the volume itself, and nothing is
// copied onto it.
#include <windows.h>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_log.h"
#include "ntfs/ntfs_mft.h"

class ntfs_node_stream : public log_source {
public:
    // The node's first max_bytes bytes (its real size at most). The node's
    // runs are taken as they are now; the node may go away afterwards.
    ntfs_node_stream(HANDLE device, const ntfs_scan_context& context, const ntfs_tree_node* node,
                     uint64_t max_bytes = ~0ull);

    // False when a run lies outside the volume: such data is not read at all.
    bool usable() const { return usable_; }
    uint64_t size() const override { return size_; }
    // Holes, clusters no extent maps and unreadable sectors read as zeros (the
    // latter two marked in the read-problem word); false past the end or once
    // the device went away.
    bool read(uint64_t offset, uint8_t* out, size_t length) const override;

private:
    enum class piece_kind : uint8_t { device, hole, missing };
    struct piece {
        uint64_t stream_offset;
        uint64_t length;
        uint64_t device_offset;
        piece_kind kind;
    };
    // Blocks of the stream are read whole and the last few kept: the log
    // analysis reads its pages mostly in order, and some of them many times.
    struct block {
        uint64_t index = ~0ull;
        uint64_t last_use = 0;
        std::vector<uint8_t> bytes;
    };
    static constexpr uint64_t BLOCK_BYTES = 1u << 20;
    static constexpr size_t CACHED_BLOCKS = 8;

    const block* load(uint64_t index) const;

    HANDLE device_;
    uint32_t sector_size_;
    bool usable_ = true;
    uint64_t size_ = 0;
    std::vector<piece> pieces_;
    std::shared_ptr<const std::vector<uint8_t>> resident_;
    mutable std::vector<block> cache_;
    mutable uint64_t uses_ = 0;
    mutable bool failed_ = false;   // the device went away, or memory ran out
};

// Up to max_bytes of a node's data. -1 when the device went away or a run is unusable.
int read_ntfs_node_bytes(HANDLE device, const ntfs_scan_context& context, const ntfs_tree_node* node,
                         uint64_t max_bytes, std::vector<uint8_t>& out);
