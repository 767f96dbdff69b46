#pragma once
// Steps the FAT and exFAT metadata passes share once their folder tree is
// built: pruning, finding the recycle-bin folder, and reporting every node.
#include <memory>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "fat/fat_table.h"
#include "recycle/recycle_bin.h"
#include "util/engine_util.h"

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
template <class Node, class PathOf> Node* find_recycle_tree_node(Node* node, const std::wstring& wanted, PathOf path_of)
{
    const std::wstring prefix = path_of(node) + node->name + L"\\";
    for (auto& child : node->children)
        if (equals_ascii_nocase(prefix + child->name + L"\\", wanted))
            return child.get();
    for (auto& child : node->children)
        if (Node* hit = find_recycle_tree_node(child.get(), wanted, path_of))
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

// Gives recycled files the names they had before they were deleted. The index
// file is read on the live volume when it is there, else from the device: the
// (possibly deleted) index entry beside the data file, whole up to the format's
// largest, straight into memory, never into a file on the scanned volume.
template <class Node, class PathOf, class ReadIndex>
void rename_recycled_tree(Node* n, const recycle_format& format, PathOf path_of, ReadIndex read_index)
{
    if (!is_recycle_index_name(format, n->name) && is_recycle_data_name(format, n->name)) {
        const std::wstring idx = recycle_index_name_for(format, n->name);
        const std::wstring live = path_of(n) + idx;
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
        rename_recycled_tree(child.get(), format, path_of, read_index);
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
