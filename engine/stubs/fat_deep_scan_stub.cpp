/*
 * Empty FAT and exFAT deep scanners: construction keeps nothing, and each do_scan call returns 0
 * without looking at the bytes.
 */
#include "fat/fat_deep_scan.h"

struct fat_deep_scan::state {};
fat_deep_scan::fat_deep_scan(partion_record*, found_file_callback) {}
fat_deep_scan::~fat_deep_scan() = default;
int fat_deep_scan::do_scan(const uint8_t*, uint32_t) { return 0; }

struct exfat_deep_scan::state {};
exfat_deep_scan::exfat_deep_scan(partion_record*, found_file_callback) {}
exfat_deep_scan::~exfat_deep_scan() = default;
int exfat_deep_scan::do_scan(const uint8_t*, uint32_t) { return 0; }
