/*
 * Reads exFAT folders from the volume and hangs their entry sets under them as child nodes. The
 * live descent (explore_exdir, then explore_live) reads each live folder, contiguous or through
 * the FAT, lists it and recurses into its subfolders. The deleted descent (explore_delete_exdir,
 * then explore_deleted) reads deleted folders as contiguous runs, drops clusters already claimed,
 * and keeps only entry sets whose checksum holds. Both descents share the `used` cluster set, and
 * a folder_descent path built from the folder's ancestors; every successful path.enter is paired
 * with path.leave.
 */
#include "fat/exfat_dir.h"

#include <algorithm>
#include <cstring>

#include "fat/folder_walk.h"
#include "found/scan_state.h"
#include "util/engine_util.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// Clusters a folder of `length` bytes spans from f, bounded by the volume and
// the largest folder exFAT allows (a deleted entry's 64-bit length is disk data).
uint64_t folder_clusters(const exfat_volume_context* ctx, uint32_t f, uint64_t length)
{
    const uint32_t cs = cluster_size(*ctx);
    // Rounds up: a length of 5000 with 4096-byte clusters gives 1 + 1 = 2, and a length of 0 gives
    // 0, which callers treat as nothing to read.
    uint64_t n = length / cs + (length % cs ? 1 : 0);
    // Callers check f < cluster_limit first, so this subtraction cannot wrap.
    n = std::min<uint64_t>(n, uint64_t(cluster_limit(*ctx)) - f);
    return std::min<uint64_t>(n, EXFAT_FOLDER_CAP / cs);
}

// Reads n clusters from f in one read; false when the device is gone or memory is short.
bool read_contiguous(HANDLE volume, const exfat_volume_context* ctx, uint32_t f, uint64_t n, fat_table_data* out)
{
    const uint32_t cs = cluster_size(*ctx);
    if (!allocate_with_cap(n * cs, cs, out))
        return false;
    // On a failed read the buffer is dropped, so `out` never holds half-read bytes.
    if (!read_volume_range(volume, out->bytes.get(), out->len, cluster_offset(*ctx, f), ctx->partition.sector_size)) {
        out->bytes.reset();
        return false;
    }
    return true;
}

folder_descent ancestors_of(const exfat_volume_context* ctx, const exfat_node* folder)
{
    return descent_below(folder, ctx->root_cluster, [](const exfat_node* a) { return a->first_cluster; });
}

void explore_live(HANDLE volume, const exfat_volume_context* ctx, const fat_table_data* fat, exfat_node* folder,
                  used_clusters* used, folder_descent& path)
{
    // Kinds 1 and 2 are deleted or deep finds; only live folders are read here.
    if (folder->kind != 0)
        return;
    const uint32_t f = folder->first_cluster;
    if (f < 2 || f >= cluster_limit(*ctx)) {
        engine_log(L"explore_exdir cluster no error,begin_cluster_no: %u, max_cluster_no: %u", f, cluster_limit(*ctx));
        return;
    }
    // A folder whose first cluster another live folder already holds is a
    // cross-link or a loop back to an ancestor: it is not listed twice.
    if (used->count(f) || !path.enter(f))
        return;
    fat_table_data data;
    bool ok;
    if (folder->use_fat_chain == 0) {
        const uint64_t n = folder_clusters(ctx, f, folder->valid_length);
        ok = n > 0 && read_contiguous(volume, ctx, f, n, &data);
        // Every cluster the length spans is claimed even when the read fails, so no later folder
        // starting inside them is listed.
        for (uint64_t i = 0; i < n; ++i)
            used->insert(uint32_t(f + i));
    } else {
        ok = read_folder_runs(volume, *ctx, exfat_folder_chain(ctx, fat, f, used), &data) == folder_read::ok;
    }
    if (ok) {
        // list_exfat_folder frees this folder's bytes before the recursion below, so a deep
        // descent does not keep every ancestor's bytes at once.
        list_exfat_folder(ctx, fat, folder, &data);
        for (auto& child : folder->children)
            if (child->is_folder() && !child->is_dot())
                explore_live(volume, ctx, fat, child.get(), used, path);
    }
    // Reached on every path after a successful enter.
    path.leave();
}

// Keeps the clusters of a deleted folder that nobody else has claimed, and
// claims them. A cluster the bitmap gives to a file now holds that file's
// bytes: deleting the folder freed it.
uint32_t compact_unclaimed(uint8_t* bytes, uint32_t length, uint32_t cs, uint32_t f, const exfat_allocation& allocation,
                           used_clusters* used)
{
    // Example with 4096-byte clusters, 12288 bytes and cluster f+1 allocated: cluster 0 stays
    // (kept 4096), cluster 1 is skipped, and cluster 2 moves to offset 4096 (kept 8192). A partial
    // cluster at the end is dropped. Allocated clusters are tested first, so they are never added
    // to `used`.
    uint32_t kept = 0;
    for (uint32_t i = 0; uint64_t(i + 1) * cs <= length; ++i) {
        if (allocation.allocated(f + i) || !used->insert(f + i).second)
            continue;
        if (kept != i * cs)
            memmove(bytes + kept, bytes + uint64_t(i) * cs, cs);
        kept += cs;
    }
    return kept;
}

int32_t explore_deleted(HANDLE volume, const exfat_volume_context* ctx, const exfat_allocation& allocation,
                        exfat_node* folder, used_clusters* used, folder_descent& path)
{
    const uint32_t f = folder->first_cluster;
    // Live folders are entered too, so deleted folders below live ones are reached and loops
    // through any of them are caught.
    if (!path.enter(f))
        return 0;
    // Live folders already have their children from the live descent; only the others are read
    // here.
    if (folder->kind != 0 && f >= 2 && f < cluster_limit(*ctx)) {
        const uint64_t n = folder_clusters(ctx, f, folder->valid_length);
        fat_table_data data;
        if (n > 0) {
            if (!read_contiguous(volume, ctx, f, n, &data)) {
                path.leave();
                return -1;
            }
            const uint32_t cs = cluster_size(*ctx);
            const uint32_t left = compact_unclaimed(data.bytes.get(), data.len, cs, f, allocation, used);
            exfat_node_list nodes;
            for (uint32_t pos = 0; pos + 32 <= left;) {
                const uint8_t* e = data.bytes.get() + pos;
                // A set spans its secondary count plus one entries: e[1] = 2 gives 96 bytes. If
                // the set does not fit in the kept bytes or fails the check, the scan moves on one
                // entry, so a set at any 32-byte boundary can be found.
                const uint32_t set = (uint32_t(e[1]) + 1) * 32;
                if ((e[0] == 0x85 || e[0] == 0x05) && set <= left - pos && check_exfat_entry_set(e, set)) {
                    exfat_node_list one;
                    parse_exfat_entry_sets(e, set, &one);
                    for (auto& node : one) {
                        // Every set found in a deleted folder is marked deleted, whatever its type
                        // byte says.
                        node->kind = 1;
                        nodes.push_back(std::move(node));
                    }
                    pos += set;
                } else {
                    pos += 32;
                }
            }
            adopt_children(folder, nodes);
        }
    }
    // A read failure (-1) stops the sibling loop and is returned upward, and leave still runs.
    int32_t result = 0;
    for (auto& child : folder->children)
        if (child->is_folder() && !child->is_dot())
            if ((result = explore_deleted(volume, ctx, allocation, child.get(), used, path)) < 0)
                break;
    path.leave();
    return result;
}

}  // namespace

uint32_t parse_exfat_entry_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* out)
{
    // `current` receives secondary entries until its count reaches zero; stray secondaries after
    // that are ignored until the next File entry, and a type byte of 0 ends the listing.
    exfat_node* current = nullptr;
    uint32_t secondaries = 0, name_units = 0;
    const size_t first_new = out->size();
    for (uint32_t pos = 0; bytes && pos + 32 <= length; pos += 32) {
        const uint8_t* e = bytes + pos;
        const uint8_t type = e[0];
        if (type == 0)
            break;
        if (type == 0x85 || type == 0x05) {
            auto node = std::make_unique<exfat_node>();
            memcpy(node->entry, e, 32);
            node->kind = type == 0x85 ? 0 : 1;
            current = node.get();
            out->push_back(std::move(node));
            secondaries = e[1];
            name_units = 0;
            if (secondaries == 0)
                current = nullptr;
        } else if ((type == 0xC0 || type == 0x40) && current) {
            current->valid_length = le64(e + 8);
            current->first_cluster = le32(e + 20);
            // A stream flags byte of exactly 3 (allocation possible, no FAT chain) marks
            // contiguous data; any other value goes through the FAT.
            current->use_fat_chain = e[1] == 3 ? 0 : 1;
            name_units = e[3];
            if (--secondaries == 0)
                current = nullptr;
        } else if ((type == 0xC1 || type == 0x41) && current) {
            // Each name entry carries at most 15 UTF-16 units: for a name of 20, the first entry
            // takes 15, the second 5, and any further entry takes 0.
            const uint32_t take = std::min<uint32_t>(15, name_units);
            for (uint32_t i = 0; i < take; ++i)
                current->name += wchar_t(le16(e + 2 + 2 * i));
            name_units -= take;
            if (--secondaries == 0)
                current = nullptr;
        }
    }
    // Only whole names are cleaned: a part may end in a space that the name keeps.
    for (size_t i = first_new; i < out->size(); ++i) {
        exfat_node& n = *(*out)[i];
        n.name_had_invalid_chars = clean_entry_name(n.name);
    }
    return 0;
}

uint16_t exfat_set_checksum(const uint8_t* bytes, uint32_t length)
{
    uint16_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (i == 2 || i == 3)
            continue;
        // Bytes 2 and 3 hold the checksum itself. Setting the top bit of each entry's type byte
        // makes a deleted set (0x05, 0x40, 0x41) sum as its live form, so it matches the checksum
        // written while it was live.
        const uint8_t b = (i % 32 == 0) ? uint8_t(bytes[i] | 0x80) : bytes[i];
        sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

bool check_exfat_entry_set(const uint8_t* bytes, uint32_t length)
{
    // A set needs at least a File, a Stream and one Name entry, which is 96 bytes and two
    // secondaries.
    if (length < 96)
        return false;
    const uint32_t secondaries = bytes[1];
    if (secondaries < 2 || length != (secondaries + 1) * 32)
        return false;
    // The second entry must be a stream entry, live or deleted, with a nonzero 64-bit length at
    // its byte 24 and a nonzero name length.
    if ((bytes[32] | 0x80) != 0xC0 || le64(bytes + 56) == 0 || bytes[35] == 0)
        return false;
    if ((bytes[64] | 0x80) != 0xC1)
        return false;
    return exfat_set_checksum(bytes, length) == le16(bytes + 2);
}

void fetch_exfat_normal_file_cluster_nos(const exfat_volume_context* ctx, const fat_table_data* fat,
                                         const exfat_node_list& nodes)
{
    for (const auto& n : nodes) {
        // Only live files whose data follows the FAT need runs; contiguous data is known from its
        // first cluster and length.
        if (n->is_folder() || n->kind != 0 || n->use_fat_chain == 0)
            continue;
        n->runs = exfat_file_runs(ctx, fat, n->first_cluster, n->valid_length);
    }
}

void list_exfat_folder(const exfat_volume_context* ctx, const fat_table_data* fat, exfat_node* folder,
                       fat_table_data* bytes)
{
    exfat_node_list nodes;
    parse_exfat_entry_sets(bytes->bytes.get(), bytes->len, &nodes);
    bytes->bytes.reset();
    fetch_exfat_normal_file_cluster_nos(ctx, fat, nodes);
    adopt_children(folder, nodes);
}

void explore_exdir(HANDLE volume, const exfat_volume_context* ctx, const fat_table_data* fat, exfat_node* folder,
                   used_clusters* used)
{
    folder_descent path = ancestors_of(ctx, folder);
    explore_live(volume, ctx, fat, folder, used, path);
}

int32_t explore_delete_exdir(HANDLE volume, const exfat_volume_context* ctx, const exfat_allocation& allocation,
                             exfat_node* folder, used_clusters* used)
{
    folder_descent path = ancestors_of(ctx, folder);
    return explore_deleted(volume, ctx, allocation, folder, used, path);
}

std::wstring get_exfat_node_path(const exfat_node* node) { return tree_node_path(node); }

void delete_exfat_tree(std::unique_ptr<exfat_node>& node)
{
    node.reset();
}
