/*
 * Recovers files from an exFAT partition by reading its allocation table (falling back to the
 * backup copy), its root folder chain and its allocation bitmap. It then builds a node tree under
 * a root named after the partition, walking live folders first and deleted entries second. Deleted
 * files whose clusters the bitmap still marks as allocated are dropped. exfat_pass bundles these
 * steps for scan_partition_tree, which drives the whole pass. Progress is the value found on entry
 * plus growing fractions of `share`.
 */
#include "found/scan_state.h"
#include "fat/fat_records.h"
#include "fat/fat_scan.h"
#include "fat/fat_tree.h"
#include "util/engine_util.h"

namespace {

// Reads four bytes as a little-endian 32-bit value.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

void set_progress(uint32_t value) { g_scan_progress = value; }

std::unique_ptr<exfat_node> make_root(const partion_record& partition)
{
    auto root = std::make_unique<exfat_node>();
    // Sets the exFAT directory attribute (0x10) in the attribute byte, so the root is treated as a
    // folder.
    root->entry[4] = 0x10;
    root->first_cluster = 0;
    // The name ends at the first null or after 256 units, whichever comes first.
    root->name.assign(partition.info.name, wcsnlen(partition.info.name, 256));
    return root;
}

}  // namespace

void build_exfat_found_record(const exfat_node* node, found_file_record* record, uint64_t data_start,
                              uint32_t cluster_bytes, const std::wstring& folder_path, bool inside_recycle_bin)
{
    start_found_record(node, node->valid_length, EXFAT_LIVE, folder_path, inside_recycle_bin, record);
    node_extents(node->runs, node->first_cluster, data_start, cluster_bytes, record->size, &record->extents);
    // Offset 12 holds the last-modified stamp, with the time in its low word and the date in its
    // high word.
    const uint32_t stamp = le32(node->entry + 12);
    // Byte 21 counts 10 ms steps; 150 gives 1500 ms, which is clamped to 999.
    const uint32_t ms = std::min<uint32_t>(10u * node->entry[21], 999u);
    record->time = dos_time_to_filetime(uint16_t(stamp >> 16), uint16_t(stamp), uint16_t(ms));
}

std::unique_ptr<exfat_node> do_exfat_recover(HANDLE volume, const exfat_volume_context* ctx, uint32_t share)
{
    const uint32_t base = g_scan_progress;
    fat_table_data fat;
    // Unlike FAT, a merge of the two exFAT copies leaves the read-problem word alone.
    if (!read_repaired_table(volume, ctx, &fat, read_exfat_data, L"main exfat corrupt,read backup exfat",
                             [](uint32_t) {}))
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    // For example, a share of 300 moves progress to base+20 here, base+30 after the root and
    // base+240 during the deleted walk.
    set_progress(base + share / 15);

    used_clusters used;
    fat_table_data root_data;
    if (!read_root_chain(volume, *ctx, L"exfat root cluster no is invalid,value:%u, max cluster no::%u",
                         [&](uint32_t first) { return exfat_folder_chain(ctx, &fat, first, &used); }, &root_data))
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    set_progress(base + share / 10);

    // Bits still set for a deleted entry's clusters mean a live file has them.
    exfat_allocation allocation;
    if (!read_exfat_allocation(volume, ctx, &fat, root_data.bytes.get(), root_data.len, &allocation))
        return nullptr;

    auto root = make_root(ctx->partition);
    list_exfat_folder(ctx, &fat, root.get(), &root_data);

    // Progress stays put through the live walk.
    const bool went_on = walk_root_folders(
        root.get(),
        [&](exfat_node* folder) {
            explore_exdir(volume, ctx, &fat, folder, &used);
            return 0;
        },
        [](size_t) {});
    // A stopped live walk returns the tree as far as it got, with no deleted entries added.
    if (!went_on)
        return root;
    walk_root_folders(
        root.get(), [&](exfat_node* folder) { return explore_delete_exdir(volume, ctx, allocation, folder, &used); },
        [&](size_t) { set_progress(base + share * 8 / 10); });
    // A deleted file keeps its FAT chain in exFAT: only the bitmap tells whose its clusters are.
    const uint32_t cs = cluster_size(*ctx);
    cluster_range_memo memo;
    drop_deleted_on_taken_clusters(root.get(), [&](const exfat_node* n) {
        // Only files without run lists are checked, with clusters counted by rounding up: a
        // valid_length of 5000 with 4096-byte clusters gives (4999)/4096+1 = 2. The cs check
        // guards the division.
        return n->runs.empty() && n->valid_length != 0 && cs != 0 &&
               allocation.range_allocated(n->first_cluster, (n->valid_length - 1) / cs + 1, &memo);
    });
    return root;
}

void prune_empty_exfat_folders(exfat_node* node) { prune_empty_tree(node); }

exfat_node* find_exfat_recycle_node(exfat_node* tree, const std::wstring& folder_path)
{
    return find_recycle_tree_node(tree, folder_path);
}

void exfat_recycle_file_rename(exfat_node* node, const exfat_volume_context* ctx, HANDLE volume)
{
    rename_recycled_tree(node, get_recycle_format(), [&](const exfat_node* index) {
        return read_index_bytes(volume, *ctx, index->first_cluster, index->valid_length);
    });
}

void drop_exfat_recycle_index_files(exfat_node* node) { drop_recycle_index_tree(node, get_recycle_format()); }

void produce_exfat_files(const exfat_volume_context* ctx, std::unique_ptr<exfat_node> node, const exfat_node* recycle,
                         bool inside_recycle_bin, found_file_callback report)
{
    produce_partition_tree(*ctx, std::move(node), recycle, inside_recycle_bin, report, build_exfat_found_record);
}

namespace {

// Supplies scan_partition_tree with the exFAT types and the function for each of its steps.
struct exfat_pass {
    using context = exfat_volume_context;
    using node = exfat_node;
    static constexpr auto build_context = build_exfat_volume_context;
    static constexpr auto recover = do_exfat_recover;
    static constexpr auto prune = prune_empty_exfat_folders;
    static constexpr auto find_recycle = find_exfat_recycle_node;
    static constexpr auto rename_recycled = exfat_recycle_file_rename;
    static constexpr auto drop_index_files = drop_exfat_recycle_index_files;
    static constexpr auto produce = produce_exfat_files;
};

}  // namespace

int32_t scan_exfat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                           uint32_t share, HANDLE volume)
{
    return scan_partition_tree<exfat_pass>(partition, boot_sector, report, share, volume);
}
