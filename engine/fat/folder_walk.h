#pragma once
// What the FAT and exFAT folder walks share whatever the entry format: cleaning
// a name read from an entry, hanging parsed entries under their folder, the
// guard against damaged trees that loop back on themselves, and a node's path.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_table.h"
#include "util/engine_util.h"

// Makes a name read from an entry safe as a path component, control characters
// included; true when it held a character a Windows name cannot (the deep
// detectors skip such entries).
inline bool clean_entry_name(std::wstring& name)
{
    const bool had_invalid = name.find_first_of(INVALID_NAME_CHARS) != std::wstring::npos;
    for (wchar_t& c : name)
        if (c < 0x20)
            c = L'_';
    replace_invalid_name_chars(name);
    return had_invalid;
}

template <class Node> void adopt_children(Node* folder, std::vector<std::unique_ptr<Node>>& nodes)
{
    for (auto& n : nodes) {
        n->parent = folder;
        folder->children.push_back(std::move(n));
    }
    nodes.clear();
}

// One walk's guard against damaged trees whose folders point back at an ancestor.
struct folder_descent {
    std::vector<uint32_t> ancestors;
    bool enter(uint32_t cluster)
    {
        if (ancestors.size() >= FAT_MAX_DEPTH || contains(cluster))
            return false;
        ancestors.push_back(cluster);
        return true;
    }
    void leave() { ancestors.pop_back(); }
    bool contains(uint32_t cluster) const
    {
        return std::find(ancestors.begin(), ancestors.end(), cluster) != ancestors.end();
    }
};

// The guard of a walk that starts at `folder`, already holding the clusters of
// the folders above it (the root by the volume's root cluster).
template <class Node, class FirstCluster>
folder_descent descent_below(const Node* folder, uint32_t root_cluster, FirstCluster first_cluster)
{
    folder_descent path;
    for (const Node* a = folder->parent; a; a = a->parent)
        path.ancestors.push_back(a->parent ? first_cluster(a) : root_cluster);
    return path;
}

// The names of the folders above a node, each followed by '\'; a damaged parent
// link cannot make it endless.
template <class Node> std::wstring tree_node_path(const Node* node)
{
    if (!node)
        return {};
    std::vector<const std::wstring*> names;
    for (const Node* a = node->parent; a; a = a->parent) {
        names.push_back(&a->name);
        if (a->parent == a || names.size() > FAT_MAX_DEPTH + 2)
            break;
    }
    std::wstring path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += **it + L"\\";
    return path;
}
