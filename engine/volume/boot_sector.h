#pragma once
// File-system tests on the first sector of a partition (512 bytes at least).
#include <cstdint>

bool is_ntfs_boot_sector(const uint8_t* sector);
bool is_fat_boot_sector(const uint8_t* sector);
bool is_exfat_boot_sector(const uint8_t* sector);
bool is_bitlocker_boot_sector(const uint8_t* sector);
// 1 FAT32, 2 FAT16, 3 FAT12 (a FAT boot sector).
int get_fat_type(const uint8_t* sector);
