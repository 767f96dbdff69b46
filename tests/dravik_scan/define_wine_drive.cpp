// define_wine_drive <letter> <unix folder> <unix device>: gives the running
// Wine a drive whose files are those of the folder and whose volume is read
// from the device (an image), as Wine's own configuration tool does, and
// waits until the drive answers with the device's file system. Run by a
// fixture script inside the test run: a drive linked into the prefix while
// Wine's mount manager runs is not known to it, and answers as NTFS.
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wine's mount manager extension (include/ddk/mountmgr.h of Wine 8).
constexpr DWORD kMountManagerType = 0x6D;
constexpr DWORD kDefineUnixDrive = CTL_CODE(kMountManagerType, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

std::wstring FileSystemOf(const std::wstring& root) {
    HANDLE handle = CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t name[64] = {};
    if (handle == INVALID_HANDLE_VALUE) return L"";
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, 64)) name[0] = 0;
    CloseHandle(handle);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strlen(argv[1]) != 1) {
        std::fprintf(stderr, "usage: define_wine_drive <letter> <unix folder> <unix device>\n");
        return 2;
    }
    const std::string folder = argv[2], device = argv[3];
    std::vector<char> request(sizeof(UnixDrive) + folder.size() + 1 + device.size() + 1);
    auto* drive = reinterpret_cast<UnixDrive*>(request.data());
    drive->size = ULONG(request.size());
    drive->type = DRIVE_FIXED;
    drive->letter = WCHAR(argv[1][0] | 0x20);
    drive->mount_point_offset = USHORT(sizeof(UnixDrive));
    std::memcpy(request.data() + drive->mount_point_offset, folder.c_str(), folder.size() + 1);
    drive->device_offset = USHORT(drive->mount_point_offset + folder.size() + 1);
    std::memcpy(request.data() + drive->device_offset, device.c_str(), device.size() + 1);
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    if (manager == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(manager, kDefineUnixDrive, request.data(), DWORD(request.size()), nullptr, 0, &returned,
                         nullptr)) {
        std::fprintf(stderr, "the mount manager refused the drive: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(manager);
    // The manager reads the device's volume after it answered.
    const std::wstring root = std::wstring(1, wchar_t(drive->letter)) + L":\\";
    for (int tries = 0; tries < 200; ++tries) {
        const std::wstring kind = FileSystemOf(root);
        if (!kind.empty() && kind != L"NTFS") return 0;
        Sleep(100);
    }
    std::fprintf(stderr, "the drive never showed its device's file system\n");
    return 1;
}
