#include "fat/fat_scan.h"

#include "found/scan_state.h"
#include "fat/fat_records.h"
#include "fat/fat_tree.h"
#include "util/engine_util.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void set_progress(uint32_t value) { g_scan_progress = value; }

// Copy 0 of the table, its unreadable sectors filled from copy 1 when there is one.
bool read_repaired_table(HANDLE volume, const fat_volume_context* ctx, fat_table_data* fat)
{
    const uint32_t got = read_fat_data(volume, ctx, fat, 0);
    if (!fat->bytes)
        return false;
    if (got != fat->len && ctx->fat_count > 1) {
        engine_log(L"main fat corrupt,read backup fat");
        fat_table_data backup;
        read_fat_data(volume, ctx, &backup, 1);
        if (backup.bytes) {
            const uint32_t r = merge_fat_copies(fat->bytes.get(), fat->len, backup.bytes.get(), backup.len,
                                                ctx->partition.sector_size);
            const uint32_t shift = r % 32;
            g_read_problem |= (1u << shift) | (2u << shift);
        }
    }
    return true;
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
    const uint32_t r = ctx->root_cluster;
    if (r < 2 || r >= cluster_limit(*ctx)) {
        engine_log(L"root cluster no is invalid,value:%u, max cluster no::%u", r, cluster_limit(*ctx));
        return false;
    }
    return read_folder_runs(volume, *ctx, fat_folder_chain(ctx, fat, r, used), root) == folder_read::ok;
}

std::unique_ptr<fat_node> make_root(const partion_record& partition)
{
    auto root = std::make_unique<fat_node>();
    root->entry[0x0B] = 0x10;
    root->name.assign(partition.info.name, wcsnlen(partition.info.name, 256));
    return root;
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
    record->size = node->size();
    record->path = folder_path;
    record->name = node->name;
    record->state = FAT_LIVE + node->kind;
    record->folder = node->is_folder() ? 1 : 0;
    record->in_recycle_bin = inside_recycle_bin ? 1 : 0;
    record->inline_data.reset();
    record->lost_high_cluster_size = 0;
    record->extents.clear();
    if (!node->runs.empty()) {
        extents_from_runs(node->runs, data_start, cluster_bytes, record->size, &record->extents);
    } else {
        const uint32_t f = fat_first_cluster(node->entry, fat_bits);
        const bool high_clear = fat_bits < 32 || node->high_word() == 0;
        if (high_clear && node->kind != NODE_LIVE) {
            const int64_t offset = int64_t(data_start) + int64_t(f) * cluster_bytes - 2 * int64_t(cluster_bytes);
            record->extents.push_back({offset < 0 ? 0 : uint64_t(offset), offset < 0 ? 0 : record->size});
            record->lost_high_cluster_size = cluster_bytes;
        } else if (f > 1) {
            record->extents.push_back({data_start + uint64_t(f - 2) * cluster_bytes, record->size});
        } else {
            record->extents.push_back({0, 0});
        }
    }
    record->time = dos_time_to_filetime(le16(node->entry + 0x18), le16(node->entry + 0x16), 0);
}

std::unique_ptr<fat_node> do_fat_recover(HANDLE volume, const fat_volume_context* ctx, uint32_t share)
{
    const uint32_t base = g_scan_progress;
    fat_table_data fat;
    if (!read_repaired_table(volume, ctx, &fat))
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
    fat_node_list nodes;
    parse_fat_dir_entries(root_data.bytes.get(), root_data.len, &nodes);
    root_data.bytes.reset();
    fetch_normal_file_cluster_nos(ctx, &fat, nodes);
    for (auto& n : nodes) {
        n->parent = root.get();
        root->children.push_back(std::move(n));
    }

    const size_t count = root->children.size();
    for (size_t i = 0; i < count; ++i) {
        if (fat_scan_should_stop())
            return root;
        fat_node* child = root->children[i].get();
        if (child->is_folder() && !child->is_dot())
            explore_dir(volume, ctx, &fat, child, &used);
        set_progress(base + share / 10 + uint32_t((uint64_t(i + 1) * 7 * share) / (uint64_t(count) * 10)));
    }
    tried_clusters tried;
    for (size_t i = 0; i < count; ++i) {
        if (fat_scan_should_stop())
            return root;
        fat_node* child = root->children[i].get();
        if (child->is_folder() && !child->is_dot())
            if (explore_delete_dir(volume, ctx, child, &used, &tried) < 0)
                break;
        set_progress(base + share * 8 / 10);
    }
    return root;
}

void prune_empty_folders(fat_node* node) { prune_empty_tree(node); }

fat_node* find_fat_recycle_node(fat_node* tree, const std::wstring& folder_path)
{
    return find_recycle_tree_node(tree, folder_path, [](const fat_node* n) { return get_fat_node_path(n); });
}

void fat_recycle_file_rename(fat_node* node, const fat_volume_context* ctx, HANDLE volume)
{
    rename_recycled_tree(
        node, get_recycle_format(), [](const fat_node* n) { return get_fat_node_path(n); },
        [&](const fat_node* index) {
            return read_index_bytes(volume, *ctx, fat_first_cluster(index->entry, ctx->fat_bits), index->size());
        });
}

void drop_recycle_index_files(fat_node* node) { drop_recycle_index_tree(node, get_recycle_format()); }

void produce_fat_files(const fat_volume_context* ctx, std::unique_ptr<fat_node> node, const fat_node* recycle,
                       bool inside_recycle_bin, found_file_callback report)
{
    const uint64_t data_start = ctx->data_start_sector * ctx->partition.sector_size;
    const uint32_t cs = cluster_size(*ctx);
    const uint32_t index = ctx->partition.info.index;
    const uint32_t bits = ctx->fat_bits;
    produce_tree(std::move(node), recycle, inside_recycle_bin, report,
                 [&](const fat_node* n, found_file_record* record, bool inside) {
                     build_fat_found_record(n, record, data_start, cs, get_fat_node_path(n), inside, bits);
                     record->partition_index = index;
                 });
}

int32_t scan_fat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                         uint32_t share, HANDLE volume)
{
    const uint32_t base = g_scan_progress;
    fat_volume_context ctx;
    std::unique_ptr<fat_node> root;
    if (build_fat_volume_context(*partition, boot_sector, &ctx))
        root = do_fat_recover(volume, &ctx, share * 7 / 10);
    if (!root) {
        set_progress(base + share);
        return -1;
    }
    prune_empty_folders(root.get());
    set_progress(base + share * 7 / 10);
    if (fat_scan_should_stop())
        return -1;
    fat_node* recycle = find_fat_recycle_node(root.get(), recycle_folder_path(root->name));
    if (recycle) {
        fat_recycle_file_rename(recycle, &ctx, volume);
        recycle->name = L"回收站";
        drop_recycle_index_files(recycle);
    }
    produce_fat_files(&ctx, std::move(root), recycle, false, report);
    set_progress(base + share);
    return 0;
}
