#include "fat/fat_scan.h"

#include "found/scan_state.h"
#include "fat/fat_records.h"
#include "fat/fat_tree.h"
#include "util/engine_util.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void set_progress(uint32_t value) { g_scan_progress = value; }

// Marks the read-problem word with what the backup copy had to fill in.
void mark_table_merged(uint32_t copied)
{
    const uint32_t shift = copied % 32;
    g_read_problem |= (1u << shift) | (2u << shift);
}

bool read_root_folder(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, used_clusters* used,
                      fat_table_data* root)
{
    const uint32_t ss = ctx->partition.sector_size;
    if (ctx->fat_bits < 32) {
        const uint64_t wanted = uint64_t(ctx->root_entry_count) * 32 / ss * ss;
        if (wanted == 0 || !allocate_with_cap(wanted, ss, root))
            return false;
        return read_volume_range(volume, root->bytes.get(), root->len, ctx->root_dir_sector * ss, ss);
    }
    return read_root_chain(volume, *ctx, L"root cluster no is invalid,value:%u, max cluster no::%u",
                           [&](uint32_t first) { return fat_folder_chain(ctx, fat, first, used); }, root);
}

std::unique_ptr<fat_node> make_root(const partion_record& partition)
{
    auto root = std::make_unique<fat_node>();
    root->entry[0x0B] = 0x10;
    root->name.assign(partition.info.name, wcsnlen(partition.info.name, 256));
    return root;
}

// Whether the bytes the record of a deleted file would read lie on clusters the
// table gives to a file now. An FAT32 entry without a high word may begin at
// any lo + k * 65536 (recovery looks for it there): it is judged only when the
// range from each such start inside the volume holds a taken cluster.
bool on_taken_clusters(const fat_volume_context* ctx, const fat_table_data* fat, cluster_range_memo* memo,
                       const fat_node* node)
{
    const uint32_t cs = cluster_size(*ctx);
    if (!node->runs.empty() || node->size() == 0 || cs == 0)
        return false;
    const uint64_t count = (uint64_t(node->size()) + cs - 1) / cs;
    const uint32_t f = fat_first_cluster(node->entry, ctx->fat_bits);
    const uint32_t limit = cluster_limit(*ctx);
    auto first_taken = [&](uint32_t from) {
        return memo->first_allocated(from, count, limit,
                                     [&](uint32_t c) { return fat_cluster_allocated(ctx, fat, c); });
    };
    if (ctx->fat_bits < 32 || node->high_word() != 0)
        return first_taken(f) != 0;
    if (f < 2)
        return false;
    // A taken cluster found for one start also lies in the ranges of the
    // starts after it that reach it, so each cluster is looked at once.
    uint64_t taken = 0;
    for (uint64_t c = f; c < limit; c += 0x10000) {
        if (taken < c && (taken = first_taken(static_cast<uint32_t>(c))) == 0)
            return false;
    }
    return true;
}

}  // namespace

uint64_t dos_time_to_filetime(uint16_t date, uint16_t time, uint16_t milliseconds)
{
    if (!is_valid_dos_date(date) || !is_valid_dos_time(time))
        return 0;
    return local_time_to_filetime(uint16_t(1980 + (date >> 9)), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                                  (time >> 5) & 0x3F, uint16_t((time & 0x1F) * 2), milliseconds);
}

void build_fat_found_record(const fat_node* node, found_file_record* record, uint64_t data_start, uint32_t cluster_bytes,
                            const std::wstring& folder_path, bool inside_recycle_bin, uint32_t fat_bits)
{
    start_found_record(node, node->size(), FAT_LIVE, folder_path, inside_recycle_bin, record);
    const uint32_t f = fat_first_cluster(node->entry, fat_bits);
    // A deleted entry without runs lies from its first cluster on, and may have
    // lost its high word (FAT32). FAT12/16 have no high word to lose: a cluster
    // number below 2 there names no data cluster, and the entry has no bytes,
    // as a live one has none.
    const bool from_first_cluster = fat_bits < 32 ? f > 1 : node->high_word() == 0;
    if (node->runs.empty() && from_first_cluster && node->kind != NODE_LIVE) {
        const int64_t offset = int64_t(data_start) + int64_t(f) * cluster_bytes - 2 * int64_t(cluster_bytes);
        record->extents.push_back({offset < 0 ? 0 : uint64_t(offset), offset < 0 ? 0 : record->size});
        record->lost_high_cluster_size = cluster_bytes;
    } else {
        node_extents(node->runs, f, data_start, cluster_bytes, record->size, &record->extents);
    }
    record->time = dos_time_to_filetime(le16(node->entry + 0x18), le16(node->entry + 0x16), 0);
}

std::unique_ptr<fat_node> do_fat_recover(HANDLE volume, const fat_volume_context* ctx, uint32_t share)
{
    const uint32_t base = g_scan_progress;
    fat_table_data fat;
    if (!read_repaired_table(volume, ctx, &fat, read_fat_data, L"main fat corrupt,read backup fat", mark_table_merged))
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    set_progress(base + share / 15);

    used_clusters used;
    fat_table_data root_data;
    if (!read_root_folder(volume, ctx, &fat, &used, &root_data))
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    set_progress(base + share / 10);

    auto root = make_root(ctx->partition);
    list_fat_folder(ctx, &fat, root.get(), &root_data);

    const size_t count = root->children.size();
    // A live folder that cannot be read leaves its siblings to be walked.
    const bool went_on = walk_root_folders(
        root.get(),
        [&](fat_node* folder) {
            explore_dir(volume, ctx, &fat, folder, &used);
            return 0;
        },
        [&](size_t i) {
            set_progress(base + share / 10 + uint32_t((uint64_t(i + 1) * 7 * share) / (uint64_t(count) * 10)));
        });
    if (!went_on)
        return root;
    tried_clusters tried;
    walk_root_folders(
        root.get(), [&](fat_node* folder) { return explore_delete_dir(volume, ctx, &fat, folder, &used, &tried); },
        [&](size_t) { set_progress(base + share * 8 / 10); });
    cluster_range_memo memo;
    drop_deleted_on_taken_clusters(root.get(),
                                   [&](const fat_node* n) { return on_taken_clusters(ctx, &fat, &memo, n); });
    return root;
}

void prune_empty_folders(fat_node* node) { prune_empty_tree(node); }

fat_node* find_fat_recycle_node(fat_node* tree, const std::wstring& folder_path)
{
    return find_recycle_tree_node(tree, folder_path);
}

void fat_recycle_file_rename(fat_node* node, const fat_volume_context* ctx, HANDLE volume)
{
    rename_recycled_tree(node, get_recycle_format(), [&](const fat_node* index) {
        return read_index_bytes(volume, *ctx, fat_first_cluster(index->entry, ctx->fat_bits), index->size());
    });
}

void drop_recycle_index_files(fat_node* node) { drop_recycle_index_tree(node, get_recycle_format()); }

void produce_fat_files(const fat_volume_context* ctx, std::unique_ptr<fat_node> node, const fat_node* recycle,
                       bool inside_recycle_bin, found_file_callback report)
{
    const uint32_t bits = ctx->fat_bits;
    produce_partition_tree(*ctx, std::move(node), recycle, inside_recycle_bin, report,
                           [bits](const fat_node* n, found_file_record* record, uint64_t data_start, uint32_t cs,
                                  const std::wstring& path, bool inside) {
                               build_fat_found_record(n, record, data_start, cs, path, inside, bits);
                           });
}

namespace {

struct fat_pass {
    using context = fat_volume_context;
    using node = fat_node;
    static constexpr auto build_context = build_fat_volume_context;
    static constexpr auto recover = do_fat_recover;
    static constexpr auto prune = prune_empty_folders;
    static constexpr auto find_recycle = find_fat_recycle_node;
    static constexpr auto rename_recycled = fat_recycle_file_rename;
    static constexpr auto drop_index_files = drop_recycle_index_files;
    static constexpr auto produce = produce_fat_files;
};

}  // namespace

int32_t scan_fat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                         uint32_t share, HANDLE volume)
{
    return scan_partition_tree<fat_pass>(partition, boot_sector, report, share, volume);
}
