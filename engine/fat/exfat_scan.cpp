#include "found/scan_state.h"
#include "fat/fat_records.h"
#include "fat/fat_scan.h"
#include "fat/fat_tree.h"
#include "util/engine_util.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

void set_progress(uint32_t value) { g_scan_progress = value; }

bool read_repaired_table(HANDLE volume, const exfat_volume_context* ctx, fat_table_data* fat)
{
    const uint32_t got = read_exfat_data(volume, ctx, fat, 0);
    if (!fat->bytes)
        return false;
    if (got != fat->len && ctx->fat_count > 1) {
        engine_log(L"main exfat corrupt,read backup exfat");
        fat_table_data backup;
        read_exfat_data(volume, ctx, &backup, 1);
        if (backup.bytes)
            merge_fat_copies(fat->bytes.get(), fat->len, backup.bytes.get(), backup.len, ctx->partition.sector_size);
    }
    return true;
}

}  // namespace

void build_exfat_found_record(const exfat_node* node, found_file_record* record, uint64_t data_start,
                              uint32_t cluster_bytes, const std::wstring& folder_path, bool inside_recycle_bin)
{
    record->size = node->valid_length;
    record->path = folder_path;
    record->name = node->name;
    record->state = EXFAT_LIVE + node->kind;
    record->folder = node->is_folder() ? 1 : 0;
    record->in_recycle_bin = inside_recycle_bin ? 1 : 0;
    record->inline_data.reset();
    record->lost_high_cluster_size = 0;
    record->extents.clear();
    if (!node->runs.empty())
        extents_from_runs(node->runs, data_start, cluster_bytes, record->size, &record->extents);
    else if (node->first_cluster > 1)
        record->extents.push_back({data_start + uint64_t(node->first_cluster - 2) * cluster_bytes, record->size});
    else
        record->extents.push_back({0, 0});
    const uint32_t stamp = le32(node->entry + 12);
    const uint32_t ms = std::min<uint32_t>(10u * node->entry[21], 999u);
    record->time = dos_time_to_filetime(uint16_t(stamp >> 16), uint16_t(stamp), uint16_t(ms));
}

std::unique_ptr<exfat_node> do_exfat_recover(HANDLE volume, const exfat_volume_context* ctx, uint32_t share)
{
    const uint32_t base = g_scan_progress;
    fat_table_data fat;
    if (!read_repaired_table(volume, ctx, &fat))
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    set_progress(base + share / 15);

    used_clusters used;
    const uint32_t r = ctx->root_cluster;
    if (r < 2 || r >= cluster_limit(*ctx)) {
        engine_log(L"exfat root cluster no is invalid,value:%u, max cluster no::%u", r, cluster_limit(*ctx));
        return nullptr;
    }
    fat_table_data root_data;
    if (read_folder_runs(volume, *ctx, exfat_folder_chain(ctx, &fat, r, &used), &root_data) != folder_read::ok)
        return nullptr;
    if (fat_scan_should_stop())
        return nullptr;
    set_progress(base + share / 10);

    auto root = std::make_unique<exfat_node>();
    root->entry[4] = 0x10;
    root->first_cluster = 0;
    root->name.assign(ctx->partition.info.name, wcsnlen(ctx->partition.info.name, 256));
    exfat_node_list nodes;
    parse_exfat_entry_sets(root_data.bytes.get(), root_data.len, &nodes);
    root_data.bytes.reset();
    fetch_exfat_normal_file_cluster_nos(ctx, &fat, nodes);
    for (auto& n : nodes) {
        n->parent = root.get();
        root->children.push_back(std::move(n));
    }
    const size_t count = root->children.size();
    for (size_t i = 0; i < count; ++i) {
        if (fat_scan_should_stop())
            return root;
        exfat_node* child = root->children[i].get();
        if (child->is_folder() && !child->is_dot())
            explore_exdir(volume, ctx, &fat, child, &used);
    }
    for (size_t i = 0; i < count; ++i) {
        if (fat_scan_should_stop())
            return root;
        exfat_node* child = root->children[i].get();
        if (child->is_folder() && !child->is_dot())
            if (explore_delete_exdir(volume, ctx, child, &used) < 0)
                break;
        set_progress(base + share * 8 / 10);
    }
    return root;
}

void prune_empty_exfat_folders(exfat_node* node) { prune_empty_tree(node); }

exfat_node* find_exfat_recycle_node(exfat_node* tree, const std::wstring& folder_path)
{
    return find_recycle_tree_node(tree, folder_path, [](const exfat_node* n) { return get_exfat_node_path(n); });
}

void exfat_recycle_file_rename(exfat_node* node, const exfat_volume_context* ctx, HANDLE volume)
{
    rename_recycled_tree(
        node, get_recycle_format(), [](const exfat_node* n) { return get_exfat_node_path(n); },
        [&](const exfat_node* index) { return read_index_bytes(volume, *ctx, index->first_cluster, index->valid_length); });
}

void drop_exfat_recycle_index_files(exfat_node* node) { drop_recycle_index_tree(node, get_recycle_format()); }

void produce_exfat_files(const exfat_volume_context* ctx, std::unique_ptr<exfat_node> node, const exfat_node* recycle,
                         bool inside_recycle_bin, found_file_callback report)
{
    const uint64_t data_start = ctx->data_start_sector * ctx->partition.sector_size;
    const uint32_t cs = cluster_size(*ctx);
    const uint32_t index = ctx->partition.info.index;
    produce_tree(std::move(node), recycle, inside_recycle_bin, report,
                 [&](const exfat_node* n, found_file_record* record, bool inside) {
                     build_exfat_found_record(n, record, data_start, cs, get_exfat_node_path(n), inside);
                     record->partition_index = index;
                 });
}

int32_t scan_exfat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                           uint32_t share, HANDLE volume)
{
    const uint32_t base = g_scan_progress;
    exfat_volume_context ctx;
    std::unique_ptr<exfat_node> root;
    if (build_exfat_volume_context(*partition, boot_sector, &ctx))
        root = do_exfat_recover(volume, &ctx, share * 7 / 10);
    if (!root) {
        set_progress(base + share);
        return -1;
    }
    prune_empty_exfat_folders(root.get());
    set_progress(base + share * 7 / 10);
    if (fat_scan_should_stop())
        return -1;
    exfat_node* recycle = find_exfat_recycle_node(root.get(), recycle_folder_path(root->name));
    if (recycle) {
        exfat_recycle_file_rename(recycle, &ctx, volume);
        recycle->name = L"回收站";
        drop_exfat_recycle_index_files(recycle);
    }
    produce_exfat_files(&ctx, std::move(root), recycle, false, report);
    set_progress(base + share);
    return 0;
}
