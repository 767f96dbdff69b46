#pragma once
// The one seam through which the engine reaches disks and volumes. Every
// member has the signature of the Win32 call it stands for; the real table
// calls Windows, the image table presents disk image files as disks, and
// tests may install a table that wraps either to inject faults.
#include <windows.h>
#include <setupapi.h>
#include <cstdint>
#include <string>
#include <vector>

struct disk_io {
    HDEVINFO (WINAPI *SetupDiGetClassDevsW)(const GUID*, PCWSTR, HWND, DWORD);
    BOOL (WINAPI *SetupDiEnumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
    BOOL (WINAPI *SetupDiGetDeviceInterfaceDetailW)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W,
                                                    DWORD, PDWORD, PSP_DEVINFO_DATA);
    BOOL (WINAPI *SetupDiDestroyDeviceInfoList)(HDEVINFO);

    HANDLE (WINAPI *CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL (WINAPI *DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    DWORD (WINAPI *SetFilePointer)(HANDLE, LONG, PLONG, DWORD);
    BOOL (WINAPI *SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
    BOOL (WINAPI *CancelIo)(HANDLE);
    BOOL (WINAPI *CloseHandle)(HANDLE);

    DWORD (WINAPI *GetLogicalDrives)();
    UINT (WINAPI *GetDriveTypeW)(LPCWSTR);
    BOOL (WINAPI *GetDiskFreeSpaceExW)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    BOOL (WINAPI *GetVolumePathNameW)(LPCWSTR, LPWSTR, DWORD);
    BOOL (WINAPI *GetVolumeNameForVolumeMountPointW)(LPCWSTR, LPWSTR, DWORD);
    void (WINAPI *Sleep)(DWORD);

    // Coarse members for whole platform routines.
    // Disk numbers whose media type is SSD (WMI MSFT_PhysicalDisk); false when the query failed.
    bool (*get_ssd_disk_numbers)(std::vector<uint32_t>& numbers);
    // Class id of the shell folder at path (recycle-bin recognition); false when none.
    bool (*get_shell_folder_clsid)(const std::wstring& path, CLSID* clsid);

    // True for the table that presents disk images: a machine without drive
    // letters is then normal rather than a failure of discovery.
    bool presents_images;
};

// The active table: the one installed by set_disk_io, else the image table when
// DELVER_DISK_IMAGES or DELVER_DISK_MANIFEST is set, else the Windows table.
const disk_io& dio();
// Installs a table (tests); nullptr goes back to the default choice.
void set_disk_io(const disk_io* table);
const disk_io& win32_disk_io();
// The image table when the environment asks for one, else nullptr.
const disk_io* image_disk_io_from_environment();
