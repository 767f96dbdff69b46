/*
 * Restores a partition's recycle-bin folder in the recovered NTFS tree. It finds the folder by
 * path, renames each recycled data file to the former name its index file records, removes the
 * index files from the tree, and dissolves the folders directly under the bin whose names begin
 * with 'S' or '-'. restore_ntfs_recycle_bin runs these steps in that order. Each step changes the
 * shared node tree in place and frees the nodes it removes.
 */
#include "ntfs/ntfs_recycle.h"

#include <algorithm>
#include <cstring>

#include "ntfs/ntfs_stream.h"
#include "recycle/recycle_bin.h"
#include "util/engine_util.h"

namespace {

const wchar_t RECYCLE_FOLDER_NAME[] = L"回收站";

bool starts_with_nocase(const std::wstring& text, const std::wstring& prefix)
{
    // A prefix longer than the text fails on the size test before substr is reached; case is
    // ignored only as far as equals_ascii_nocase ignores it.
    return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

ntfs_tree_node* find_ntfs_node_by_path(ntfs_tree_node* root, const std::wstring& path)
{
    // Walk the path component by component from the root's own full path.
    std::wstring root_path = root->name.str() + L'\\';
    // Example: a root named "D:" gives "D:\"; for "D:\$RECYCLE.BIN" the walk starts at offset 3
    // and matches the single component "$RECYCLE.BIN" among the root's children.
    if (!starts_with_nocase(path, root_path))
        return nullptr;
    ntfs_tree_node* at = root;
    size_t pos = root_path.size();
    while (pos < path.size()) {
        size_t end = path.find(L'\\', pos);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring component = path.substr(pos, end - pos);
        auto it = std::find_if(at->children.begin(), at->children.end(),
                               [&](const ntfs_tree_node* c) { return equals_ascii_nocase(c->name.str(), component); });
        // A component that no child matches ends the search with null.
        if (it == at->children.end())
            return nullptr;
        at = *it;
        pos = end + 1;
    }
    // A path naming only the root itself yields null, so callers never get the root back.
    return at == root ? nullptr : at;
}

void ntfs_recycle_file_rename(ntfs_tree_node* folder, const ntfs_scan_context& context, HANDLE device,
                              const ntfs_pass_control& control, const recycle_format& format)
{
    // Depth-first walk with an explicit stack; children are pushed in reverse so they are visited
    // in list order. The bytes buffer is reused for every index file that is read.
    std::vector<ntfs_tree_node*> pending{folder};
    std::vector<uint8_t> bytes;
    while (!pending.empty()) {
        ntfs_tree_node* n = pending.back();
        pending.pop_back();
        std::wstring name = n->name.str();
        // Only data files are renamed; a name that also counts as an index name is left alone.
        if (!is_recycle_index_name(format, name) && is_recycle_data_name(format, name)) {
            std::wstring index_name = recycle_index_name_for(format, name);
            std::wstring live_path = get_ntfs_node_folder_path(n) + index_name;
            // When the index file still exists on the live volume, the former name comes from it;
            // otherwise the index node found in the tree is read from the device.
            if (!index_name.empty() && file_exists(live_path)) {
                n->name = get_real_name(format, name, live_path);
            } else if (!index_name.empty() && n->parent && format.scheme != 0) {
                // The index file is read from the disk into memory: nothing is
                // written to the volume being recovered. An INFO2 file holds
                // no former name that is read here (as get_real_name does).
                auto& siblings = n->parent->children;
                // This sibling match is exact and case-sensitive, unlike the path lookup; with no
                // such sibling the node keeps its recovered name.
                auto it = std::find_if(siblings.begin(), siblings.end(),
                                       [&](const ntfs_tree_node* s) { return s->name == index_name; });
                std::wstring former;
                if (it != siblings.end()) {
                    if (read_ntfs_node_bytes(device, context, *it, RECYCLE_INDEX_MAX_BYTES, bytes) == 0 &&
                        parse_recycle_data(bytes.data(), bytes.size(), former))
                        n->name = former;
                    else
                        engine_log(L"ntfs recycle_file_rename dump file error full path:%ls, file size:%I64u",
                                   (get_ntfs_node_folder_path(*it) + index_name).c_str(), (*it)->real_size());
                }
            }
        }
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            pending.push_back(*it);
        // Stop and pause are checked once per node, after its children are queued; a stop leaves
        // every node not yet visited with its recovered name.
        if (control.stop_requested())
            return;
        if (control.pause_requested()) {
            engine_log(L"ntfs_recycle_file_rename be paused1");
            control.wait_if_paused();
        }
    }
}

void drop_ntfs_recycle_index_files(ntfs_tree_node* folder)
{
    const recycle_format& format = get_recycle_format();
    std::vector<ntfs_tree_node*> pending{folder};
    while (!pending.empty()) {
        ntfs_tree_node* f = pending.back();
        pending.pop_back();
        // Index nodes with no children are unlinked and freed. Non-index children are queued so
        // the whole subtree is searched, while an index-named node that has children is kept but
        // not descended into.
        std::erase_if(f->children, [&](ntfs_tree_node* child) {
            bool index = is_recycle_index_name(format, child->name.str());
            if (index && child->children.empty()) {
                free_ntfs_node(child);
                return true;
            }
            if (!index)
                pending.push_back(child);
            return false;
        });
    }
}

void flatten_ntfs_recycle_folders(ntfs_tree_node* recycle_folder)
{
    std::vector<ntfs_tree_node*> lifted;
    // Grandchildren are only collected here, because appending to the same children vector inside
    // the predicate would disturb the removal in progress.
    std::erase_if(recycle_folder->children, [&](ntfs_tree_node* child) {
        if (!child->is_directory() || child->name.empty() || (child->name[0] != L'S' && child->name[0] != L'-'))
            return false;
        lifted.insert(lifted.end(), child->children.begin(), child->children.end());
        child->children.clear();
        free_ntfs_node(child);
        return true;
    });
    // Lifted nodes go to the end of the folder's list and take the folder as their parent, because
    // the node they hung from has been freed.
    for (ntfs_tree_node* n : lifted) {
        n->parent = recycle_folder;
        recycle_folder->children.push_back(n);
    }
}

ntfs_tree_node* restore_ntfs_recycle_bin(ntfs_tree_node* root, const ntfs_scan_context& context, HANDLE device,
                                         const ntfs_pass_control& control)
{
    std::wstring name = context.partition.info.name;
    // A partition with no name skips find_recycle_folders, so the default becomes
    // "\$RECYCLE.BIN\", which is looked up under the root's own name.
    std::wstring path = name.empty() ? L"" : find_recycle_folders(name);
    if (path.empty())
        path = name + L"\\$RECYCLE.BIN\\";
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    ntfs_tree_node* recycle = find_ntfs_node_by_path(root, path);
    if (!recycle)
        return nullptr;
    // Renaming must come before the index files are dropped, because it reads those index nodes
    // from the tree.
    ntfs_recycle_file_rename(recycle, context, device, control);
    recycle->name = RECYCLE_FOLDER_NAME;
    drop_ntfs_recycle_index_files(recycle);
    // The returned node lets the report mark everything below it as being in the recycle bin.
    flatten_ntfs_recycle_folders(recycle);
    return recycle;
}
