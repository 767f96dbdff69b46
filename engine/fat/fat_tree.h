#pragma once
// Steps the FAT and exFAT metadata passes share once their folder tree is
// built: pruning, finding the recycle-bin folder, and reporting every node.
#include <memory>
#include <string>

#include "api/found_file.h"
#include "fat/fat_table.h"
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
