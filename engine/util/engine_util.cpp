/*
 * Sector-by-sector device reading through the disk_io table, and conversion of a local calendar
 * time to a UTC FILETIME value.
 */
#include "util/engine_util.h"
#include "volume/disk_io.h"

#include <cstring>

uint32_t read_sectors(HANDLE device, void* buffer, uint32_t byte_count, uint64_t offset, uint32_t sector_size)
{
    if (sector_size == 0)
        return 0;
    // Whole sectors only: 1300 bytes at 512 per sector reads two sectors and leaves the last 276
    // bytes untouched. Reading one sector per call confines a bad sector to its own zero-filled
    // slot, and failed sectors add nothing to the total.
    uint32_t count = byte_count / sector_size;
    uint32_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, offset += sector_size, out += sector_size) {
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        if (!dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) ||
            !dio().ReadFile(device, out, sector_size, &got, nullptr)) {
            engine_log(L"read one sector data error,code:%u", GetLastError());
            memset(out, 0, sector_size);
            continue;
        }
        if (got < sector_size) {
            engine_log(L"read one sector data bytes not correct,bytes:%u", got);
            memset(out + got, 0, sector_size - got);
        }
        total += got;
    }
    return total;
}

uint64_t local_time_to_filetime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                uint16_t minute, uint16_t second, uint16_t millisecond)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = millisecond;
    FILETIME local{}, utc{};
    // Returns 0 when a field is out of range or the local-to-UTC step fails. Otherwise the result
    // holds the two FILETIME halves as one 64-bit count of 100-nanosecond intervals.
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc))
        return 0;
    return (uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
}

