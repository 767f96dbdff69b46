#include "volume/disk_io.h"

// WMI storage query for SSD media (MediaType 4).
bool win32_get_ssd_disk_numbers(std::vector<uint32_t>& numbers)
{
    numbers.clear();
    return false;
}

// Shell folder class id of a folder (recycle-bin recognition).
bool win32_get_shell_folder_clsid(const std::wstring& path, CLSID* clsid)
{
    return false;
}
