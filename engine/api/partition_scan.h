#pragma once
// The scan of one partition: the metadata pass of its file system, then the
// deep pass that offers every sector to the detectors and the carving.
#include <cstdint>
#include <vector>

#include "found/found_file.h"
#include "ntfs/ntfs_scan.h"
#include "volume/partion_record.h"

// A pass leaves the scan progress alone when it ends with this.
constexpr uint32_t PROGRESS_KEEP = 0xFFFFFFFFu;

// Full scan of the partition record `index`. Intermediate progress is
// published at once; the final value (100 or an error code) goes to
// *final_progress for the thread to publish after it has freed the scan slot.
int scan_file_for_partion(uint32_t index, found_file_callback callback, uint32_t* final_progress);
// Metadata pass alone, then deep pass alone (recycle-bin scan; they report
// through on_recycle_scan_file, and the recycle-bin scan publishes their ends).
int scan_file_for_partion_simple(const partion_record& record, uint32_t share);
int scan_file_for_partion_deep(const partion_record& record, uint32_t share);

enum class file_system_kind { none, ntfs, fat, exfat };
file_system_kind decide_file_system(const uint8_t* first_sector);
// MFT record size from boot byte 64; 0 unless a power of two from 256 to 65536.
uint32_t ntfs_record_size_from_boot(const uint8_t* boot_sector);
ntfs_scan_context make_ntfs_scan_context(const partion_record& record, const uint8_t* boot_sector);
bool is_known_ntfs_partion(const std::vector<ntfs_scan_context>& list, const ntfs_scan_context& context);
