/*
 * Presents a recovered NTFS node's data as a readable byte stream. The constructor turns the
 * node's runs into contiguous pieces (device, hole or missing), clipped to a byte limit and to the
 * volume. load fills fixed-size blocks from those pieces into a small least-recently-used cache,
 * and read copies any in-range span through that cache. Resident data bypasses both the pieces and
 * the cache. read_ntfs_node_bytes reads a whole node, up to a limit, into a vector.
 */
#include "ntfs/ntfs_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "found/scan_state.h"

ntfs_node_stream::ntfs_node_stream(HANDLE device, const ntfs_scan_context& context, const ntfs_tree_node* node,
                                   uint64_t max_bytes)
    : device_(device), sector_size_(context.partition.sector_size)
{
    if (node->resident_data) {
        resident_ = node->resident_data;
        // Resident data needs no pieces; its size is only clipped to max_bytes.
        size_ = std::min(node->real_size(), max_bytes);
        return;
    }
    const partion_record& volume = context.partition;
    // A partition whose last sector lies before its first counts as zero bytes, so wanted becomes
    // 0 and no piece is made.
    const uint64_t volume_bytes = volume.last_sector >= volume.first_sector ? volume.end_byte() - volume.start_byte() : 0;
    // No data read here is larger than its volume: a hostile size or sparse
    // run cannot make a walk over the stream endless.
    const uint64_t wanted = std::min({node->real_size(), max_bytes, volume_bytes});
    const uint64_t cluster = ntfs_cluster_size(context);
    const uint64_t volume_clusters = ntfs_volume_clusters(context);
    uint64_t at = 0;
    for (const ntfs_run& run : place_ntfs_runs(node->run_map)) {
        if (at >= wanted)
            break;
        // Whole clusters: device reads stay aligned to sectors.
        uint64_t clusters = std::min(run.length, (wanted - at) / cluster + ((wanted - at) % cluster != 0));
        piece_kind kind = run.lcn == NTFS_SPARSE_LCN    ? piece_kind::hole
                          : run.lcn == NTFS_MISSING_LCN ? piece_kind::missing
                                                        : piece_kind::device;
        // Data of another partition is no data of this node: none of it is read.
        if (kind == piece_kind::device && (run.lcn >= volume_clusters || clusters > volume_clusters - run.lcn)) {
            usable_ = false;
            return;
        }
        const uint64_t device_offset = kind == piece_kind::device ? ntfs_cluster_offset(context, run.lcn) : 0;
        pieces_.push_back({at, clusters * cluster, device_offset, kind});
        at += clusters * cluster;
    }
    // Pieces start at stream offset 0 and follow one another with no gap, which the upper_bound
    // lookup in load relies on.
    size_ = std::min(at, wanted);
}

const ntfs_node_stream::block* ntfs_node_stream::load(uint64_t index) const
{
    // slot ends as the least recently used cached block, which is reused only when the cache is
    // already full.
    block* slot = nullptr;
    for (block& b : cache_) {
        if (b.index == index) {
            b.last_use = ++uses_;
            return &b;
        }
        if (!slot || b.last_use < slot->last_use)
            slot = &b;
    }
    if (cache_.size() < CACHED_BLOCKS) {
        cache_.emplace_back();
        slot = &cache_.back();
    }
    // The slot is marked empty before it is filled, so after a failed fill no later lookup can
    // match its old index.
    slot->index = ~0ull;
    const uint64_t start = index * BLOCK_BYTES;
    // Reached only with pieces_ non-empty, because read calls load only when size_ is non-zero and
    // size_ never exceeds the end of the pieces. The last block is clipped to that end.
    const uint64_t end = std::min(start + BLOCK_BYTES, pieces_.back().stream_offset + pieces_.back().length);
    try {
        slot->bytes.resize(size_t(end - start));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Picks the last piece that starts at or before start, which is the piece that holds it.
    auto p = std::upper_bound(pieces_.begin(), pieces_.end(), start,
                              [](uint64_t at, const piece& x) { return at < x.stream_offset; }) - 1;
    for (uint64_t at = start; at < end; ++p) {
        uint64_t n = std::min(end, p->stream_offset + p->length) - at;
        uint8_t* out = slot->bytes.data() + (at - start);
        if (p->kind != piece_kind::device) {
            memset(out, 0, size_t(n));
            // Holes read as zeros; missing runs also read as zeros but set bits in g_read_problem.
            if (p->kind == piece_kind::missing)
                g_read_problem.fetch_or(3u);
        } else if (read_ntfs_device(device_, p->device_offset + (at - p->stream_offset), out, uint32_t(n), sector_size_) < 0)
            return nullptr;
        at += n;
    }
    slot->index = index;
    slot->last_use = ++uses_;
    return slot;
}

bool ntfs_node_stream::read(uint64_t offset, uint8_t* out, size_t length) const
{
    // size_ - offset < length avoids overflowing offset + length. After one failed load, every
    // later read fails.
    if (!usable_ || failed_ || offset > size_ || size_ - offset < length)
        return false;
    if (length == 0)
        return true;
    if (resident_) {
        memcpy(out, resident_->data() + offset, length);
        return true;
    }
    while (length > 0) {
        const block* b = load(offset / BLOCK_BYTES);
        if (!b) {
            failed_ = true;
            return false;
        }
        size_t in_block = size_t(offset % BLOCK_BYTES);
        size_t n = std::min(length, b->bytes.size() - in_block);
        memcpy(out, b->bytes.data() + in_block, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

int read_ntfs_node_bytes(HANDLE device, const ntfs_scan_context& context, const ntfs_tree_node* node,
                         uint64_t max_bytes, std::vector<uint8_t>& out)
{
    ntfs_node_stream stream(device, context, node, max_bytes);
    out.assign(size_t(stream.size()), 0);
    // An empty node gives an empty vector and 0; an unusable stream or a failed read gives -1,
    // with out zero-filled or partly filled.
    return stream.usable() && stream.read(0, out.data(), out.size()) ? 0 : -1;
}
