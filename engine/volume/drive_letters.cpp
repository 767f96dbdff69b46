/*
 * Names the partition records with drive letters and turns letters that match no record into
 * records of their own. match_drive_letters walks the logical-drive mask and first asks each
 * letter's volume for its disk extents, matching a record by disk number and starting byte. When
 * that fails it falls back to the storage device number and matches by disk and partition number.
 * Matched records take the letter and free space. Unmatched letters, with the dynamic disks
 * gathered earlier, go to dispose_dynamic_disk_and_unused_diskletters, which appends volume
 * records and then records for what is left free on each dynamic disk. Each failure leaves a code
 * in manager.status.
 */
#include "volume/disk_io.h"
#include "volume/disk_manager.h"

#include "util/engine_util.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// retry_not_ready makes up to 11 calls, the first plus 10 retries, with 300 ms between them, so a
// drive that stays not ready costs about 3 seconds per query.
constexpr int not_ready_retries = 10;
constexpr DWORD not_ready_wait_ms = 300;
// Measured in sectors: a free run on a dynamic disk must exceed 65536 sectors, 32 MiB with
// 512-byte sectors, to become a record.
constexpr uint64_t dynamic_free_threshold = 65536;
// More extents than any volume manager builds; the count comes back from the system.
constexpr DWORD max_volume_extents = 4096;

// volume_path gives the device path ("\\.\E:") that is opened; letter_root gives "E:" for
// free-space and drive-type queries.
std::wstring volume_path(wchar_t letter) { return std::wstring(L"\\\\.\\") + letter + L":"; }
std::wstring letter_root(wchar_t letter) { return std::wstring(1, letter) + L":"; }

HANDLE open_volume(wchar_t letter)
{
    // The share mode lets the volume be opened while other handles read or write it.
    return dio().CreateFileW(volume_path(letter).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
}

// An empty card reader or optical drive answers "not ready" for a while.
template <typename Call>
bool retry_not_ready(Call call, DWORD& error)
{
    // The loop ends on success, on any error other than ERROR_NOT_READY, or after the last retry.
    for (int attempt = 0;; ++attempt) {
        if (call())
            return true;
        // The error is taken before Sleep can replace the thread's last error.
        error = GetLastError();
        if (error != ERROR_NOT_READY || attempt == not_ready_retries)
            return false;
        dio().Sleep(not_ready_wait_ms);
    }
}

// Both matching methods: one query on the opened volume, then its free space.
int query_letter(disk_manager& manager, wchar_t letter, DWORD code, void* answer, DWORD answer_size,
                 uint64_t& free_bytes)
{
    // Status codes add the Windows error to a base: 2000000 when the open fails, 3000000 when the
    // query fails, 4000000 when free space fails. For example, error 5 on open gives 2000005. Only
    // the first two make the method return -1.
    const std::wstring path = volume_path(letter);
    HANDLE volume = open_volume(letter);
    if (volume == INVALID_HANDLE_VALUE) {
        engine_log(L" create file %ls error, code: %u ", path.c_str(), GetLastError());
        manager.status = int32_t(2000000 + GetLastError());
        return -1;
    }
    // Zeroed first, so any field the system does not write reads as zero, an extent count among
    // them.
    memset(answer, 0, answer_size);
    DWORD error = 0, got = 0;
    const bool ok = retry_not_ready(
        [&] { return dio().DeviceIoControl(volume, code, nullptr, 0, answer, answer_size, &got, nullptr) != FALSE; },
        error);
    dio().CloseHandle(volume);
    if (!ok) {
        engine_log(L" get volume extents %ls error, code: %u", path.c_str(), error);
        manager.status = int32_t(3000000 + error);
        return -1;
    }
    // If free space cannot be read, the letter still counts as located and its free bytes are
    // reported as 0.
    ULARGE_INTEGER total_free{};
    const std::wstring root = letter_root(letter);
    if (!retry_not_ready([&] { return dio().GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &total_free) != FALSE; },
                         error)) {
        engine_log(L" get device space %ls error, code: %u ", path.c_str(), error);
        manager.status = int32_t(4000000 + error);
        total_free.QuadPart = 0;
    }
    free_bytes = total_free.QuadPart;
    return 0;
}

// Overwrites the name with "X:" and zeroes the rest, so a record matched again by a later letter
// keeps only the last one.
void name_entry(partion_record& r, wchar_t letter, uint64_t free_bytes)
{
    r.info.free_bytes = free_bytes;
    memset(r.info.name, 0, sizeof(r.info.name));
    r.info.name[0] = letter;
    r.info.name[1] = L':';
    // A BitLocker volume is read through its volume, where it appears decrypted.
    if (r.info.file_sys_type == FS_BITLOCKER) {
        r.device_path = volume_path(letter);
        // The range becomes relative to the volume. For example, first 2048 and last 10239 become
        // first 0 and last 8191.
        r.last_sector -= r.first_sector;
        r.first_sector = 0;
    }
}

// A dynamic disk record paired with the sectors of it that no volume has claimed yet. The set
// starts as the disk's whole range, and claim_extent subtracts each extent found on it.
struct dynamic_disk_space {
    partion_record* disk;
    sector_range_set free_space;
};

dynamic_disk_space* find_dynamic_disk(std::vector<dynamic_disk_space>& disks, uint32_t disk_number)
{
    // A disk with sector size 0 is passed over, which keeps claim_extent from dividing by zero.
    for (dynamic_disk_space& d : disks)
        if (d.disk->disk_number == disk_number && d.disk->sector_size != 0)
            return &d;
    return nullptr;
}

void claim_extent(dynamic_disk_space& d, const DISK_EXTENT& e)
{
    const uint32_t ss = d.disk->sector_size;
    // Converts bytes to sectors. An extent at byte 1048576 of length 104857600 on 512-byte sectors
    // removes 204800 sectors starting at 2048.
    d.free_space.subtract({uint64_t(e.StartingOffset.QuadPart) / ss, uint64_t(e.ExtentLength.QuadPart) / ss});
}

uint32_t removable_by_drive_type(wchar_t letter)
{
    const std::wstring root = letter_root(letter) + L"\\";
    // Any answer other than a fixed drive, unknown or no root included, counts as removable.
    return dio().GetDriveTypeW(root.c_str()) == DRIVE_FIXED ? 0 : 1;
}

void append_volume_entry(disk_manager& manager, wchar_t letter, uint32_t sector_size, uint64_t sector_count,
                         uint32_t disk_number, uint32_t removable, int32_t code, uint64_t free_bytes)
{
    partion_record r;
    // The record's index is its position in manager.records, and it starts at sector 0 because it
    // is read through the volume path.
    init_partion_record(r, sector_size, 0, sector_count, uint32_t(manager.records.size()), disk_number,
                        volume_path(letter), removable);
    r.info.file_sys_type = code;
    r.info.free_bytes = free_bytes;
    r.info.name[0] = letter;
    r.info.name[1] = L':';
    manager.records.push_back(r);
}

// A volume whose extents span several disks (error 234 with room for one).
void add_multi_extent_volume(disk_manager& manager, HANDLE volume, wchar_t letter, DWORD extent_count,
                             std::vector<dynamic_disk_space>& disks, uint64_t total_bytes, uint64_t free_bytes)
{
    // extent_count is the count reported by the one-extent query, and it bounds the buffer
    // allocated below.
    if (extent_count == 0 || extent_count > max_volume_extents)
        return;
    const DWORD size = offsetof(VOLUME_DISK_EXTENTS, Extents) + extent_count * sizeof(DISK_EXTENT);
    std::vector<uint8_t> buffer(size, 0);
    DWORD got = 0;
    if (!dio().DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(), size, &got,
                               nullptr)) {
        engine_log(L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS ERROR_MORE_DATA,but error again code:%u", GetLastError());
        return;
    }
    const auto* answer = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    // The smaller of the two counts is used, so a count that grew between the two queries cannot
    // read past the buffer.
    const DWORD count = std::min(answer->NumberOfDiskExtents, extent_count);
    if (count == 0)
        return;
    uint64_t sum = 0;
    uint32_t sector_size = 0, removable = 0;
    bool on_dynamic_disk = false;
    for (DWORD i = 0; i < count; ++i) {
        const DISK_EXTENT& e = answer->Extents[i];
        sum += uint64_t(e.ExtentLength.QuadPart);
        if (dynamic_disk_space* d = find_dynamic_disk(disks, e.DiskNumber)) {
            claim_extent(*d, e);
            // Takes the largest sector size among the dynamic disks touched; removable comes from
            // the last such disk.
            sector_size = std::max(sector_size, d->disk->sector_size);
            removable = d->disk->info.is_removable;
            on_dynamic_disk = true;
        }
    }
    int32_t code = FS_MULTI_EXTENT_VOLUME;
    // Extents that lie on no known dynamic disk make this a letter-only volume, sized with the
    // sector size read from the volume itself.
    if (!on_dynamic_disk) {
        sector_size = get_sector_size_by_read(volume);
        removable = removable_by_drive_type(letter);
        code = FS_LETTER_ONLY_VOLUME;
    }
    // The file system's total wins when present. Otherwise the extents are summed: 1 GiB and 2 GiB
    // over 512-byte sectors give 6291456 sectors.
    const uint64_t bytes = total_bytes ? total_bytes : sum;
    if (bytes / sector_size != 0)
        append_volume_entry(manager, letter, sector_size, bytes / sector_size, answer->Extents[count - 1].DiskNumber,
                            removable, code, free_bytes);
}

// A single-extent query decides the path. Success places the volume on a dynamic disk or treats it
// as letter-only. ERROR_MORE_DATA hands the volume to add_multi_extent_volume. Any other error
// falls back to total size and device number.
void add_unmatched_volume(disk_manager& manager, wchar_t letter, std::vector<dynamic_disk_space>& disks)
{
    HANDLE volume = open_volume(letter);
    if (volume == INVALID_HANDLE_VALUE) {
        engine_log(L" create file %ls error, code: %u ", volume_path(letter).c_str(), GetLastError());
        manager.status = int32_t(5000000 + GetLastError());
        return;
    }
    ULARGE_INTEGER total{}, free_total{};
    // When free space fails both totals are zero, and a zero total makes the fallback branch add
    // nothing.
    if (!dio().GetDiskFreeSpaceExW(letter_root(letter).c_str(), nullptr, &total, &free_total))
        total.QuadPart = free_total.QuadPart = 0;
    // Zeroed first: some systems answer with no extent at all and leave the rest as it was.
    VOLUME_DISK_EXTENTS one{};
    DWORD got = 0;
    if (dio().DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &one, sizeof(one), &got,
                              nullptr)) {
        const DISK_EXTENT extent = one.NumberOfDiskExtents ? one.Extents[0] : DISK_EXTENT{};
        uint32_t sector_size, removable;
        int32_t code = FS_DYNAMIC_VOLUME;
        if (dynamic_disk_space* d = find_dynamic_disk(disks, extent.DiskNumber); d && one.NumberOfDiskExtents) {
            claim_extent(*d, extent);
            sector_size = d->disk->sector_size;
            removable = d->disk->info.is_removable;
        } else {
            sector_size = get_sector_size_by_read(volume);
            removable = removable_by_drive_type(letter);
            code = FS_LETTER_ONLY_VOLUME;
        }
        const uint64_t count = uint64_t(extent.ExtentLength.QuadPart) / sector_size;
        if (count != 0)
            append_volume_entry(manager, letter, sector_size, count, extent.DiskNumber, removable, code,
                                free_total.QuadPart);
    } else if (GetLastError() == ERROR_MORE_DATA) {
        add_multi_extent_volume(manager, volume, letter, one.NumberOfDiskExtents, disks, total.QuadPart,
                                free_total.QuadPart);
    } else {
        engine_log(L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS error,code:%u", GetLastError());
        STORAGE_DEVICE_NUMBER number{};
        if (total.QuadPart != 0) {
            const uint32_t sector_size = get_sector_size_by_read(volume);
            const uint32_t removable = removable_by_drive_type(letter);
            if (dio().DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &got,
                                      nullptr)) {
                if (total.QuadPart / sector_size != 0)
                    append_volume_entry(manager, letter, sector_size, total.QuadPart / sector_size, number.DeviceNumber,
                                        removable, FS_LETTER_ONLY_VOLUME, free_total.QuadPart);
            } else {
                engine_log(L" dispose dynamic get device number %ls error, code: %u", volume_path(letter).c_str(),
                           GetLastError());
            }
        }
    }
    // Closed only after every branch, since add_multi_extent_volume and the sector-size read still
    // use the handle.
    dio().CloseHandle(volume);
}

} // namespace

int get_letter_volume_extents(disk_manager& manager, wchar_t letter, uint32_t& disk_number, uint64_t& start_offset,
                              uint64_t& free_bytes)
{
    // This holds one extent, so a volume spread over several disks fails with error 234 (status
    // 3000234) and the letter falls back to the device number.
    VOLUME_DISK_EXTENTS answer;
    if (query_letter(manager, letter, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, &answer, sizeof(answer), free_bytes) != 0)
        return -1;
    // An answer without extents locates nothing (the device-number method is tried next).
    if (answer.NumberOfDiskExtents == 0)
        return -1;
    // Only the first extent is used to locate the volume.
    disk_number = answer.Extents[0].DiskNumber;
    start_offset = uint64_t(answer.Extents[0].StartingOffset.QuadPart);
    return 0;
}

int get_letter_device_number(disk_manager& manager, wchar_t letter, uint32_t& disk_number, int32_t& partition_number,
                             uint64_t& free_bytes)
{
    STORAGE_DEVICE_NUMBER answer;
    if (query_letter(manager, letter, IOCTL_STORAGE_GET_DEVICE_NUMBER, &answer, sizeof(answer), free_bytes) != 0)
        return -1;
    disk_number = answer.DeviceNumber;
    partition_number = int32_t(answer.PartitionNumber);
    return 0;
}

int match_drive_letters(disk_manager& manager, std::vector<partion_record>& dynamic_disks)
{
    // Bit 0 stands for A, bit 1 for B, and so on.
    const DWORD mask = dio().GetLogicalDrives();
    // Disk images come without letters unless a manifest gives them some.
    if (mask == 0 && !dio().presents_images) {
        manager.status = -21;
        return -1;
    }
    std::vector<wchar_t> unmatched;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        const wchar_t letter = wchar_t(L'A' + bit);
        std::vector<partion_record*> matches;
        uint32_t disk_number = 0;
        uint64_t offset = 0, free_bytes = 0;
        if (get_letter_volume_extents(manager, letter, disk_number, offset, free_bytes) == 0) {
            for (partion_record& r : manager.records)
                if (r.disk_number == disk_number && r.first_sector * r.sector_size == offset)
                    matches.push_back(&r);
            if (matches.empty())
                engine_log(L"disk letter:%c  get other info 1 is incorrect", letter);
        } else {
            int32_t partition_number = 0;
            engine_log(L"disk letter:%c can't get other info2,try get other info1", letter);
            if (get_letter_device_number(manager, letter, disk_number, partition_number, free_bytes) == 0) {
                // Partition number -1 cannot match a record, so the letter stays unmatched and
                // only the status is set.
                if (partition_number == -1) {
                    manager.status = disk_number == 0 ? -22 : -333;
                } else {
                    // Each letter may rewrite status, so it ends up holding whatever the last
                    // letter or query wrote.
                    manager.status = 333;
                    for (partion_record& r : manager.records)
                        if (r.disk_number == disk_number && r.partition_number == partition_number)
                            matches.push_back(&r);
                }
            } else {
                engine_log(L"disk letter:%c can't get other info1", letter);
            }
        }
        if (matches.empty())
            unmatched.push_back(letter);
        for (partion_record* r : matches)
            name_entry(*r, letter, free_bytes);
    }
    // Called even when every letter matched, so the free space of the dynamic disks is still
    // recorded.
    dispose_dynamic_disk_and_unused_diskletters(manager, dynamic_disks, unmatched);
    return 0;
}

void dispose_dynamic_disk_and_unused_diskletters(disk_manager& manager, std::vector<partion_record>& dynamic_disks,
                                                 const std::vector<wchar_t>& unmatched_letters)
{
    engine_log(L"dispose_dynamic_disk_and_unused_diskletters,size:%u unused letters size:%u ",
               unsigned(dynamic_disks.size()), unsigned(unmatched_letters.size()));
    std::vector<dynamic_disk_space> disks;
    // disks holds pointers into dynamic_disks, so that vector must not change size while disks is
    // in use.
    for (partion_record& d : dynamic_disks) {
        dynamic_disk_space space{&d, {}};
        // The whole disk range, inclusive: first 0 and last 999 give a run of 1000 sectors.
        space.free_space.insert({d.first_sector, d.last_sector - d.first_sector + 1});
        disks.push_back(space);
    }
    for (wchar_t letter : unmatched_letters)
        add_unmatched_volume(manager, letter, disks);
    for (dynamic_disk_space& d : disks) {
        // The record's type code follows the disk's partitioning style, GPT or otherwise.
        const int32_t code = d.disk->info.file_sys_type == FS_GPT_DYNAMIC_DISK ? FS_GPT_DYNAMIC_FREE : FS_MBR_DYNAMIC_FREE;
        for (const extent& run : d.free_space.ranges()) {
            if (run.count <= dynamic_free_threshold)
                continue;
            partion_record r;
            init_partion_record(r, d.disk->sector_size, run.first, run.count, uint32_t(manager.records.size()),
                                d.disk->disk_number, d.disk->device_path, d.disk->info.is_removable);
            // These free-space records carry no partition number.
            r.partition_number = -1;
            r.info.file_sys_type = code;
            manager.records.push_back(r);
        }
    }
}
