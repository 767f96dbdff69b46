#pragma once
// The partition entry that crosses the DLL boundary and the engine's own record
// of one partition, whole disk, gap or lettered volume.
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 8)
struct partion_info {
    uint32_t index;             // position in the exported array
    wchar_t name[256];          // "X:" or "无盘符分区%d:"
    uint32_t is_removable;
    uint64_t total_bytes;
    uint64_t free_bytes;
    uint8_t is_ssd;
    int32_t file_sys_type;      // see file_sys codes below
    uint8_t has_recycle_folder;
};
#pragma pack(pop)
static_assert(sizeof(partion_info) == 552, "partion_info crosses the DLL boundary");
static_assert(offsetof(partion_info, name) == 4);
static_assert(offsetof(partion_info, is_removable) == 516);
static_assert(offsetof(partion_info, total_bytes) == 520);
static_assert(offsetof(partion_info, free_bytes) == 528);
static_assert(offsetof(partion_info, is_ssd) == 536);
static_assert(offsetof(partion_info, file_sys_type) == 540);
static_assert(offsetof(partion_info, has_recycle_folder) == 544);

// file_sys_type codes
enum : int32_t {
    FS_UNKNOWN = -1,
    FS_NTFS = 0,
    FS_FAT32 = 1,
    FS_FAT16 = 2,
    FS_FAT12 = 3,
    FS_EXFAT = 4,
    FS_BITLOCKER = 5,
    FS_DYNAMIC_VOLUME = 6,
    FS_MULTI_EXTENT_VOLUME = 7,
    FS_EMPTY_TABLE_DISK = 8,
    FS_LETTER_ONLY_VOLUME = 9,
    FS_DISK_NO_MBR = -2,
    FS_DISK_UNREADABLE = -3,
    FS_GAP = -4,
    FS_DISK_BAD_GPT = -5,
    FS_DISK_BAD_MBR = -6,
    FS_DISK_BAD_EXTENDED = -7,
    FS_GPT_DYNAMIC_DISK = -8,
    FS_MBR_DYNAMIC_DISK = -9,
    FS_GPT_DYNAMIC_FREE = -10,
    FS_MBR_DYNAMIC_FREE = -11,
};

struct partion_record {
    partion_info info{};
    std::wstring device_path;    // disk interface path or "\\.\X:"
    uint32_t disk_number = 0;
    int32_t partition_number = 1;
    uint64_t first_sector = 0;   // counted on device_path
    uint64_t last_sector = 0;    // inclusive
    uint32_t sector_size = 512;

    uint64_t start_byte() const { return first_sector * sector_size; }
    uint64_t end_byte() const { return (last_sector + 1) * sector_size; }
};
