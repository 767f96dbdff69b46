#pragma once
// FAT folder trees: the node, the two parsers of 32-byte directory entries,
// the descent through live folders and the reading of deleted ones.
#include <windows.h>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fat/fat_table.h"

enum : uint32_t { NODE_LIVE = 0, NODE_DELETED = 1, NODE_DEEP = 2 };

struct fat_node {
    fat_node* parent = nullptr;
    uint8_t entry[32] = {};
    uint32_t kind = NODE_LIVE;
    std::wstring name;
    std::vector<std::unique_ptr<fat_node>> children;
    std::vector<cluster_run> runs;
    bool name_had_invalid_chars = false;   // before cleaning; the deep detector skips such entries

    bool is_folder() const { return (entry[0x0B] & 0x10) != 0; }
    bool is_dot() const { return name == L"." || name == L".."; }
    uint16_t high_word() const { return uint16_t(entry[0x14] | (entry[0x15] << 8)); }
    uint16_t low_word() const { return uint16_t(entry[0x1A] | (entry[0x1B] << 8)); }
    uint32_t size() const
    {
        return uint32_t(entry[0x1C]) | (uint32_t(entry[0x1D]) << 8) | (uint32_t(entry[0x1E]) << 16) |
               (uint32_t(entry[0x1F]) << 24);
    }
};

using fat_node_list = std::vector<std::unique_ptr<fat_node>>;
// Candidates that parsed as a folder for one low cluster value but were not chosen.
using tried_clusters = std::map<uint32_t, std::set<uint32_t>>;

// First cluster as the volume stores it: FAT12/16 have no high word (those
// bytes hold other data there), FAT32 joins both halves.
uint32_t fat_first_cluster(const uint8_t* entry, uint32_t fat_bits);

uint32_t parse_fat_dir_entries(const uint8_t* bytes, uint32_t length, fat_node_list* out);
uint32_t try_parse_fdt(const uint8_t* bytes, uint32_t length, fat_node_list* out, uint32_t limit,
                       uint32_t cluster_bytes, std::vector<std::wstring>* pending, uint8_t* last_checksum);
// Whether try_parse_fdt could take an entry from these bytes or carry long-name
// parts out of them, whatever it carries in. When not, all it does with them
// is forget the parts it carries (when they hold a whole entry). Thread-safe.
bool fdt_bytes_may_hold_entries(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes);
// Whether try_parse_fdt over the bytes can add an entry, or leave long-name
// parts pending after them, whatever parts were pending before. When not,
// it leaves nothing behind but a last checksum no later entry looks at.
bool fdt_bytes_may_leave_entries(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes);
// The same two answers found entry by entry, without first ruling out whole
// blocks on a few bytes of each entry (tests hold the two to agree).
bool fdt_bytes_may_hold_entries_exact(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes);
bool fdt_bytes_may_leave_entries_exact(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes);
bool is_valid_dos_date(uint16_t date);
bool is_valid_dos_time(uint16_t time);
bool is_ansi_round_trip(const uint8_t* bytes, uint32_t count);
uint8_t short_name_checksum(const uint8_t* entry);

void fetch_normal_file_cluster_nos(const fat_volume_context* ctx, const fat_table_data* fat,
                                   const fat_node_list& nodes);
// Hangs the entries of a live folder, read into `bytes`, under it with the
// cluster runs of its files; the bytes are freed.
void list_fat_folder(const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                     fat_table_data* bytes);
// Lists a live folder and the live folders below it; a folder whose clusters do
// not start with its "." and ".." entries stays empty (they are not a folder).
int32_t explore_dir(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                    used_clusters* used);
// Reads deleted folders below `folder`; a cluster that a live folder or the
// table (a live file) holds now is not read as a deleted folder's.
int32_t explore_delete_dir(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                           used_clusters* used, tried_clusters* tried);

std::wstring get_fat_node_path(const fat_node* node);
void delete_fat_tree(std::unique_ptr<fat_node>& node);
