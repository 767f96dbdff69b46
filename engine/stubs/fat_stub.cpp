/*
 * An exFAT scan that reads nothing and always returns -1.
 */
#include "fat/fat_scan.h"

int32_t scan_exfat_partion(partion_record*, const uint8_t*, found_file_callback, uint32_t, HANDLE) { return -1; }
