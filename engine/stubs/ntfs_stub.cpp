/*
 * An NTFS partition scan that touches no device and always returns -1.
 */
#include "ntfs/ntfs_scan.h"

int scan_ntfs_partion(ntfs_scan_context&, found_file_callback, std::atomic<uint32_t>*, std::atomic<uint32_t>*,
                      HANDLE, uint32_t, uint8_t)
{
    return -1;
}
