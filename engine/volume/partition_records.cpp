/*
 * Turns one disk's partition table into partition records. parse_partion_info opens the disk and
 * reads sector 0, then read_table_extents either yields usable extents or stands the whole disk in
 * with a single coded entry. Usable extents become one entry each, followed by entries for large
 * unallocated gaps and the file system found at each entry's first sector. Entries are appended to
 * the caller's list from the size it had on entry, and dynamic disks go to a separate list.
 * Failures are reported through manager.status, and manager.unknown_data keeps a sample of table
 * bytes and one unrecognized partition sector.
 */
#include "volume/boot_sector.h"
#include "volume/disk_io.h"
#include "volume/disk_manager.h"

#include "util/engine_util.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>

namespace {

// The sample's first four bytes are its header, which leaves the rest for table bytes.
constexpr uint32_t sample_table_room = unknown_data_size - 4;
constexpr uint64_t sample_partition_threshold = 4294967296ull;  // entries above 4 GiB only
// At 512-byte sectors this is 32 MiB; append_gaps lowers it to a sixty-fourth of any disk whose
// size is known.
constexpr uint64_t gap_threshold_sectors = 65536;

// The first matching check wins; for a FAT boot sector the code is whatever FAT variant
// get_fat_type reports.
int32_t file_sys_type_of(const uint8_t* sector)
{
    if (is_ntfs_boot_sector(sector))
        return FS_NTFS;
    if (is_fat_boot_sector(sector))
        return get_fat_type(sector);
    if (is_exfat_boot_sector(sector))
        return FS_EXFAT;
    if (is_bitlocker_boot_sector(sector))
        return FS_BITLOCKER;
    return FS_UNKNOWN;
}

// What the per-disk step knows about the disk it is reading.
struct disk_facts {
    std::wstring path;
    // Open from open_disk until parse_partion_info closes it; every read of the disk goes through
    // it.
    HANDLE handle;
    uint32_t disk_number;
    uint32_t removable;
    uint32_t sector_size;
    uint64_t disk_size;
    // Zero means the size is unknown: whole-disk entries are then skipped, and the gap search ends
    // at the last used sector.
    uint64_t sectors;
    // The value get_partion_table_type gives for sector 0.
    int table_kind;
};

// Table bytes of the sample: kind 0 sector 0; kind 1 sector 0 and the EBR
// chain; kind 3 sector 0, the GPT header and the start of its entry array.
uint32_t copy_table_bytes(const disk_facts& disk, const sector_reader& read, const uint8_t* sector0, uint8_t* dest,
                          uint32_t room, bool leave_room_for_partition)
{
    // Each kind starts from at most one sector, clipped to the room given.
    const uint32_t first = std::min(disk.sector_size, room);
    switch (disk.table_kind) {
    case TABLE_MBR:
        memcpy(dest, sector0, first);
        return first;
    case TABLE_EXTENDED:
        return get_extend_partion_data(read, disk.sector_size, dest, room);
    case TABLE_GPT: {
        memcpy(dest, sector0, first);
        uint32_t rest = room - first;
        // Only the GPT case holds back 512 bytes for the partition sector that fill_sample
        // appends; the extended case passes the full room on.
        if (leave_room_for_partition && rest > 512)
            rest -= 512;
        return first + get_gpt_data(read, disk.sector_size, dest + first, rest);
    }
    default:
        return 0;
    }
}

void fill_sample(disk_manager& manager, const disk_facts& disk, const sector_reader& read, const uint8_t* sector0,
                 const uint8_t* partition_sector)
{
    uint8_t* data = manager.unknown_data;
    const uint32_t length = copy_table_bytes(disk, read, sector0, data + 4, sample_table_room, partition_sector != nullptr);
    // Header: byte 0 is the table kind, byte 1 is zero, and bytes 2 and 3 hold the table length
    // low byte first. For example, 512 table bytes give 0x00, 0x02 and a length of 516 before any
    // partition sector.
    data[0] = uint8_t(disk.table_kind);
    data[1] = 0;
    data[2] = uint8_t(length);
    data[3] = uint8_t(length >> 8);
    manager.unknown_data_length = 4 + length;
    if (partition_sector) {
        // The partition sector is cut to whatever room remains, which can be nothing.
        const uint32_t tail = std::min(disk.sector_size, unknown_data_size - manager.unknown_data_length);
        memcpy(data + manager.unknown_data_length, partition_sector, tail);
        manager.unknown_data_length += tail;
    }
}

void append_entry(std::vector<partion_record>& list, const disk_facts& disk, uint64_t first, uint64_t count,
                  uint32_t index, int32_t code, int32_t partition_number)
{
    partion_record r;
    // init_partion_record fills the common fields, and the type and partition number set after it
    // override its values.
    init_partion_record(r, disk.sector_size, first, count, index, disk.disk_number, disk.path, disk.removable);
    r.info.file_sys_type = code;
    r.partition_number = partition_number;
    list.push_back(r);
}

// Whole-disk entries exist only when the disk's size is known.
void append_whole_disk(std::vector<partion_record>& list, const disk_facts& disk, uint32_t index, int32_t code)
{
    if (disk.sectors != 0)
        append_entry(list, disk, 0, disk.sectors, index, code, 1);
}

void append_gaps(std::vector<partion_record>& records, size_t first, const disk_facts& disk)
{
    sector_range_set used;
    for (size_t i = first; i < records.size(); ++i)
        used.insert({records[i].first_sector, records[i].last_sector - records[i].first_sector + 1});
    sector_range_set free_space;
    if (disk.sectors != 0) {
        free_space.insert({0, disk.sectors});
    } else if (!used.empty()) {
        const extent& last = used.ranges().back();
        if (last.first + last.count != 0)
            free_space.insert({0, last.first + last.count});
    }
    free_space.subtract(used);
    // Example: a disk of 1,000,000 sectors gives a threshold of 15,625, so only gaps of 15,626
    // sectors or more become entries. Disks of 4,194,304 sectors or more keep 65,536.
    uint64_t threshold = gap_threshold_sectors;
    if (disk.sectors != 0 && disk.sectors / 64 < threshold)
        threshold = disk.sectors / 64;
    for (const extent& gap : free_space.ranges())
        if (gap.count > threshold)
            append_entry(records, disk, gap.first, gap.count, uint32_t(records.size()), FS_GAP, -2);
}

void detect_file_systems(disk_manager& manager, std::vector<partion_record>& records, size_t first,
                         const disk_facts& disk, const sector_reader& read, const uint8_t* sector0)
{
    std::vector<uint8_t> sector(disk.sector_size);
    // Gaps appended by append_gaps are visited too, so a gap whose first sector holds a known boot
    // sector gets that type in place of FS_GAP.
    for (size_t i = first; i < records.size(); ++i) {
        partion_record& r = records[i];
        DWORD error = 0;
        if (!device_sector_reader(disk.handle, disk.sector_size, &error)(r.first_sector, 1, sector.data())) {
            engine_log(L"get partion file sys, read data for pariont:%ls error, code: %u", r.device_path.c_str(), error);
            // The status holds the Windows error plus 1,000,000, and only the last failing entry's
            // code is kept.
            manager.status = int32_t(1000000 + error);
            continue;
        }
        const int32_t code = file_sys_type_of(sector.data());
        if (code != FS_UNKNOWN) {
            r.info.file_sys_type = code;
            continue;
        }
        // Only the first unrecognized entry over 4 GiB whose partition number is not -1 fills the
        // sample, and only while no earlier call has filled it.
        if (r.info.total_bytes > sample_partition_threshold && r.partition_number != -1 &&
            manager.unknown_data_length == 0)
            fill_sample(manager, disk, read, sector0, sector.data());
    }
}

// Opens the disk and learns its number, removable flag and geometry.
bool open_disk(disk_manager& manager, disk_facts& disk)
{
    // Read access with shared read and write lets the disk open while other handles to it exist.
    disk.handle = dio().CreateFileW(disk.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (disk.handle == INVALID_HANDLE_VALUE) {
        engine_log(L"create file error device:%ls,error code:%u", disk.path.c_str(), GetLastError());
        manager.status = -6;
        return false;
    }
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    if (!dio().DeviceIoControl(disk.handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &got,
                               nullptr)) {
        engine_log(L"get device number  device:%ls,error code:%u", disk.path.c_str(), GetLastError());
        manager.status = -7;
        // Closed here because the caller closes the handle only after a successful open.
        dio().CloseHandle(disk.handle);
        return false;
    }
    disk.disk_number = number.DeviceNumber;
    STORAGE_HOTPLUG_INFO hotplug{};
    // Removable stays 0 when the hotplug query fails; that failure is only logged.
    disk.removable = 0;
    if (dio().DeviceIoControl(disk.handle, IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &hotplug, sizeof(hotplug), &got,
                              nullptr))
        disk.removable = (hotplug.MediaRemovable || hotplug.DeviceHotplug) ? 1 : 0;
    else
        engine_log(L" IOCTL_STORAGE_GET_HOTPLUG_INFO failure %ls error, code: %u", disk.path.c_str(), GetLastError());
    get_disk_geometry(disk.handle, disk.sector_size, disk.disk_size);
    // Whole sectors only; for example, 1,000,204,886,016 bytes at 512 bytes a sector give
    // 1,953,525,168.
    disk.sectors = disk.disk_size / disk.sector_size;
    return true;
}

// The extents of the disk's table, or the code of the whole-disk entry that
// stands for a table that cannot be used (0 when the disk is done).
int32_t read_table_extents(disk_manager& manager, disk_facts& disk, const sector_reader& read, const uint8_t* sector0,
                           std::vector<extent>& extents, std::vector<partion_record>& records,
                           std::vector<partion_record>& dynamic_disks)
{
    // Table entries are checked against the disk's sector count, or against
    // unknown_disk_size_limit when the size is unknown.
    const uint64_t limit = disk.sectors ? disk.sectors : unknown_disk_size_limit;
    switch (disk.table_kind) {
    case TABLE_GPT: {
        std::vector<gpt_entry> entries;
        if (parse_gpt_data(read, disk.sector_size, entries) < 0 || gpt_entries_to_extents(entries, extents, limit) < 0) {
            manager.status = -10;
            append_whole_disk(records, disk, uint32_t(records.size()), FS_DISK_BAD_GPT);
            // Written with no partition sector, this sample replaces whatever manager held from
            // earlier disks.
            fill_sample(manager, disk, read, sector0, nullptr);
            return FS_DISK_BAD_GPT;
        }
        if (is_gpt_dynamic_disk(entries)) {
            engine_log(L"parse partion info is gpt dynamic volume,not support now,  device:%ls", disk.path.c_str());
            // The dynamic disk goes to its own list but takes the index the entry would have had
            // in records.
            append_whole_disk(dynamic_disks, disk, uint32_t(records.size()), FS_GPT_DYNAMIC_DISK);
            manager.status = 3;
            return FS_GPT_DYNAMIC_DISK;
        }
        return 0;
    }
    case TABLE_MBR: {
        std::vector<mbr_entry> slots, used;
        read_mbr_entries(sector0, slots);
        // Empty slots are dropped first, so only used MBR entries become extents.
        std::copy_if(slots.begin(), slots.end(), std::back_inserter(used), [](const mbr_entry& e) { return !e.empty(); });
        if (mbr_entries_to_extents(used, extents, limit) < 0) {
            manager.status = -11;
            append_whole_disk(records, disk, uint32_t(records.size()), FS_DISK_BAD_MBR);
            fill_sample(manager, disk, read, sector0, nullptr);
            return FS_DISK_BAD_MBR;
        }
        return 0;
    }
    case TABLE_EXTENDED: {
        std::vector<mbr_entry> entries;
        if (parse_extend_partion_header(read, disk.sector_size, entries) < 0 ||
            mbr_entries_to_extents(entries, extents, limit) < 0) {
            manager.status = -12;
            append_whole_disk(records, disk, uint32_t(records.size()), FS_DISK_BAD_EXTENDED);
            fill_sample(manager, disk, read, sector0, nullptr);
            return FS_DISK_BAD_EXTENDED;
        }
        return 0;
    }
    case TABLE_MBR_DYNAMIC:
        engine_log(L"parse partion info dynamic volume,not support now,  device:%ls", disk.path.c_str());
        append_whole_disk(dynamic_disks, disk, uint32_t(records.size()), FS_MBR_DYNAMIC_DISK);
        manager.status = 2;
        return FS_MBR_DYNAMIC_DISK;
    default:
        // Any other table kind yields FS_DISK_NO_MBR with no status change and no sample.
        engine_log(L"parse partion info mbr corrupted,  device:%ls", disk.path.c_str());
        append_whole_disk(records, disk, uint32_t(records.size()), FS_DISK_NO_MBR);
        return FS_DISK_NO_MBR;
    }
}

} // namespace

int parse_partion_info(disk_manager& manager, const std::wstring& device_path, std::vector<partion_record>& records,
                       std::vector<partion_record>& dynamic_disks)
{
    disk_facts disk{};
    disk.path = device_path;
    // Returns -1 only when the disk cannot be opened. Every later outcome returns 0, with the
    // result left in records, dynamic_disks and manager.status.
    if (!open_disk(manager, disk))
        return -1;
    const size_t first = records.size();
    DWORD error = 0;
    const sector_reader read = device_sector_reader(disk.handle, disk.sector_size, &error);
    std::vector<uint8_t> sector0(disk.sector_size);
    if (!read(0, 1, sector0.data())) {
        engine_log(L"parse partion info read data  device:%ls,error code:%u", device_path.c_str(), error);
        // A CRC error gets its own status, -9999, apart from other read failures at -9.
        manager.status = error == ERROR_CRC ? -9999 : -9;
        append_whole_disk(records, disk, uint32_t(first), FS_DISK_UNREADABLE);
        dio().CloseHandle(disk.handle);
        return 0;
    }
    disk.table_kind = get_partion_table_type(sector0.data());
    std::vector<extent> extents;
    // A nonzero code means the disk is already represented by a whole-disk entry, or by none when
    // its size is unknown, so no partition entries follow.
    if (read_table_extents(manager, disk, read, sector0.data(), extents, records, dynamic_disks) != 0) {
        dio().CloseHandle(disk.handle);
        return 0;
    }
    // A table with no extents on a disk of known size becomes one FS_EMPTY_TABLE_DISK entry. With
    // the size unknown, the disk adds nothing, because the steps below have no extents and no disk
    // size to work from.
    if (extents.empty() && disk.disk_size != 0) {
        append_whole_disk(records, disk, uint32_t(first), FS_EMPTY_TABLE_DISK);
        dio().CloseHandle(disk.handle);
        return 0;
    }
    // n counts from 1, so the first extent takes index first and partition number 1, and the third
    // takes first+2 and number 3.
    for (size_t n = 1; n <= extents.size(); ++n)
        append_entry(records, disk, extents[n - 1].first, extents[n - 1].count, uint32_t(first - 1 + n), FS_UNKNOWN,
                     int32_t(n));
    append_gaps(records, first, disk);
    detect_file_systems(manager, records, first, disk, read, sector0.data());
    dio().CloseHandle(disk.handle);
    return 0;
}
