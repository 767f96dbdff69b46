#pragma once
// What every analyser reports: one found file or folder, handed with its
// priority to the running scan's found-file callback.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct file_extent {
    uint64_t offset;   // byte offset on the partition record's device, or one of the marks below
    uint64_t length;
};
// A hole: bytes that read as zeros (a sparse run).
constexpr uint64_t EXTENT_HOLE = ~0ull;
// Bytes whose place the file system no longer tells (a lost extension
// record): written as zeros like a hole, but marked as unreadable.
constexpr uint64_t EXTENT_MISSING = ~0ull - 1;
// Whether the extent's bytes are read from the device.
inline bool extent_on_device(const file_extent& e) { return e.offset < EXTENT_MISSING; }

// Resident bytes are shared, not raw: a recovery may still read them after a
// new scan has reset the table that stored them.
using inline_bytes = std::shared_ptr<const std::vector<uint8_t>>;

enum found_file_state : uint32_t {
    NTFS_LIVE = 0, NTFS_DELETED = 1, NTFS_LOG_REBUILT = 2, NTFS_LOG_GUESSED = 3, NTFS_DEEP_FOUND = 4,
    FAT_LIVE = 10, FAT_DELETED = 11, FAT_DEEP = 12,
    EXFAT_LIVE = 20, EXFAT_DELETED = 21, EXFAT_DEEP = 22,
    CARVED = 30,
};

enum report_priority : int {
    PRIORITY_METADATA = 1,
    PRIORITY_NTFS_DEEP = 2,
    PRIORITY_EXFAT_DEEP = 3,
    PRIORITY_FAT_DEEP = 4,
    PRIORITY_CARVED = 5,
};

struct found_file_record {
    uint64_t size = 0;
    std::vector<file_extent> extents;
    std::wstring path;
    std::wstring name;
    uint64_t time = 0;                 // FILETIME, UTC
    uint32_t state = 0;
    uint32_t folder = 0;
    inline_bytes inline_data;          // resident data, else null
    uint32_t partition_index = 0xFFFFFFFFu;
    uint8_t in_recycle_bin = 0;
    uint32_t lost_high_cluster_size = 0;
};

using found_file_callback = void (*)(found_file_record* record, int priority);

#pragma pack(push, 8)
struct scan_file_info {
    uint64_t id;
    wchar_t name[300];
    wchar_t path[33792];
    uint32_t state;
    uint32_t folder;
    uint64_t time;
    uint64_t size;
};
#pragma pack(pop)
static_assert(sizeof(scan_file_info) == 68216, "scan_file_info crosses the DLL boundary");
static_assert(offsetof(scan_file_info, name) == 8);
static_assert(offsetof(scan_file_info, path) == 608);
static_assert(offsetof(scan_file_info, state) == 68192);
static_assert(offsetof(scan_file_info, folder) == 68196);
static_assert(offsetof(scan_file_info, time) == 68200);
static_assert(offsetof(scan_file_info, size) == 68208);

extern "C" typedef void (*scan_file_callback)(scan_file_info* info);

// The folder under which files without a known place are shown.
extern const wchar_t OTHER_FILES_FOLDER[];
