#include "volume/folder_volume.h"

#include <windows.h>
#include <winioctl.h>

#include <cwctype>
#include <vector>

#include "volume/disk_io.h"

namespace {

// Room for the extents of any volume a user keeps work files on; a spanned
// volume with more is still compared by its first ones.
constexpr DWORD max_extents = 64;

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

// The device path of the volume whose root folder is root.
std::wstring volume_device(const std::wstring& root)
{
    if (is_letter_root(root))
        return std::wstring(L"\\\\.\\") + root[0] + L":";
    wchar_t name[MAX_PATH];
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH))
        return {};
    std::wstring device(name);
    if (!device.empty() && device.back() == L'\\')
        device.pop_back();
    return device;
}

bool extents_overlap(const std::wstring& device, const partion_record& partition)
{
    HANDLE volume = dio().CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> buffer(offsetof(VOLUME_DISK_EXTENTS, Extents) + max_extents * sizeof(DISK_EXTENT));
    DWORD got = 0;
    const bool ok = dio().DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                                          DWORD(buffer.size()), &got, nullptr) != FALSE;
    dio().CloseHandle(volume);
    if (!ok)
        return false;
    const auto* answer = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    const DWORD count = answer->NumberOfDiskExtents < max_extents ? answer->NumberOfDiskExtents : max_extents;
    const uint64_t start = partition.start_byte(), end = partition.end_byte();
    for (DWORD i = 0; i < count; ++i) {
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
    wchar_t root[MAX_PATH + 1];
    if (folder.empty() || !GetVolumePathNameW(folder.c_str(), root, MAX_PATH + 1))
        return false;
    const std::wstring volume_root(root);
    if (is_letter_root(volume_root) && named_for_letter(partition, volume_root[0]))
        return true;
    // A record read through a volume is known by its letter alone; its
    // offsets are the volume's, not the disk's.
    if (is_volume_device(partition.device_path))
        return false;
    const std::wstring device = volume_device(volume_root);
    return !device.empty() && extents_overlap(device, partition);
}
