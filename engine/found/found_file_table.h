#pragma once
// The found-file table (its index is the file id the host recovers by), the
// duplicate filter and the report step that hands a find to the host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "found/found_file.h"

// What recovery needs of one reported file; names and paths are not kept.
struct file_table_record {
    uint64_t size = 0;
    std::vector<file_extent> extents;
    uint64_t time = 0;
    uint32_t state = 0;
    uint32_t folder = 0;
    inline_bytes inline_data;
    uint32_t partition_index = 0xFFFFFFFFu;
    uint32_t lost_high_cluster_size = 0;
    std::wstring extension;   // only when lost_high_cluster_size != 0
};

file_table_record convert_to_table_record(const found_file_record& record);
// 0 stored, -1 dropped (both segments full).
int found_file_table_add(const file_table_record& record);
// 0 found, -1 when id is not below the count (out left untouched).
int found_file_table_get(uint64_t id, file_table_record* out);
uint64_t found_file_table_count();

// Empties the table, the duplicate map and the carved-start registry (every scan start).
void clear_last_scan_files_info();

// Duplicate filter shared by the partition, folder and recycle-bin callbacks.
// True when the record is to be reported.
bool passes_duplicate_filter(const found_file_record& record, int priority);
// Enters the pair of a present record that is not reported, so later finds of
// the same data are filtered against it (folder and recycle-bin filters).
void note_present_pair(const found_file_record& record, int priority);
// True when the pair {start, size} is known; otherwise enters it with priority.
bool check_and_note_pair(uint64_t start, uint64_t size, int priority);

// First step of every found-file callback. Extents are cut at the first one
// that leaves the record's partition (what lies beyond is the next partition's
// or nothing), the size then shrinks to what the kept extents hold, and no
// size passes the partition's length unless its extents cover it (sparse
// files). False for a file left without bytes: it is not reported.
bool accept_found_record(found_file_record* record);

// The found-file callback of the partition scan: filter, then report.
void report_found_file(found_file_record* record, int priority);
// Stores the record and hands it to the host callback. False when it was not stored.
bool report_step(const found_file_record& record);

// The one record handed to the host, refilled for every report.
extern scan_file_info g_scan_file_info;
void fill_scan_file_info(const found_file_record& record, uint64_t id);

// Tests: a segment holds at most this many records (0 = no limit), so the
// segment switch can be exercised without exhausting memory.
void set_found_file_segment_limit(size_t limit);
