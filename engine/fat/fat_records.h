/*
 * Declares how FAT and exFAT folder trees become found-file records. A recover pass reads the
 * table and folders into a tree. Pruning, recycle-bin lookup, renaming and dropping index files
 * then tidy that tree, and produce walks it, turning each node into a record through the matching
 * build function.
 */
#pragma once
// Found-file records of FAT and exFAT nodes, shared by the metadata passes and
// the deep detectors.
#include <cstdint>
#include <memory>
#include <string>

#include "found/found_file.h"
#include "fat/fat_dir.h"

// FILETIME (UTC) of a DOS date and time taken as local time; 0 when they are
// not a calendar time.
uint64_t dos_time_to_filetime(uint16_t date, uint16_t time, uint16_t milliseconds);

// Fills the record from the node. A deleted entry without runs gets a single extent from its first
// cluster, and fat_bits decides whether the high word counts.
void build_fat_found_record(const fat_node* node, found_file_record* record, uint64_t data_start, uint32_t cluster_bytes,
                            const std::wstring& folder_path, bool inside_recycle_bin, uint32_t fat_bits);

// Returns null when the table or root folder cannot be read or the scan stops; `share` is the span
// of progress this pass advances.
std::unique_ptr<fat_node> do_fat_recover(HANDLE volume, const fat_volume_context* ctx, uint32_t share);
void prune_empty_folders(fat_node* node);
fat_node* find_fat_recycle_node(fat_node* tree, const std::wstring& folder_path);
void fat_recycle_file_rename(fat_node* node, const fat_volume_context* ctx, HANDLE volume);
void drop_recycle_index_files(fat_node* node);
void produce_fat_files(const fat_volume_context* ctx, std::unique_ptr<fat_node> node, const fat_node* recycle,
                       bool inside_recycle_bin, found_file_callback report);

#include "fat/exfat_dir.h"

void build_exfat_found_record(const exfat_node* node, found_file_record* record, uint64_t data_start,
                              uint32_t cluster_bytes, const std::wstring& folder_path, bool inside_recycle_bin);
std::unique_ptr<exfat_node> do_exfat_recover(HANDLE volume, const exfat_volume_context* ctx, uint32_t share);
void prune_empty_exfat_folders(exfat_node* node);
exfat_node* find_exfat_recycle_node(exfat_node* tree, const std::wstring& folder_path);
void exfat_recycle_file_rename(exfat_node* node, const exfat_volume_context* ctx, HANDLE volume);
void drop_exfat_recycle_index_files(exfat_node* node);
void produce_exfat_files(const exfat_volume_context* ctx, std::unique_ptr<exfat_node> node, const exfat_node* recycle,
                         bool inside_recycle_bin, found_file_callback report);
