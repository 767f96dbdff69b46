/*
 * Supplies the disk_io table of real Windows functions for device enumeration and file and volume
 * access, plus the WMI and shell routines defined alongside their users.
 */
#include "volume/disk_io.h"

// The platform routines behind the coarse members live with their users.
bool win32_get_ssd_disk_numbers(std::vector<uint32_t>& numbers);
bool win32_get_shell_folder_clsid(const std::wstring& path, CLSID* clsid);

static void WINAPI sleep_ms(DWORD ms) { ::Sleep(ms); }

const disk_io& win32_disk_io()
{
    // Positional initialization, so the order must match disk_io's members; the function-local
    // static is built once, on first call.
    static const disk_io table = {
        ::SetupDiGetClassDevsW, ::SetupDiEnumDeviceInterfaces, ::SetupDiGetDeviceInterfaceDetailW,
        ::SetupDiDestroyDeviceInfoList,
        ::CreateFileW, ::DeviceIoControl, ::ReadFile, ::GetOverlappedResult, ::SetFilePointer,
        ::SetFilePointerEx, ::CancelIo, ::CloseHandle,
        ::GetLogicalDrives, ::GetDriveTypeW, ::GetDiskFreeSpaceExW, ::GetVolumePathNameW,
        ::GetVolumeNameForVolumeMountPointW, sleep_ms,
        win32_get_ssd_disk_numbers, win32_get_shell_folder_clsid,
    };
    return table;
}
