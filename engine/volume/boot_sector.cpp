/*
 * First-sector tests that tell NTFS, FAT, exFAT and BitLocker partitions apart by fixed fields
 * read little-endian, and a FAT type taken from the boot sector's label text.
 */
#include "volume/boot_sector.h"

#include <cstring>

namespace {
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return u16(p) | (uint32_t(u16(p + 2)) << 16); }
uint64_t u64(const uint8_t* p) { return u32(p) | (uint64_t(u32(p + 4)) << 32); }

bool has_boot_signature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool is_cluster_sector_count(uint8_t n)
{
    // Zero is excluded by the first test, because 0 & (0 - 1) is also 0. For example, 8 passes and
    // 6 fails.
    return n != 0 && (n & (n - 1)) == 0;   // 1, 2, 4 ... 128
}
} // namespace

bool is_ntfs_boot_sector(const uint8_t* s)
{
    return has_boot_signature(s) && u16(s + 14) == 0 && s[16] == 0 && u16(s + 17) == 0 && u16(s + 19) == 0 &&
           u16(s + 22) == 0 && u32(s + 32) == 0 && memcmp(s + 3, "NTFS", 4) == 0 && u64(s + 40) != 0 &&
           is_cluster_sector_count(s[13]);
}

bool is_fat_boot_sector(const uint8_t* s)
{
    return has_boot_signature(s) && (s[0] == 0xEB || s[0] == 0xE9) && (s[16] == 1 || s[16] == 2) &&
           is_cluster_sector_count(s[13]) && (u16(s + 11) & 0x1FF) == 0 && (s[21] == 0xF0 || s[21] >= 0xF8);
}

int get_fat_type(const uint8_t* s)
{
    // The digit at 58 decides only when the label at 54 begins "FAT1" and the two 16-bit fields
    // are not both zero. Otherwise the answer is FAT32.
    if ((u16(s + 17) == 0 && u16(s + 22) == 0) || memcmp(s + 54, "FAT1", 4) != 0)
        return 1;
    if (s[58] == '6')
        return 2;
    if (s[58] == '2')
        return 3;
    return 1;
}

// A sectors-per-cluster shift of 0 is a valid exFAT volume (clusters of one
// sector; mkfs.exfat -c 512 writes it), so only the sector shift must be set.
bool is_exfat_boot_sector(const uint8_t* s)
{
    return has_boot_signature(s) && u64(s + 72) != 0 && u32(s + 80) != 0 && u32(s + 84) != 0 &&
           u32(s + 88) != 0 && u32(s + 92) != 0 && u32(s + 96) != 0 && s[108] != 0 &&
           memcmp(s + 3, "EXFAT", 5) == 0 && s[108] + s[109] < 26;
}

bool is_bitlocker_boot_sector(const uint8_t* s)
{
    return memcmp(s + 3, "-FVE-FS", 7) == 0;
}
