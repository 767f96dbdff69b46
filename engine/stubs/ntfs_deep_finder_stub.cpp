/*
 * An NTFS deep finder that finds nothing: every query returns 0, find_mft_records reports no
 * records, and a rescan of a found partition returns -1 without reading the device.
 */
#include "ntfs/ntfs_deep_finder.h"

struct ntfs_deep_finder::state {};
ntfs_deep_finder::ntfs_deep_finder(const partion_record&) {}
ntfs_deep_finder::~ntfs_deep_finder() = default;
uint64_t ntfs_deep_finder::start() const { return 0; }
uint32_t ntfs_deep_finder::cluster_size() const { return 0; }
uint64_t ntfs_deep_finder::mft_lcn() const { return 0; }
void ntfs_deep_finder::reset_find() {}
int find_mft_records(ntfs_deep_finder*, const uint8_t*, uint32_t) { return 0; }
int rescan_found_ntfs_partion(const partion_record&, uint32_t, uint64_t, uint32_t, found_file_callback, HANDLE)
{
    return -1;
}
