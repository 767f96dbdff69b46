#pragma once
// The engine's picture of the machine's storage: the partition list that each
// fetch rebuilds, the discovery status word and the unknown-layout sample.
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

#include "volume/partion_record.h"
#include "volume/partition_table.h"

constexpr uint32_t unknown_data_size = 4096;

struct disk_manager {
    std::vector<partion_record> records;
    int32_t status = 0;
    uint32_t unknown_data_length = 0;
    uint8_t* unknown_data = nullptr;  // unknown_data_size bytes, kept for the life of the process
    partion_info* exported = nullptr;  // the array handed out by the last successful fetch

    int fetch_all_partion_info(partion_info** partitions);

private:
    int build_partition_list();
};

// The singleton, created (with COM set up on the calling thread) on first use.
// Each fetch publishes its records to the scan and recovery threads
// (volume/partion_records.h), which read them by index.
disk_manager& get_disk_manager();

void init_partion_record(partion_record& record, uint32_t sector_size, uint64_t first_sector, uint64_t sector_count,
                         uint32_t index, uint32_t disk_number, const std::wstring& device_path, uint32_t removable);

// Disk level (device list, geometry, SSD list).
int enum_disk_devices(disk_manager& manager, std::vector<std::wstring>& paths);
void get_disk_geometry(HANDLE device, uint32_t& sector_size, uint64_t& disk_size);
uint32_t get_sector_size_by_read(HANDLE device);
void get_ssd_disk_numbers(std::vector<int32_t>& numbers);

// Reads sectors of an open device through the disk I/O seam; the last
// Windows error of a failed read is kept in *last_error when given.
sector_reader device_sector_reader(HANDLE device, uint32_t sector_size, DWORD* last_error = nullptr);

// One disk: its table, gaps and file systems appended to records (dynamic
// disks to dynamic_disks). -1 when the disk cannot be opened or numbered.
int parse_partion_info(disk_manager& manager, const std::wstring& device_path, std::vector<partion_record>& records,
                       std::vector<partion_record>& dynamic_disks);

// Drive letters and the volumes that match no entry.
int match_drive_letters(disk_manager& manager, std::vector<partion_record>& dynamic_disks);
int get_letter_volume_extents(disk_manager& manager, wchar_t letter, uint32_t& disk_number, uint64_t& start_offset,
                              uint64_t& free_bytes);
int get_letter_device_number(disk_manager& manager, wchar_t letter, uint32_t& disk_number, int32_t& partition_number,
                             uint64_t& free_bytes);
void dispose_dynamic_disk_and_unused_diskletters(disk_manager& manager, std::vector<partion_record>& dynamic_disks,
                                                 const std::vector<wchar_t>& unmatched_letters);
