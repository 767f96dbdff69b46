#pragma once
// exFAT folder trees: entry sets, their checksum, the descent through live
// folders and the reading of deleted ones.
#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_table.h"

struct exfat_node {
    exfat_node* parent = nullptr;
    uint8_t entry[32] = {};          // the File entry
    uint32_t kind = 0;               // 0 live, 1 deleted, 2 deep find
    uint32_t first_cluster = 2;
    uint8_t use_fat_chain = 0;       // 0: the data is contiguous
    uint64_t valid_length = 0;
    std::wstring name;
    std::vector<std::unique_ptr<exfat_node>> children;
    std::vector<cluster_run> runs;
    bool name_had_invalid_chars = false;   // before cleaning; the deep detector skips such entries

    bool is_folder() const { return (entry[4] & 0x10) != 0; }
    bool is_dot() const { return name == L"." || name == L".."; }
};

using exfat_node_list = std::vector<std::unique_ptr<exfat_node>>;

uint32_t parse_exfat_entry_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* out);
// Checked entry sets of a raw block; returns the bytes at its end that may
// begin a set continuing in the next block.
uint32_t find_exfat_entry_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* out);
bool check_exfat_entry_set(const uint8_t* bytes, uint32_t length);
uint16_t exfat_set_checksum(const uint8_t* bytes, uint32_t length);

void fetch_exfat_normal_file_cluster_nos(const exfat_volume_context* ctx, const fat_table_data* fat,
                                         const exfat_node_list& nodes);
// Hangs the entry sets of a live folder, read into `bytes`, under it with the
// cluster runs of its fragmented files; the bytes are freed.
void list_exfat_folder(const exfat_volume_context* ctx, const fat_table_data* fat, exfat_node* folder,
                       fat_table_data* bytes);
void explore_exdir(HANDLE volume, const exfat_volume_context* ctx, const fat_table_data* fat, exfat_node* folder,
                   used_clusters* used);
// Reads deleted folders below `folder`, leaving out the clusters a live folder
// or, by the bitmap, a live file holds now.
int32_t explore_delete_exdir(HANDLE volume, const exfat_volume_context* ctx, const exfat_allocation& allocation,
                             exfat_node* folder, used_clusters* used);

std::wstring get_exfat_node_path(const exfat_node* node);
void delete_exfat_tree(std::unique_ptr<exfat_node>& node);
