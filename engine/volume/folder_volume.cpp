#include "volume/folder_volume.h"

#include <windows.h>
#include <winioctl.h>

#include <cwctype>
#include <vector>

#include "volume/disk_io.h"

namespace {

// Room for the extents of any volume a user keeps work files on; a volume
// spread over more cannot be placed.
constexpr DWORD max_extents = 64;
// The longest path Windows accepts, with its terminator: a mount point's
// folder, like the folders it holds, may be that long.
constexpr DWORD long_path_room = 32768;

bool is_letter_root(const std::wstring& root)
{
    return root.size() == 3 && iswalpha(root[0]) && root[1] == L':' && root[2] == L'\\';
}

// "\\.\X:", "\\?\X:": the record is read through a volume, not a disk.
bool is_volume_device(const std::wstring& path)
{
    return path.size() == 6 && path[0] == L'\\' && path[1] == L'\\' && path[3] == L'\\' && path[5] == L':';
}

bool named_for_letter(const partion_record& partition, wchar_t letter)
{
    const wchar_t* name = partition.info.name;
    return name[0] && towupper(name[0]) == towupper(letter) && name[1] == L':' && name[2] == 0;
}

// The root of the volume the folder lies on: "C:\", a mount point's folder,
// a share; empty when it cannot be found.
std::wstring volume_root(const std::wstring& folder)
{
    std::vector<wchar_t> root(long_path_room);
    if (folder.empty() || !dio().GetVolumePathNameW(folder.c_str(), root.data(), long_path_room))
        return {};
    return std::wstring(root.data());
}

// The volume name ("\\?\Volume{...}\") behind a root; empty where there is
// none, as for a subst drive or a network drive.
std::wstring volume_name(const std::wstring& root)
{
    wchar_t name[MAX_PATH];
    if (!dio().GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH))
        return {};
    return std::wstring(name);
}

// The device path of the volume whose root folder is root.
std::wstring volume_device(const std::wstring& root)
{
    if (is_letter_root(root))
        return std::wstring(L"\\\\.\\") + root[0] + L":";
    std::wstring device = volume_name(root);
    if (!device.empty() && device.back() == L'\\')
        device.pop_back();
    return device;
}

// Whether the volume occupies sectors of the record's disk within the
// record's range. A volume that cannot be opened or answers no extents, or
// has more than the answer holds, cannot be placed and counts as doing so.
bool extents_overlap(const std::wstring& device, const partion_record& partition)
{
    HANDLE volume = dio().CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return true;
    std::vector<uint8_t> buffer(offsetof(VOLUME_DISK_EXTENTS, Extents) + max_extents * sizeof(DISK_EXTENT));
    DWORD got = 0;
    const bool ok = dio().DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                                          DWORD(buffer.size()), &got, nullptr) != FALSE;
    dio().CloseHandle(volume);
    const auto* answer = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    if (!ok || answer->NumberOfDiskExtents > max_extents)
        return true;
    const uint64_t start = partition.start_byte(), end = partition.end_byte();
    for (DWORD i = 0; i < answer->NumberOfDiskExtents; ++i) {
        const DISK_EXTENT& e = answer->Extents[i];
        const uint64_t from = uint64_t(e.StartingOffset.QuadPart), length = uint64_t(e.ExtentLength.QuadPart);
        if (e.DiskNumber == partition.disk_number && length != 0 && from < end && start < from + length)
            return true;
    }
    return false;
}

}  // namespace

bool folder_is_on_partition(const std::wstring& folder, const partion_record& partition)
{
    const std::wstring root = volume_root(folder);
    if (root.empty())
        return true;
    if (is_letter_root(root) && named_for_letter(partition, root[0]))
        return true;
    // A record read through a volume is known by its letter alone; its
    // offsets are the volume's, not the disk's. Only another lettered volume
    // is known to be elsewhere: a mount point may be the record's volume,
    // and a subst or network drive a folder of it.
    if (is_volume_device(partition.device_path))
        return !is_letter_root(root) || towupper(root[0]) == towupper(partition.device_path[4]) ||
               volume_name(root).empty();
    const std::wstring device = volume_device(root);
    return device.empty() || extents_overlap(device, partition);
}
