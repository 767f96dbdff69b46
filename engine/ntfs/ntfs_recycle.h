#pragma once
// Recycle-bin names on an NTFS tree: the recycled files get their former
// names back, the index files go, the per-user folders are flattened.
#include <windows.h>
#include <string>

#include "ntfs/ntfs_mft.h"
#include "recycle/recycle_bin.h"

ntfs_tree_node* find_ntfs_node_by_path(ntfs_tree_node* root, const std::wstring& path);
void ntfs_recycle_file_rename(ntfs_tree_node* folder, const ntfs_scan_context& context, HANDLE device,
                              const ntfs_pass_control& control, const recycle_format& format = get_recycle_format());
void drop_ntfs_recycle_index_files(ntfs_tree_node* folder);
void flatten_ntfs_recycle_folders(ntfs_tree_node* recycle_folder);

// Finds the partition's recycle-bin folder in the tree and restores it as
// "回收站"; that folder, or null when the tree has none.
ntfs_tree_node* restore_ntfs_recycle_bin(ntfs_tree_node* root, const ntfs_scan_context& context, HANDLE device,
                                         const ntfs_pass_control& control);
