/*
 * Builds the list of partitions the host sees. Disk interfaces are enumerated through the disk_io
 * table, and each disk is parsed into records. Drive letters are then matched, recycle-bin volumes
 * are flagged, and entries without a letter get numbered names. Finally SSDs are marked and a new
 * array is exported. The single disk_manager is created on first use, together with COM, and lives
 * for the rest of the process. Geometry and sector-reading helpers serve the parsing code.
 */
#include "volume/disk_manager.h"

#include "volume/partion_records.h"
#include "recycle/recycle_bin.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

#include <objbase.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
const GUID disk_interface_class = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Geometry answers beyond this many bytes per sector are not believed.
constexpr uint32_t max_reported_sector_size = 16777216;

// Sector 0 and the boot-sector tests read at least 512 bytes into a buffer of
// one sector: a smaller or odd answer is no sector size of a real disk.
bool is_usable_sector_size(uint32_t bytes)
{
    // The size must be a power of two from 512 to 16 MiB: 4096 passes, while 520 and 256 fail.
    return bytes >= 512 && bytes <= max_reported_sector_size && (bytes & (bytes - 1)) == 0;
}

void mark_recycle_partions(disk_manager& manager)
{
    // The call fixes the process's recycle scheme here, before any folder is searched; its result
    // is not needed in this function.
    get_recycle_format();
    // Only lettered records are searched, because find_recycle_folders takes the name's first unit
    // as a drive letter.
    for (partion_record& r : manager.records)
        if (r.info.name[0] && !find_recycle_folders(r.info.name).empty())
            r.info.has_recycle_folder = 1;
}

void name_unlettered_entries(disk_manager& manager)
{
    // n counts only unlettered entries, so they are numbered 1, 2 and so on in record order.
    int n = 0;
    for (partion_record& r : manager.records) {
        if (r.info.name[0])
            continue;
        // "无盘符分区%d:" written with escapes so that no source encoding can change it.
        const std::wstring name = L"\u65E0\u76D8\u7B26\u5206\u533A" + std::to_wstring(++n) + L":";
        // The name is far shorter than 255 units, so wcsncpy copies its terminator and zero-fills
        // the rest.
        wcsncpy(r.info.name, name.c_str(), 255);
    }
}

} // namespace

disk_manager& get_disk_manager()
{
    static disk_manager* manager = [] {
        auto* m = new disk_manager;
        // The trailing () zero-fills the buffer.
        m->unknown_data = new uint8_t[unknown_data_size]();
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            // A failure here is only logged; the manager is returned either way. The WMI query
            // behind get_ssd_disk_numbers needs COM, and it runs with impersonation.
            if (FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr)))
                engine_log(L"CoInitializeSecurity failuied");
        } else {
            engine_log(L"CoInitializeEx failuied");
        }
        return m;
    }();
    return *manager;
}

void init_partion_record(partion_record& record, uint32_t sector_size, uint64_t first_sector, uint64_t sector_count,
                         uint32_t index, uint32_t disk_number, const std::wstring& device_path, uint32_t removable)
{
    // Resetting to a value-initialised record first leaves every field that is not set below at
    // its default.
    record = partion_record{};
    record.sector_size = sector_size;
    record.first_sector = first_sector;
    // The last sector is inclusive: first 2048 with a count of 1000 gives 3047.
    record.last_sector = first_sector + sector_count - 1;
    record.info.total_bytes = sector_count * sector_size;
    record.info.is_removable = removable;
    record.info.free_bytes = 0;
    record.info.is_ssd = 0;
    record.info.file_sys_type = FS_UNKNOWN;
    record.info.index = index;
    record.device_path = device_path;
    record.disk_number = disk_number;
    record.partition_number = 1;
    record.info.has_recycle_folder = 0;
}

int enum_disk_devices(disk_manager& manager, std::vector<std::wstring>& paths)
{
    // Statuses: -1 no list, -2 or -4 a failed detail query, -3 out of memory, -5 an enumeration
    // error. Only -1 and -3 make the function return -1; after a -2 or -4 the next device is
    // tried.
    HDEVINFO list = dio().SetupDiGetClassDevsW(&disk_interface_class, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        engine_log(L"SetupDiGetClassDevs error code:%u", GetLastError());
        manager.status = -1;
        return -1;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof(item);
        if (!dio().SetupDiEnumDeviceInterfaces(list, nullptr, &disk_interface_class, index, &item)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS) {
                engine_log(L"SetupDiEnumDeviceInterfaces error code:%u", error);
                manager.status = -5;
            }
            break;
        }
        DWORD needed = 0;
        // The size query must fail with ERROR_INSUFFICIENT_BUFFER. Success or any other error
        // means the device is skipped.
        if (dio().SetupDiGetDeviceInterfaceDetailW(list, &item, nullptr, 0, &needed, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            engine_log(L"SetupDiGetDeviceInterfaceDetail error code:%u", GetLastError());
            manager.status = -2;
            continue;
        }
        // The buffer is at least the fixed part's size, so the cbSize write below always fits.
        const DWORD room = std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        std::unique_ptr<uint8_t, decltype(&free)> buffer(static_cast<uint8_t*>(calloc(room + sizeof(wchar_t), 1)), &free);
        if (!buffer) {
            manager.status = -3;
            dio().SetupDiDestroyDeviceInfoList(list);
            return -1;
        }
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
        // The size of the fixed part as this build lays it out (8 on x64); x64
        // Windows refuses the 32-bit value 6 and would list no disk at all.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!dio().SetupDiGetDeviceInterfaceDetailW(list, &item, detail, room, nullptr, nullptr)) {
            engine_log(L"SetupDiGetDeviceInterfaceDetail error2 code:%u", GetLastError());
            manager.status = -4;
            continue;
        }
        // The buffer carries one zero unit past what the system may fill.
        paths.push_back(detail->DevicePath);
    }
    dio().SetupDiDestroyDeviceInfoList(list);
    return 0;
}

uint32_t get_sector_size_by_read(HANDLE device)
{
    // The 4096-byte alignment lets the probe work on a handle that requires aligned reads.
    alignas(4096) uint8_t buffer[4096];
    // Tries 512, 1024, 2048 and 4096 and takes the first size that a whole read returns; 512 when
    // none does.
    for (DWORD size = 512; size <= 4096; size *= 2) {
        DWORD got = 0;
        if (dio().ReadFile(device, buffer, size, &got, nullptr) && got == size)
            return size;
    }
    return 512;
}

void get_disk_geometry(HANDLE device, uint32_t& sector_size, uint64_t& disk_size)
{
    sector_size = 512;
    disk_size = 0;
    DISK_GEOMETRY_EX ex{};
    DWORD got = 0;
    // An answer with an unusable sector size is as good as none.
    if (dio().DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof(ex), &got, nullptr) &&
        got >= offsetof(DISK_GEOMETRY_EX, Data) && is_usable_sector_size(ex.Geometry.BytesPerSector)) {
        sector_size = ex.Geometry.BytesPerSector;
        disk_size = uint64_t(ex.DiskSize.QuadPart);
        return;
    }
    DISK_GEOMETRY legacy{};
    if (dio().DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &legacy, sizeof(legacy), &got,
                              nullptr) &&
        got >= sizeof(legacy) && is_usable_sector_size(legacy.BytesPerSector)) {
        sector_size = legacy.BytesPerSector;
        // For example, 1023 cylinders, 255 tracks, 63 sectors and 512 bytes give 1024 × 255 × 63 ×
        // 512 = 8,422,686,720 bytes.
        disk_size = (uint64_t(legacy.Cylinders.QuadPart) + 1) * legacy.TracksPerCylinder * legacy.SectorsPerTrack *
                    legacy.BytesPerSector;
        return;
    }
    // When only the read probe answers, disk_size stays 0.
    sector_size = get_sector_size_by_read(device);
}

void get_ssd_disk_numbers(std::vector<int32_t>& numbers)
{
    std::vector<uint32_t> found;
    // When the query fails, numbers is left as it was.
    if (!dio().get_ssd_disk_numbers(found))
        return;
    for (uint32_t n : found)
        numbers.push_back(int32_t(n));
}

sector_reader device_sector_reader(HANDLE device, uint32_t sector_size, DWORD* last_error)
{
    // The reader holds device and last_error by value, so both must stay valid for as long as the
    // reader is used.
    return [device, sector_size, last_error](uint64_t sector, uint32_t count, uint8_t* out) {
        const uint64_t bytes = uint64_t(count) * sector_size;
        LARGE_INTEGER pos;
        DWORD got = 0;
        // The byte offset must fit a LONGLONG and the read length a DWORD: 8 sectors of 512 bytes
        // read 4096 bytes in one call.
        bool ok = sector <= uint64_t(INT64_MAX) / sector_size && bytes <= 0xFFFFFFFFu;
        if (ok) {
            pos.QuadPart = LONGLONG(sector * sector_size);
            ok = dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) &&
                 dio().ReadFile(device, out, DWORD(bytes), &got, nullptr) && got == bytes;
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        // last_error is written only on failure, and only when a pointer was given.
        if (!ok && last_error)
            *last_error = GetLastError();
        return ok;
    };
}

// Steps 1 to 6 of a fetch; -1 when no disk list or no drive letters were had.
int disk_manager::build_partition_list()
{
    records.clear();
    std::vector<std::wstring> paths;
    // enum_disk_devices returns -1 only for a missing list or failed memory. Devices that fail one
    // by one just leave a status.
    if (enum_disk_devices(*this, paths) == -1) {
        engine_log(L"exit fetch_all_partion_info1");
        return -1;
    }
    std::vector<partion_record> dynamic_disks;
    for (const std::wstring& path : paths)
        parse_partion_info(*this, path, records, dynamic_disks);
    if (match_drive_letters(*this, dynamic_disks) == -1) {
        engine_log(L"exit fetch_all_partion_info2");
        return -1;
    }
    // Marking runs after the drive letters are matched, because the search needs them. Naming runs
    // last, so that no placeholder's first unit is taken as a drive letter.
    mark_recycle_partions(*this);
    name_unlettered_entries(*this);
    return 0;
}

int disk_manager::fetch_all_partion_info(partion_info** partitions)
{
    engine_log(L"enter fetch_all_partion_info");
    if (!partitions)
        return -1;
    if (build_partition_list() == -1) {
        // Indexes refer to the new records even when the fetch failed part way.
        set_partion_records(records);
        return -1;
    }

    std::vector<int32_t> ssd;
    get_ssd_disk_numbers(ssd);
    // The list is zero-initialised and holds one zeroed entry when there are no records.
    auto* list = new partion_info[records.size() ? records.size() : 1]();
    for (size_t i = 0; i < records.size(); ++i) {
        partion_record& r = records[i];
        // SSD flags are set on the records themselves, so set_partion_records and the exported
        // copy both carry them.
        if (std::find(ssd.begin(), ssd.end(), int32_t(r.disk_number)) != ssd.end())
            r.info.is_ssd = 1;
        list[i] = r.info;
    }
    set_partion_records(records);
    // The host's pointer keeps the old list until the new one is complete.
    delete[] exported;
    exported = list;
    *partitions = exported;
    engine_log(L"exit fetch_all_partion_info3");
    // The count of exported entries; the array stays owned by the manager until the next
    // successful fetch replaces it.
    return int(records.size());
}
