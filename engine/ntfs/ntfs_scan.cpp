#include "ntfs/ntfs_scan.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "found/scan_state.h"
#include "ntfs/ntfs_log.h"
#include "ntfs/ntfs_mft.h"
#include "ntfs/ntfs_recycle.h"
#include "ntfs/ntfs_stream.h"
#include "util/engine_util.h"

namespace {

// Everything the driver owns until the tree takes the nodes over.
struct ntfs_scan_nodes {
    std::vector<ntfs_tree_node*> a, b, c;   // from the MFT, rebuilt from the log, guessed from the log
    ntfs_reference_map map;
    ntfs_tree_node* orphan_folder = nullptr;

    std::vector<ntfs_tree_node*>* vectors[3] = {&a, &b, &c};

    ~ntfs_scan_nodes()
    {
        for (auto* v : vectors)
            clear_ntfs_node_vector(*v);
        for (auto& entry : map.entries)
            free_ntfs_node(entry.second);
        free_ntfs_node(orphan_folder);
    }
};

bool stop_at(const ntfs_pass_control& control, const wchar_t* stop_text, const wchar_t* pause_text)
{
    if (control.stop_requested()) {
        engine_log(stop_text);
        return true;
    }
    if (control.pause_requested())
        engine_log(pause_text);
    control.wait_if_paused();
    return false;
}

// Analyses $LogFile where it lies (no work file: nothing may be written near
// the deleted files) and adds the files rebuilt from it to B and the guessed ones to C.
void recover_by_log(HANDLE device, const ntfs_scan_context& context, ntfs_scan_nodes& nodes, uint32_t base,
                    uint32_t s, const ntfs_pass_control& control)
{
    auto it = std::find_if(nodes.a.begin(), nodes.a.end(), [](const ntfs_tree_node* n) {
        return n->name == L"$LogFile" && uint32_t(n->reference) == 2;
    });
    if (it == nodes.a.end())
        return;
    // The walk reads the log no further than its own record says it reaches
    // (real data never passes the allocated size): neither a restart area
    // nor a size from the disk may make it read on through the volume.
    const ntfs_tree_node* file = *it;
    ntfs_node_stream stream(device, context, file, std::min(file->real_size(), file->file_name.allocated_size));
    if (!stream.usable()) {
        engine_log(L"log file dump failure,can not scan");
        return;
    }
    control.set_progress(base + s * 12 / 30);
    if (control.stop_requested())
        return;
    control.wait_if_paused();
    ntfs_log log(stream, context.partition.sector_size, ntfs_cluster_size(context), context.mft_record_size,
                 ntfs_volume_clusters(context));
    log.set_stop_test([&control] { return control.stop_requested(); });
    if (log.parse_restart_page() < 0) {
        engine_log(L"ntfs_recover_by_log,parse_restart_page error");
        return;
    }
    if (!log.get_all_lsns()) {
        // Memory ran out for the LSNs: the records found so far are still used.
        engine_log(L"ntfs_recover_by_log,get_all_lsns error");
        g_read_problem.fetch_or(6u);
    }
    control.set_progress(base + s * 14 / 30);
    if (control.stop_requested())
        return;
    control.wait_if_paused();
    log.get_offset_map();
    log.get_delete_file_infos();
    control.set_progress(base + s * 15 / 30);
    if (control.stop_requested())
        return;
    control.wait_if_paused();
    log.recover_by_construct_mft(nodes.b);
    control.set_progress(base + s * 16 / 30);
    if (control.stop_requested())
        return;
    control.wait_if_paused();
    log.recover_by_guess(nodes.c);
    engine_log(L"recover by log ok");
}

}  // namespace

void build_ntfs_found_record(const ntfs_tree_node* node, found_file_record& record, uint64_t partition_offset,
                             uint32_t cluster_size, const std::wstring& folder_path, bool inside_recycle)
{
    record.size = node->real_size();
    record.path = folder_path;
    record.name = node->name.view();
    record.time = node->modification_time;
    record.state = node->kind;
    record.folder = node->is_directory() ? 1 : 0;
    record.in_recycle_bin = inside_recycle ? 1 : 0;
    record.lost_high_cluster_size = 0;
    record.inline_data = node->resident_data;
    record.extents.clear();
    if (node->resident_data)
        return;
    for (const ntfs_run& run : place_ntfs_runs(node->run_map)) {
        // A run that does not fit in 64 bits of bytes is no part of a real volume.
        const bool on_device = run.lcn != NTFS_SPARSE_LCN && run.lcn != NTFS_MISSING_LCN;
        if (run.length > ~0ull / cluster_size || (on_device && run.lcn > (~0ull - partition_offset) / cluster_size))
            return;
        const uint64_t offset = on_device                   ? run.lcn * cluster_size + partition_offset
                                : run.lcn == NTFS_SPARSE_LCN ? EXTENT_HOLE
                                                             : EXTENT_MISSING;
        record.extents.push_back({offset, run.length * cluster_size});
    }
}

// One folder path is built as the walk goes down, each waiting node
// remembering how much of it is its own, and it stops growing at
// NTFS_MAX_FOLDER_DEPTH: a chain of folders costs what its nodes do, not the
// square of its depth.
void produce_ntfs_files(const ntfs_scan_context& context, uint32_t cluster_size, const ntfs_tree_node* recycle_folder,
                        ntfs_tree_node* root, found_file_callback callback, int priority,
                        const ntfs_pass_control& control)
{
    struct pending {
        ntfs_tree_node* node;
        size_t path_length;   // of the node's folder path
        uint32_t depth;       // folders in that path
        bool inside_recycle;
    };
    // Every node not reported yet is freed on every way out, a callback
    // that throws included: the stack holds whole subtrees, the node being
    // reported among them until its children take its place.
    struct pending_nodes {
        std::vector<pending> stack;
        ~pending_nodes()
        {
            for (const pending& p : stack)
                delete_ntfs_subtree(p.node);
        }
    } owned;
    std::vector<pending>& stack = owned.stack;
    try {
        stack.push_back({root, 0, 0, false});
    } catch (...) {
        delete_ntfs_subtree(root);
        throw;
    }
    std::wstring path;
    uint64_t partition_offset = context.partition.start_byte();
    found_file_record record;
    bool stopped = false;
    while (!stack.empty()) {
        pending item = stack.back();
        ntfs_tree_node* node = item.node;
        if (stopped) {
            stack.pop_back();
            delete_ntfs_subtree(node);
            continue;
        }
        // Everything reported since this node was put here lay below its folder.
        path.resize(item.path_length);
        bool inside = item.inside_recycle || node == recycle_folder;
        record = found_file_record{};
        build_ntfs_found_record(node, record, partition_offset, cluster_size, path, inside);
        record.partition_index = context.partition.info.index;
        if (!is_valid_file_name(record.name))
            engine_log(L"nsfs produce invalid file,name:%s", record.name.c_str());
        callback(&record, priority);

        uint32_t child_depth = item.depth;
        if (child_depth < NTFS_MAX_FOLDER_DEPTH) {
            path += node->name.view();
            path += L'\\';
            ++child_depth;
        }
        // The node leaves the stack as its children join it: room for them
        // is made first, so that each node is held by one of the two.
        const size_t needed = stack.size() + node->children.size();
        if (needed > stack.capacity())
            stack.reserve(std::max(needed, 2 * stack.capacity()));
        stack.pop_back();
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back({*it, path.size(), child_depth, inside});
        node->children.clear();
        free_ntfs_node(node);

        if (control.stop_requested())
            stopped = true;
        else if (control.pause_requested()) {
            engine_log(L"ntfs interface be paused1");
            control.wait_if_paused();
        }
    }
}

int scan_ntfs_partion(ntfs_scan_context& context, found_file_callback callback, std::atomic<uint32_t>* flags,
                      std::atomic<uint32_t>* progress, HANDLE device, uint32_t share, uint8_t deep)
{
    ntfs_pass_control control{flags, progress};
    const uint32_t base = control.progress_value();
    const uint32_t s = share;
    ntfs_scan_nodes nodes;

    if (ntfs_recover_by_mft(device, context, nodes.a, s / 3, control) < 0) {
        engine_log(L"recover by mft failure,exit");
        return -1;
    }
    engine_log(L"recover by mft ok");
    control.set_progress(base + s / 3);
    if (stop_at(control, L"recover exit because stop flag set1", L"ntfs interface be paused3"))
        return -1;

    // The log only adds to what the table gave: memory that runs out in its
    // analysis costs what the log would have added, never the table's files.
    try {
        recover_by_log(device, context, nodes, base, s, control);
    } catch (const std::bad_alloc&) {
        clear_ntfs_node_vector(nodes.b);
        clear_ntfs_node_vector(nodes.c);
        engine_log(L"ntfs_recover_by_log,out of memory, the log's files dropped");
    }
    control.set_progress(base + s * 17 / 30);
    if (stop_at(control, L"recover exit because stop flag set2", L"ntfs interface be paused5"))
        return -1;

    if (!remove_duplicate_ntfs_nodes(nodes.vectors, deep != 0, control))
        return -1;
    engine_log(L"clear repeat ok");
    control.set_progress(base + s * 2 / 3);
    if (stop_at(control, L"recover exit because stop flag set32", L"ntfs interface be paused7"))
        return -1;
    if (!build_ntfs_reference_map(nodes.vectors, nodes.map, base, s, control))
        return -1;

    nodes.orphan_folder = make_ntfs_orphan_folder();
    ntfs_tree_node* root = build_ntfs_tree(nodes.orphan_folder, nodes.map);
    control.set_progress(base + s * 27 / 30);
    if (!root) {
        engine_log(L"build tree failure ");
        control.set_progress(base + s);
        return -1;
    }
    // From here the tree owns every node.
    nodes.map.entries.clear();
    nodes.orphan_folder = nullptr;
    struct tree_owner {
        ntfs_tree_node* root;
        ~tree_owner() { delete_ntfs_subtree(root); }
    } tree{root};
    if (control.stop_requested()) {
        engine_log(L"recover exit because stop flag set6");
        return -1;
    }
    control.wait_if_paused();

    prune_empty_ntfs_folders(root);
    engine_log(L"build tree ok ");
    std::wstring partition_name = context.partition.info.name;
    if (!partition_name.empty())
        root->name = partition_name;

    ntfs_tree_node* recycle_folder = restore_ntfs_recycle_bin(root, context, device, control);
    // The pass has done its work once the report ends, stopped or not: the
    // caller looks at the stop bit itself.
    tree.root = nullptr;
    produce_ntfs_files(context, ntfs_cluster_size(context), recycle_folder, root, callback, deep + 1, control);
    control.set_progress(base + s);
    return 0;
}
