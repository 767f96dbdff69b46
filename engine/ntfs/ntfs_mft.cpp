/*
 * Recovers NTFS file records from a volume and turns them into a folder tree. ntfs_recover_by_mft
 * reads record zero to learn where the $MFT lies, maps its runs into a stream of device pieces,
 * reads that stream in large chunks and parses each FILE record into a node.
 * remove_duplicate_ntfs_nodes and build_ntfs_reference_map then work on three node vectors: they
 * keep the first node of each reference, map the base records and merge extension records into
 * their base. build_ntfs_tree hangs each mapped node under its parent or under an orphan folder,
 * and prune_empty_ntfs_folders drops empty folders. The long passes check the stop and pause flags
 * of ntfs_pass_control and report progress through it.
 */
#include "ntfs/ntfs_mft.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "found/found_file.h"
#include "found/scan_state.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

// Name of the folder that make_ntfs_orphan_folder builds; nodes whose parent is missing, is the
// node itself, or lies on a cycle are hung under it.
const wchar_t NTFS_ORPHAN_FOLDER_NAME[] = L"恢复的其他重要文件";

// With no flags attached, a pass is never stopped or paused.
bool ntfs_pass_control::stop_requested() const
{
    return flags && (flags->load() & SCAN_FLAG_STOP);
}

bool ntfs_pass_control::pause_requested() const
{
    return flags && (flags->load() & SCAN_FLAG_PAUSE);
}

// Blocks until g_pause_event is signalled, but only while the pause flag is set and the event
// exists; otherwise it returns at once.
void ntfs_pass_control::wait_if_paused() const
{
    if (pause_requested() && g_pause_event)
        WaitForSingleObject(g_pause_event, INFINITE);
}

// Without a progress counter the value is dropped, and progress_value reads 0.
void ntfs_pass_control::set_progress(uint32_t value) const
{
    if (progress)
        progress->store(value);
}

uint32_t ntfs_pass_control::progress_value() const
{
    return progress ? progress->load() : 0;
}

// Bytes per cluster; for example, 8 sectors of 512 bytes give 4096.
uint32_t ntfs_cluster_size(const ntfs_scan_context& context)
{
    return context.sectors_per_cluster * context.partition.sector_size;
}

// Device byte offset of a cluster, counted from the partition's first sector: lcn 10 with 8
// sectors per cluster, first sector 2048 and 512-byte sectors gives (80 + 2048) * 512 = 1,089,536.
uint64_t ntfs_cluster_offset(const ntfs_scan_context& context, uint64_t lcn)
{
    return (lcn * context.sectors_per_cluster + context.partition.first_sector) * context.partition.sector_size;
}

uint64_t ntfs_volume_clusters(const ntfs_scan_context& context)
{
    const partion_record& volume = context.partition;
    const uint64_t cluster = ntfs_cluster_size(context);
    // An inverted sector range or a zero cluster size yields 0 clusters, so every cluster counts
    // as outside the volume.
    if (volume.last_sector < volume.first_sector || cluster == 0)
        return 0;
    // Only whole clusters count: a partial cluster at the end is not part of the volume.
    return (volume.end_byte() - volume.start_byte()) / cluster;
}

static bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// These are the bounds the readers below divide by and size buffers with. Sectors must be a power
// of two from 512 to 4096. Clusters must be a power of two of at most 2 MiB, with the product
// taken in 64 bits so it cannot wrap. FILE records must be a power of two from 256 to 65536 bytes.
bool ntfs_context_is_usable(const ntfs_scan_context& context)
{
    uint32_t sector = context.partition.sector_size;
    return is_power_of_two(sector) && sector >= 512 && sector <= 4096 &&
           is_power_of_two(context.sectors_per_cluster) && uint64_t(context.sectors_per_cluster) * sector <= (2u << 20) &&
           is_power_of_two(context.mft_record_size) && context.mft_record_size >= 256 &&
           context.mft_record_size <= 65536;
}

// Reads length bytes at a device offset with one call. If that fails, it falls back to
// read_sectors, records the problem in g_read_problem and zeroes the bytes past the last whole
// sector. It returns -1 only when the fallback read nothing and the error means the device is
// gone; any other failure returns 0 with whatever the buffer holds.
int read_ntfs_device(HANDLE device, uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t sector_size)
{
    LARGE_INTEGER pos;
    pos.QuadPart = LONGLONG(offset);
    DWORD got = 0;
    if (dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) && dio().ReadFile(device, buffer, length, &got, nullptr) &&
        got == length)
        return 0;
    engine_log(L"ntfs read data error,code:%u,bytes:%u", GetLastError(), got);
    uint32_t n = read_sectors(device, buffer, length, offset, sector_size);
    // Taken right after read_sectors, before further calls can change the thread's last error.
    DWORD error = GetLastError();
    g_read_problem.fetch_or(3u << (n % 32));
    // For example, length 1000 with 512-byte sectors zeroes bytes 512 to 999.
    if (length % sector_size)
        memset(buffer + length / sector_size * sector_size, 0, length % sector_size);
    return (n == 0 && is_device_loss_error(error)) ? -1 : 0;
}

namespace {

// The $MFT as one stream of bytes: pieces of consecutive VCNs with their
// device offsets (holes have none).
struct stream_piece {
    // Byte offset of the piece within the $MFT stream.
    uint64_t stream_offset;
    uint64_t length;
    // Where the piece starts on the device; unused when the piece is sparse.
    uint64_t device_offset;
    // True for a hole or for clusters outside the volume; such bytes read as zeros.
    bool sparse;
};

// Clusters outside the volume are no part of this table: they read as a
// hole, so the records after them keep their place.
std::vector<stream_piece> mft_stream_pieces(const ntfs_scan_context& context, const std::vector<ntfs_run>& runs,
                                            uint64_t limit)
{
    std::vector<stream_piece> pieces;
    const uint64_t cluster = ntfs_cluster_size(context);
    const uint64_t volume_clusters = ntfs_volume_clusters(context);
    // Stream bytes covered so far. Pieces are contiguous from 0, so the chunk loop can walk them
    // with one index.
    uint64_t at = 0;
    for (const ntfs_run& run : runs) {
        if (at >= limit)
            break;
        // Clips the run to what is left below limit, comparing in clusters so that run.length *
        // cluster cannot overflow. With 4096-byte clusters and 10000 bytes left, a 3-cluster run
        // exceeds the 2 whole clusters left and takes 10000 bytes; a 2-cluster run takes 8192.
        uint64_t length = run.length > (limit - at) / cluster ? limit - at : run.length * cluster;
        const bool sparse = run.lcn == NTFS_SPARSE_LCN;
        // The part of the run that lies on the volume: with 100 volume clusters, lcn 98 and a
        // 4-cluster run, min(16384, 8192) = 8192 bytes come from the device and the other 8192
        // become a sparse piece.
        const uint64_t inside =
            sparse || run.lcn >= volume_clusters ? 0 : std::min(length, (volume_clusters - run.lcn) * cluster);
        if (inside != 0)
            pieces.push_back({at, inside, ntfs_cluster_offset(context, run.lcn), false});
        if (inside != length) {
            if (!sparse)
                engine_log(L"ntfs $MFT run passes the volume, lcn:%I64u, clusters:%I64u", run.lcn, run.length);
            pieces.push_back({at + inside, length - inside, 0, true});
        }
        at += length;
    }
    return pieces;
}

// Appends a node. On bad_alloc it retries with a smaller reservation than doubling: a third, then
// a ninth, then a 27th of the size, plus one (for 900 nodes: 1201, 1001, then 934). On false the
// node was not stored and the caller still owns it.
bool push_node(std::vector<ntfs_tree_node*>& nodes, ntfs_tree_node* node)
{
    try {
        nodes.push_back(node);
        return true;
    } catch (const std::bad_alloc&) {
        engine_log(L"ntfs_recover_by_mft  vector push back error,size: %u", unsigned(nodes.size()));
    }
    for (size_t divisor : {3u, 9u, 27u}) {
        try {
            nodes.reserve(nodes.size() + nodes.size() / divisor + 1);
            engine_log(L"ntfs_recover_by_mft  realloc sucess,capacity: %u", unsigned(nodes.capacity()));
            nodes.push_back(node);
            return true;
        } catch (const std::bad_alloc&) {
        }
    }
    engine_log(L"ntfs_recover_by_mft  realloc failure,exit ntfs_recover_by_mft");
    return false;
}

// Reads and parses FILE record 0 of the $MFT at mft_cluster and returns null on any failure;
// device_lost is set only when the device read reports loss. The node is accepted only with one
// data run map starting at VCN 0, because that map alone gives the place of every later record.
ntfs_tree_node* read_mft_record_zero(HANDLE device, const ntfs_scan_context& context, bool& device_lost)
{
    uint32_t sector = context.partition.sector_size;
    // A read covers whole sectors: a 1024-byte record on 4096-byte sectors reads 4096 bytes.
    uint32_t length = (context.mft_record_size + sector - 1) / sector * sector;
    if (context.mft_cluster >= ntfs_volume_clusters(context)) {
        engine_log(L"ntfs_recover_by_mft  mft begin cluster no:%I64u outside the volume", context.mft_cluster);
        return nullptr;
    }
    std::vector<uint8_t> record(length);
    if (read_ntfs_device(device, ntfs_cluster_offset(context, context.mft_cluster), record.data(), length, sector) < 0) {
        device_lost = true;
        return nullptr;
    }
    if (apply_fixup(record.data(), context.mft_record_size) < 0) {
        engine_log(L"ntfs parse mft rec do fix error");
        engine_log(L"ntfs_recover_by_mft  mft rec of #mft parse error");
        return nullptr;
    }
    ntfs_tree_node* node = parse_mft_record(record.data(), context.mft_record_size);
    if (!node) {
        engine_log(L"ntfs_recover_by_mft  mft rec of #mft parse error");
        return nullptr;
    }
    if (node->run_map.size() != 1) {
        engine_log(L"ntfs_recover_by_mft  mft rec of #mft has extend mft rec");
        free_ntfs_node(node);
        return nullptr;
    }
    if (node->run_map[0].start_vcn != 0) {
        engine_log(L"ntfs_recover_by_mft  mft rec of #mft data runlist first offset is not zero,value:%I64u",
                   node->run_map[0].start_vcn);
        free_ntfs_node(node);
        return nullptr;
    }
    return node;
}

}  // namespace

// Appends each parsed record to nodes, record zero first, and moves progress from its starting
// value by up to share. Returns -1 for an unusable context, an unusable record zero, or a device
// lost mid-read, in which case nodes is cleared. A stop request or a memory failure returns 0 with
// the nodes gathered so far.
int ntfs_recover_by_mft(HANDLE device, const ntfs_scan_context& context, std::vector<ntfs_tree_node*>& nodes,
                        uint32_t share, const ntfs_pass_control& control)
{
    if (!ntfs_context_is_usable(context))
        return -1;
    uint32_t base = control.progress_value();
    bool device_lost = false;
    ntfs_tree_node* record_zero = read_mft_record_zero(device, context, device_lost);
    if (!record_zero)
        return -1;
    // The run list is copied out of record zero's node, which belongs to nodes from the push
    // below.
    std::span<const ntfs_run> zero_runs = record_zero->run_map[0].runs;
    std::vector<ntfs_run> runs(zero_runs.begin(), zero_runs.end());
    if (!push_node(nodes, record_zero)) {
        free_ntfs_node(record_zero);
        return 0;
    }

    // No table is larger than its volume (record 0 lies inside it, so its end
    // is known): a hostile run length cannot make the loop longer.
    uint64_t limit = context.partition.end_byte() - context.partition.start_byte();
    std::vector<stream_piece> pieces = mft_stream_pieces(context, runs, limit);
    uint64_t total = pieces.empty() ? 0 : pieces.back().stream_offset + pieces.back().length;
    const uint32_t record_size = context.mft_record_size;
    // Only whole records are read: 10000 bytes of stream with 1024-byte records give 9216 bytes,
    // nine records.
    total = total / record_size * record_size;
    if (total == 0)
        return 0;

    // Reads 4096 records at a time (4 MiB for 1024-byte records) and halves on allocation failure
    // until below one record. Both sizes are powers of two, so a chunk always holds whole records
    // and none straddles two chunks.
    uint64_t chunk = uint64_t(record_size) * 4096;
    std::unique_ptr<uint8_t[]> buffer;
    // Resets the buffer, then tests it: the loop runs while the allocation returns null.
    while (!(buffer.reset(new (std::nothrow) uint8_t[chunk]), buffer)) {
        engine_log(L"alloc mem size :%u falire, try small", unsigned(chunk));
        g_read_problem.fetch_or(6u);
        chunk /= 2;
        if (chunk < record_size) {
            engine_log(L"alloc mem size :%u falire, exit try", unsigned(chunk));
            g_read_problem.fetch_or(3u);
            return 0;
        }
    }

    uint32_t sector = context.partition.sector_size;
    size_t piece = 0;
    // piece only moves forward because pos only grows, and the pieces cover the stream up to
    // total, so pieces[piece] always exists here.
    for (uint64_t at = 0; at < total; at += chunk) {
        uint64_t step = std::min<uint64_t>(chunk, total - at);
        // Fill the chunk from every piece it overlaps: a record may span two runs.
        for (uint64_t filled = 0; filled < step;) {
            uint64_t pos = at + filled;
            while (piece < pieces.size() && pieces[piece].stream_offset + pieces[piece].length <= pos)
                ++piece;
            const stream_piece& p = pieces[piece];
            uint64_t n = std::min(step - filled, p.stream_offset + p.length - pos);
            uint8_t* out = buffer.get() + filled;
            if (p.sparse) {
                // Zeros are no FILE signature, so a hole yields no node but keeps the records
                // after it at their offsets.
                memset(out, 0, size_t(n));
            } else if (read_ntfs_device(device, p.device_offset + (pos - p.stream_offset), out, uint32_t(n), sector) < 0) {
                clear_ntfs_node_vector(nodes);
                return -1;
            }
            filled += n;
        }
        for (uint64_t r = 0; r + record_size <= step; r += record_size) {
            uint8_t* record = buffer.get() + r;
            if (memcmp(record, "FILE", 4) == 0) {
                ntfs_tree_node* node = nullptr;
                if (apply_fixup(record, record_size) < 0)
                    engine_log(L"ntfs parse mft rec do fix error");
                else
                    node = parse_mft_record(record, record_size);
                // A record with no name, no resident data and no runs has nothing to recover, so
                // it is dropped.
                if (node && node->name.empty() && !node->resident_data && node->run_map.empty()) {
                    free_ntfs_node(node);
                    node = nullptr;
                }
                // If the push fails, the scan ends with 0 and keeps the nodes gathered so far.
                if (node && !push_node(nodes, node)) {
                    free_ntfs_node(node);
                    return 0;
                }
            }
            if (control.stop_requested()) {
                engine_log(L"ntfs_recover_by_mft been stoped,value:%u", control.flags->load());
                return 0;
            }
            control.wait_if_paused();
            // Progress scales with bytes done: share 30, total 1,048,576 and done 524,288 add 15
            // to base.
            uint64_t done = at + r + record_size;
            control.set_progress(uint32_t(base + done * share / total));
        }
    }
    return 0;
}

// Frees each node whose reference already appeared earlier, in the order vectors[0], vectors[1],
// vectors[2] and by index within each, then removes the freed slots. With deep set, the surviving
// nodes are marked NTFS_DEEP_FOUND. Stop is checked only while listing vectors[0]; returning false
// then leaves all vectors untouched.
bool remove_duplicate_ntfs_nodes(std::vector<ntfs_tree_node*>* vectors[3], bool deep, const ntfs_pass_control& control)
{
    // Sorted (reference, position) pairs take a quarter of the memory of a hash set.
    struct entry {
        uint64_t reference;
        uint64_t position;   // vector << 40 | index: A before B before C, each in order
    };
    std::vector<entry> entries;
    entries.reserve(vectors[0]->size() + vectors[1]->size() + vectors[2]->size());
    for (uint64_t v = 0; v < 3; ++v) {
        const auto& nodes = *vectors[v];
        for (uint64_t i = 0; i < nodes.size(); ++i) {
            // The index sits in the low 40 bits: vector 2, index 1 gives 2 << 40 | 1, which sorts
            // after any position of vectors 0 and 1.
            entries.push_back({nodes[i]->reference, v << 40 | i});
            if (v == 0 && control.stop_requested()) {
                engine_log(L"recover exit because stop flag set31");
                return false;
            }
            if (v == 0)
                control.wait_if_paused();
        }
    }
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return a.reference != b.reference ? a.reference < b.reference : a.position < b.position;
    });
    // After sorting, the first entry of each run of equal references is the earliest position and
    // survives; each later one is freed and nulled. For example, with reference 5 at vectors[0][3]
    // and vectors[2][1], the second node is freed.
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].reference != entries[i - 1].reference)
            continue;
        auto& slot = (*vectors[entries[i].position >> 40])[entries[i].position & ((1ull << 40) - 1)];
        free_ntfs_node(slot);
        slot = nullptr;
    }
    for (auto* nodes : {vectors[0], vectors[1], vectors[2]}) {
        std::erase(*nodes, nullptr);
        if (deep)
            for (ntfs_tree_node* node : *nodes)
                node->kind = NTFS_DEEP_FOUND;
    }
    return true;
}

// Binary search, so entries must stay sorted by reference; returns null when the reference is
// absent.
ntfs_tree_node* ntfs_reference_map::find(uint64_t reference) const
{
    auto at = std::lower_bound(entries.begin(), entries.end(), reference,
                               [](const auto& e, uint64_t r) { return e.first < r; });
    return (at != entries.end() && at->first == reference) ? at->second : nullptr;
}

namespace {

// Stable, so entries with equal references keep their insertion order; map_base_nodes relies on
// this to keep the one mapped first.
void sort_map(ntfs_reference_map& map)
{
    std::stable_sort(map.entries.begin(), map.entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Adds the base records (every node of a vector for the guessed files) and
// frees a node whose reference is already mapped. Keeps the map sorted.
void map_base_nodes(std::vector<ntfs_tree_node*>& nodes, ntfs_reference_map& map, bool every_node)
{
    // Sized once: growing by doubling would hold both blocks at the peak of the scan.
    map.entries.reserve(map.entries.size() +
                        size_t(std::count_if(nodes.begin(), nodes.end(), [&](const ntfs_tree_node* n) {
                            return every_node || n->base_reference == 0;
                        })));
    // New entries go after those already mapped, so after the stable sort an earlier vector's node
    // wins over a later one with the same reference.
    for (ntfs_tree_node* node : nodes)
        if (every_node || node->base_reference == 0)
            map.entries.emplace_back(node->reference, node);
    sort_map(map);
    // The sort is stable: of equal references the earlier entry stays.
    auto& e = map.entries;
    std::vector<ntfs_tree_node*> dropped;
    // std::unique compares the kept entry (a) with the next candidate (b), so b's node is the one
    // dropped. Nodes are freed only after erase, once no entry refers to them.
    auto last = std::unique(e.begin(), e.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return false;
        engine_log(L"find repeat file ref, logic error1");
        dropped.push_back(b.second);
        return true;
    });
    e.erase(last, e.end());
    // Each node taken is now either in the map or in dropped, so the vector keeps only extension
    // records, and none when every_node is set.
    std::erase_if(nodes, [&](ntfs_tree_node* n) { return every_node || n->base_reference == 0; });
    for (ntfs_tree_node* n : dropped)
        free_ntfs_node(n);
}

// Merges extension records into their base, or lets one stand in for a
// missing base. The vector is emptied: its nodes are merged or mapped.
bool merge_extension_nodes(std::vector<ntfs_tree_node*>& nodes, ntfs_reference_map& map, const ntfs_pass_control* control)
{
    // Keyed by base reference: a damaged table can hold a great many
    // extension records whose base is gone.
    std::unordered_map<uint64_t, ntfs_tree_node*> stand_ins;
    for (size_t i = 0; i < nodes.size(); ++i) {
        ntfs_tree_node* ext = nodes[i];
        ntfs_tree_node* base = map.find(ext->base_reference);
        if (!base) {
            auto at = stand_ins.find(ext->base_reference);
            base = at != stand_ins.end() ? at->second : nullptr;
        }
        if (base) {
            merge_ntfs_nodes(base, ext);
            free_ntfs_node(ext);
        } else {
            // The extension speaks for its missing base record.
            ext->reference = ext->base_reference;
            stand_ins.emplace(ext->base_reference, ext);
        }
        nodes[i] = nullptr;
        if (control && control->stop_requested()) {
            engine_log(L"recover exit because stop flag set51");
            std::erase(nodes, nullptr);
            for (auto& s : stand_ins)
                free_ntfs_node(s.second);
            return false;
        }
        if (control)
            control->wait_if_paused();
    }
    nodes.clear();
    map.entries.insert(map.entries.end(), stand_ins.begin(), stand_ins.end());
    sort_map(map);
    return true;
}

}  // namespace

// Maps the base records of vectors[0] and vectors[1], then every node of vectors[2], then merges
// the extension records of vectors[0] and vectors[1]; earlier vectors win on duplicate references.
// Progress reaches 23/30 and then 25/30 of share, and the function returns false on a stop
// request.
bool build_ntfs_reference_map(std::vector<ntfs_tree_node*>* vectors[3], ntfs_reference_map& map, uint32_t base,
                              uint32_t share, const ntfs_pass_control& control)
{
    map_base_nodes(*vectors[0], map, false);
    engine_log(L"build map 1");
    control.set_progress(base + share * 23 / 30);
    if (control.stop_requested()) {
        engine_log(L"recover exit because stop flag set42");
        return false;
    }
    control.wait_if_paused();
    map_base_nodes(*vectors[1], map, false);
    engine_log(L"build map 2");
    map_base_nodes(*vectors[2], map, true);
    engine_log(L"build map 3");
    if (!merge_extension_nodes(*vectors[0], map, &control))
        return false;
    engine_log(L"build map 4");
    control.set_progress(base + share * 25 / 30);
    if (control.stop_requested()) {
        engine_log(L"recover exit because stop flag set52");
        return false;
    }
    control.wait_if_paused();
    // Without control this merge checks no stop flag and always returns true.
    merge_extension_nodes(*vectors[1], map, nullptr);
    engine_log(L"build map 5");
    return true;
}

// A directory node that is not in the map; its reference ~0 is above every mapped reference. The
// caller owns it.
ntfs_tree_node* make_ntfs_orphan_folder()
{
    auto* folder = new ntfs_tree_node;
    folder->record_flags = NTFS_RECORD_IN_USE | NTFS_RECORD_DIRECTORY;
    folder->reference = ~0ull;
    folder->name = NTFS_ORPHAN_FOLDER_NAME;
    return folder;
}

// Returns null when there is no root. The root is a node whose parent reference is its own; if
// several are, the last in map order is taken.
ntfs_tree_node* build_ntfs_tree(ntfs_tree_node* orphan_folder, ntfs_reference_map& map)
{
    ntfs_tree_node* root = nullptr;
    for (auto& [reference, node] : map.entries) {
        if (node->file_name.parent_reference == reference) {
            if (root)
                engine_log(L"ntfs find more than one root");
            root = node;
        }
    }
    if (!root) {
        engine_log(L"ntfs build tree no root");
        return nullptr;
    }
    // Root points to itself, so the parent walks below stop at it.
    root->parent = root;
    orphan_folder->parent = root;

    for (auto& [reference, node] : map.entries) {
        if (node == root)
            continue;
        ntfs_tree_node* parent = map.find(node->file_name.parent_reference);
        // A missing or self-referencing parent sends the node to the orphan folder.
        node->parent = (parent && parent != node) ? parent : orphan_folder;
    }

    // A parent chain that runs into itself never reaches the root: cut it
    // where the cycle closes and hang that node under the orphan folder.
    enum : uint8_t { UNKNOWN, WALKING, REACHES_ROOT };
    // Each non-root parent pointer now points into the map, so index_of finds its entry. The value
    // at = 0 for root or the orphan folder is never used, because the loop tests n first.
    std::vector<uint8_t> state(map.entries.size(), UNKNOWN);
    auto index_of = [&](ntfs_tree_node* n) -> size_t {
        auto at = std::lower_bound(map.entries.begin(), map.entries.end(), n->reference,
                                   [](const auto& e, uint64_t r) { return e.first < r; });
        return size_t(at - map.entries.begin());
    };
    std::vector<size_t> chain;
    for (size_t i = 0; i < map.entries.size(); ++i) {
        chain.clear();
        size_t at = i;
        ntfs_tree_node* n = map.entries[i].second;
        // Each node is walked once: a walk stops at root, at the orphan folder or at any node
        // already seen. Reaching a node still WALKING means the cycle closed there: for A → B → C
        // → A, A is hung under the orphan folder, and A, B and C then all reach it.
        while (n != root && n != orphan_folder && state[at] == UNKNOWN) {
            state[at] = WALKING;
            chain.push_back(at);
            n = n->parent;
            at = (n == root || n == orphan_folder) ? 0 : index_of(n);
        }
        if (n != root && n != orphan_folder && state[at] == WALKING)
            map.entries[at].second->parent = orphan_folder;
        // After the cut, each node of the chain leads to root or to the orphan folder.
        for (size_t c : chain)
            state[c] = REACHES_ROOT;
    }

    // The orphan folder comes first among root's children; the other nodes follow in map order.
    root->children.insert(root->children.begin(), orphan_folder);
    for (auto& [reference, node] : map.entries)
        if (node != root)
            node->parent->children.push_back(node);
    return root;
}

// Walks depth-first with an explicit stack, so a deep tree does not grow the call stack. A folder
// child that has no children when its parent is visited is freed and dropped, the orphan folder
// included. The other children keep their order by compacting in place, and root itself is never
// freed.
void prune_empty_ntfs_folders(ntfs_tree_node* root)
{
    std::vector<ntfs_tree_node*> folders{root};
    while (!folders.empty()) {
        ntfs_tree_node* folder = folders.back();
        folders.pop_back();
        size_t kept = 0;
        for (ntfs_tree_node* child : folder->children) {
            if (child->is_directory() && child->children.empty()) {
                free_ntfs_node(child);
                continue;
            }
            if (child->is_directory())
                folders.push_back(child);
            folder->children[kept++] = child;
        }
        folder->children.resize(kept);
    }
}
