#include "api/delver.h"
#include "volume/partion_records.h"

#include "util/engine_util.h"
#include "volume/disk_io.h"
#include "volume/disk_manager.h"

#include <vector>

int fetch_all_partion_info(partion_info** partitions)
{
    return get_disk_manager().fetch_all_partion_info(partitions);
}

int get_unknown_disk_partion_type()
{
    return get_disk_manager().status;
}

// The sample holds raw tables and boot sectors of the user's disks; it is
// kept for diagnostics inside the engine and never handed out.
int get_unknown_file_sys_data(unsigned char*)
{
    get_disk_manager();
    return 0;
}

int is_bitlocker_partion_decrypted(unsigned int index)
{
    partion_record record;
    if (!copy_partion_record(index, &record)) {
        engine_log(L"is_bitlocker_partion_decrypted get pariton info error,exit");
        return -1;
    }
    engine_log(L"is_bitlocker_partion_decrypted begin , partion id :%ls", record.info.name);
    HANDLE device = dio().CreateFileW(record.device_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        engine_log(L"is_bitlocker_partion_decrypted create file for pariont:%ls error, code: %u", record.info.name,
                   GetLastError());
        return -1;
    }
    std::vector<uint8_t> sector(record.sector_size);
    DWORD error = 0;
    const bool ok = device_sector_reader(device, record.sector_size, &error)(record.first_sector, 1, sector.data());
    dio().CloseHandle(device);
    if (ok)
        return 1;
    // A locked BitLocker volume answers reads with an error of the FVE facility.
    if (error > 0x80000000u) {
        engine_log(L"is_bitlocker_partion_decrypted read data for pariont:%ls error\uFF0Cnot decrypted, code: %u",
                   record.info.name, error);
        return 0;
    }
    engine_log(L"is_bitlocker_partion_decrypted read data for pariont:%ls error, code: %u", record.info.name, error);
    return -1;
}
