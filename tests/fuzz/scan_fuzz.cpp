// libFuzzer target: the input is a whole partition (512-byte sectors) read
// through the disk I/O seam. Its first sector decides which metadata pass runs
// over it, exactly as the partition scan decides: NTFS, FAT12/16/32 or exFAT.
// The last input byte picks the device: bit 0 makes the partition as large as
// its boot sector says (up to 16 TiB, zeros past the input), which reaches the
// arithmetic of large volumes; bit 1 gives it 4096-byte sectors.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "fat/fat_scan.h"
#include "fuzz_device.h"
#include "ntfs/ntfs_scan.h"
#include "volume/boot_sector.h"

namespace {

uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The record size the partition scan accepts from a boot sector (power of two, 256 to 64 KiB).
uint32_t record_size_from_boot(const uint8_t* s)
{
    const int8_t c = static_cast<int8_t>(s[64]);
    uint64_t size;
    if (c > 0)
        size = uint64_t(c) * uint16_t(s[11] | (s[12] << 8)) * s[13];
    else if (c >= -16)
        size = uint64_t(1) << -c;
    else
        return 0;
    const bool power_of_two = size != 0 && (size & (size - 1)) == 0;
    return power_of_two && size >= 256 && size <= 65536 ? static_cast<uint32_t>(size) : 0;
}

// Sectors the boot sector gives its volume.
uint64_t claimed_sectors(const uint8_t* s)
{
    if (is_ntfs_boot_sector(s))
        return le64(s + 0x28) + 1;
    if (is_exfat_boot_sector(s))
        return le64(s + 0x48);
    const uint32_t small = uint32_t(s[0x13] | (s[0x14] << 8));
    return small ? small : uint32_t(s[0x20] | (s[0x21] << 8) | (s[0x22] << 16) | (uint32_t(s[0x23]) << 24));
}

void check_record(found_file_record* record, int)
{
    // The engine later reads what the extents and inline data claim; touch it all
    // so that an inline copy shorter than its claim shows up here.
    if (record->inline_data && !record->inline_data->empty()) {
        volatile uint8_t sink = 0;
        for (uint8_t b : *record->inline_data)
            sink = sink ^ b;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t sector_size = (size && (data[size - 1] & 2)) ? 4096 : 512;
    if (size < 2 * sector_size)
        return 0;
    uint64_t sectors = size / sector_size;
    if (data[size - 1] & 1)
        sectors = std::max(sectors, std::min(claimed_sectors(data), uint64_t(1) << 35));
    set_fuzz_device(data, size, sectors * sector_size);
    partion_record record;
    record.first_sector = 0;
    record.last_sector = sectors - 1;
    record.sector_size = sector_size;
    wcscpy(record.info.name, L"F:");
    HANDLE device = reinterpret_cast<HANDLE>(1);
    std::atomic<uint32_t> flags{0}, progress{0};
    if (is_ntfs_boot_sector(data)) {
        ntfs_scan_context context;
        context.partition = record;
        context.sectors_per_cluster = data[13];
        context.mft_cluster = le64(data + 48);
        context.mftmirr_cluster = le64(data + 56);
        context.mft_record_size = record_size_from_boot(data);
        if (context.mft_record_size)
            scan_ntfs_partion(context, check_record, &flags, &progress, device, 30, 0);
    } else if (is_fat_boot_sector(data)) {
        scan_fat_partion(&record, data, check_record, 30, device);
    } else if (is_exfat_boot_sector(data)) {
        scan_exfat_partion(&record, data, check_record, 30, device);
    }
    return 0;
}
