#pragma once
// Entry points of the FAT12/16/32 and exFAT analysers used by the scan pipeline.
#include <windows.h>
#include <cstdint>

#include "found/found_file.h"
#include "volume/partion_record.h"

// Metadata pass: 0 when the tree was built and reported, -1 when the pass
// produced nothing or was stopped. share = progress points the pass may use.
int32_t scan_fat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                         uint32_t share, HANDLE volume);
int32_t scan_exfat_partion(partion_record* partition, const uint8_t* boot_sector, found_file_callback report,
                           uint32_t share, HANDLE volume);
