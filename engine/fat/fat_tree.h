#pragma once
// Steps the FAT and exFAT metadata passes share: the order of the pass, the
// table read with its backup copy, the walks below the root, and, once the
// folder tree is built, pruning, the recycle-bin folder and reporting every node.
#include <memory>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "found/scan_state.h"
#include "fat/fat_table.h"
#include "fat/folder_walk.h"
#include "recycle/recycle_bin.h"
#include "util/engine_util.h"

// Copy 0 of an allocation table, its unreadable blocks filled from copy 1 when
// there is one; merged(bytes copied) follows such a fill. False when copy 0
// could not be read at all.
template <class Ctx, class ReadCopy, class Merged>
bool read_repaired_table(HANDLE volume, const Ctx* ctx, fat_table_data* fat, ReadCopy read_copy,
                         const wchar_t* corrupt_log, Merged merged)
{
    const uint32_t got = read_copy(volume, ctx, fat, 0);
    if (!fat->bytes)
        return false;
    if (got != fat->len && ctx->fat_count > 1) {
        engine_log(corrupt_log);
        fat_table_data backup;
        read_copy(volume, ctx, &backup, 1);
        if (backup.bytes)
            merged(merge_fat_copies(fat->bytes.get(), fat->len, backup.bytes.get(), backup.len,
                                    ctx->partition.sector_size));
    }
    return true;
}

// A root folder kept in a cluster chain; chain_from(first) walks and claims it.
template <class Ctx, class ChainFrom>
bool read_root_chain(HANDLE volume, const Ctx& ctx, const wchar_t* bad_root_log, ChainFrom chain_from,
                     fat_table_data* root)
{
    const uint32_t r = ctx.root_cluster;
    if (r < 2 || r >= cluster_limit(ctx)) {
        engine_log(bad_root_log, r, cluster_limit(ctx));
        return false;
    }
    return read_folder_runs(volume, ctx, chain_from(r), root) == folder_read::ok;
}

// Walks each folder directly under the root in order ("." and ".." aside) and
// calls after(i) once child i is done; a walk that returns a negative value
// ends the loop. False when the scan was asked to stop.
template <class Node, class Walk, class After> bool walk_root_folders(Node* root, Walk walk, After after)
{
    const size_t count = root->children.size();
    for (size_t i = 0; i < count; ++i) {
        if (fat_scan_should_stop())
            return false;
        Node* child = root->children[i].get();
        if (child->is_folder() && !child->is_dot() && walk(child) < 0)
            break;
        after(i);
    }
    return true;
}

// Takes out of the tree every deleted file for which taken(node) says that
// the bytes its record would read lie on clusters the current file system
// gives to a file. Deleting a file frees its clusters, so such bytes are a
// live file's now (listed under its own name) and the old name must not be
// put on them. Folders and live files stay as they are.
template <class Node, class Taken> void drop_deleted_on_taken_clusters(Node* node, Taken taken)
{
    auto& kids = node->children;
    // One pass that keeps the order: a large folder loses many entries at once.
    size_t kept = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        Node* child = kids[i].get();
        if (child->is_folder())
            drop_deleted_on_taken_clusters(child, taken);
        else if (child->kind != 0 && taken(child))
            continue;
        if (kept != i)
            kids[kept] = std::move(kids[i]);
        ++kept;
    }
    kids.resize(kept);
}

// Removes folders without children; folders that only held empty folders stay.
template <class Node> void prune_empty_tree(Node* node)
{
    auto& kids = node->children;
    for (auto it = kids.begin(); it != kids.end();) {
        if (!(*it)->is_folder()) {
            ++it;
        } else if (!(*it)->children.empty()) {
            prune_empty_tree(it->get());
            ++it;
        } else {
            it = kids.erase(it);
        }
    }
}

// The node whose full path (plus '\') equals the wanted path without regard to
// ASCII case; siblings before their subtrees.
template <class Node> Node* find_recycle_tree_node(Node* node, const std::wstring& wanted)
{
    const std::wstring prefix = tree_node_path(node) + node->name + L"\\";
    for (auto& child : node->children)
        if (equals_ascii_nocase(prefix + child->name + L"\\", wanted))
            return child.get();
    for (auto& child : node->children)
        if (Node* hit = find_recycle_tree_node(child.get(), wanted))
            return hit;
    return nullptr;
}

// Reports a node and then its children, freeing each after it is reported.
template <class Node, class Build>
void produce_tree(std::unique_ptr<Node> node, const Node* recycle, bool parent_inside, found_file_callback report,
                  Build build)
{
    const bool inside = node.get() == recycle || parent_inside;
    found_file_record record;
    build(node.get(), &record, inside);
    report(&record, PRIORITY_METADATA);
    for (auto& child : node->children) {
        produce_tree(std::move(child), recycle, inside, report, build);
        if (fat_scan_should_stop())
            break;
    }
}

// Extents of a node whose clusters are known as runs, cut at the size.
inline void extents_from_runs(const std::vector<cluster_run>& runs, uint64_t data_start, uint32_t cs, uint64_t size,
                              std::vector<file_extent>* out)
{
    uint64_t so_far = 0;
    for (const auto& r : runs) {
        const uint64_t offset = data_start + uint64_t(r.first - 2) * cs;
        const uint64_t length = uint64_t(r.count) * cs;
        if (so_far + length >= size) {
            out->push_back({offset, size - so_far});
            return;
        }
        out->push_back({offset, length});
        so_far += length;
    }
}

// A node's extents: its runs when they are known, else one extent from its
// first cluster. An entry with neither (cluster 0 or 1) has no bytes on the
// disk and gets no extent: it is listed with size 0 (a folder) or not at all.
inline void node_extents(const std::vector<cluster_run>& runs, uint32_t first_cluster, uint64_t data_start,
                         uint32_t cs, uint64_t size, std::vector<file_extent>* out)
{
    if (!runs.empty())
        extents_from_runs(runs, data_start, cs, size, out);
    else if (first_cluster > 1)
        out->push_back({data_start + uint64_t(first_cluster - 2) * cs, size});
}

// The fields of a record that both formats fill alike; the extents and the
// time are left to the format.
template <class Node>
void start_found_record(const Node* node, uint64_t size, uint32_t live_state, const std::wstring& folder_path,
                        bool inside_recycle_bin, found_file_record* record)
{
    record->size = size;
    record->path = folder_path;
    record->name = node->name;
    record->state = live_state + node->kind;
    record->folder = node->is_folder() ? 1 : 0;
    record->in_recycle_bin = inside_recycle_bin ? 1 : 0;
    record->inline_data.reset();
    record->lost_high_cluster_size = 0;
    record->extents.clear();
}

// Gives recycled files the names they had before they were deleted. The index
// file is read on the live volume when it is there, else from the device: the
// (possibly deleted) index entry beside the data file, whole up to the format's
// largest, straight into memory, never into a file on the scanned volume.
template <class Node, class ReadIndex>
void rename_recycled_tree(Node* n, const recycle_format& format, ReadIndex read_index)
{
    if (!is_recycle_index_name(format, n->name) && is_recycle_data_name(format, n->name)) {
        const std::wstring idx = recycle_index_name_for(format, n->name);
        const std::wstring live = tree_node_path(n) + idx;
        if (file_exists(live)) {
            n->name = get_real_name(format, n->name, live);
        } else if (n->parent) {
            for (auto& sibling : n->parent->children) {
                if (sibling->name != idx)
                    continue;
                std::vector<uint8_t> bytes = read_index(sibling.get());
                std::wstring former;
                if (!bytes.empty() && parse_recycle_data(bytes.data(), bytes.size(), former))
                    n->name = former;
                break;
            }
        }
    }
    for (auto& child : n->children) {
        rename_recycled_tree(child.get(), format, read_index);
        if (fat_scan_should_stop())
            return;
    }
}

// Index files leave the tree once their data files carry the former names.
template <class Node> void drop_recycle_index_tree(Node* node, const recycle_format& format)
{
    auto& kids = node->children;
    for (auto it = kids.begin(); it != kids.end();) {
        if (is_recycle_index_name(format, (*it)->name)) {
            if ((*it)->children.empty()) {
                it = kids.erase(it);
                continue;
            }
        } else {
            drop_recycle_index_tree(it->get(), format);
        }
        ++it;
    }
}

// An index file's bytes from its first cluster on, at most the format's
// largest and never past the partition; empty when unreadable.
template <class Ctx> std::vector<uint8_t> read_index_bytes(HANDLE volume, const Ctx& ctx, uint32_t cluster, uint64_t size)
{
    const uint32_t ss = ctx.partition.sector_size;
    if (cluster < 2 || cluster >= cluster_limit(ctx) || size == 0 || ss == 0)
        return {};
    const uint64_t start = cluster_offset(ctx, cluster), end = ctx.partition.end_byte();
    if (start >= end)
        return {};
    const uint64_t most = RECYCLE_INDEX_MAX_BYTES < end - start ? RECYCLE_INDEX_MAX_BYTES : end - start;
    const uint32_t wanted = static_cast<uint32_t>(size < most ? size : most);
    std::vector<uint8_t> buf((wanted + ss - 1) / ss * ss);
    if (!read_volume_range(volume, buf.data(), static_cast<uint32_t>(buf.size()), start, ss))
        return {};
    buf.resize(wanted);
    return buf;
}

// The recycle-bin folder the scan looks for on a volume of this name.
inline std::wstring recycle_folder_path(const std::wstring& volume_name)
{
    std::wstring path = find_recycle_folders(volume_name);
    return path.empty() ? volume_name + L"\\$RECYCLE.BIN\\" : path;
}

// Reports a partition's tree through the format's record builder,
// build(node, record, data_start, cluster_bytes, folder_path, inside_recycle_bin);
// every record carries the partition's index.
template <class Ctx, class Node, class Build>
void produce_partition_tree(const Ctx& ctx, std::unique_ptr<Node> node, const Node* recycle, bool inside_recycle_bin,
                            found_file_callback report, Build build)
{
    const uint64_t data_start = ctx.data_start_sector * ctx.partition.sector_size;
    const uint32_t cs = cluster_size(ctx);
    const uint32_t index = ctx.partition.info.index;
    produce_tree(std::move(node), recycle, inside_recycle_bin, report,
                 [&](const Node* n, found_file_record* record, bool inside) {
                     build(n, record, data_start, cs, tree_node_path(n), inside);
                     record->partition_index = index;
                 });
}

// One partition's metadata pass, the same order for both formats; Pass names
// the format's context, node and steps. The tree is recovered within 7/10 of
// the share, pruned, its recycle bin named, and every node reported. 0, or -1
// when nothing was recovered or the scan was stopped.
template <class Pass>
int32_t scan_partition_tree(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                            uint32_t share, HANDLE volume)
{
    const uint32_t base = g_scan_progress;
    typename Pass::context ctx;
    std::unique_ptr<typename Pass::node> root;
    if (Pass::build_context(*partition, boot_sector, &ctx))
        root = Pass::recover(volume, &ctx, share * 7 / 10);
    if (!root) {
        g_scan_progress = base + share;
        return -1;
    }
    Pass::prune(root.get());
    g_scan_progress = base + share * 7 / 10;
    if (fat_scan_should_stop())
        return -1;
    typename Pass::node* recycle = Pass::find_recycle(root.get(), recycle_folder_path(root->name));
    if (recycle) {
        Pass::rename_recycled(recycle, &ctx, volume);
        recycle->name = L"回收站";
        Pass::drop_index_files(recycle);
    }
    Pass::produce(&ctx, std::move(root), recycle, false, report);
    g_scan_progress = base + share;
    return 0;
}
