#pragma once
// A disk image opened as the scans open a volume, with a partition record for
// the first MBR partition (or the whole image) named "D:".
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "api/found_file.h"
#include "volume/disk_io.h"
#include "volume/partion_record.h"

class test_image {
public:
    explicit test_image(const std::wstring& path, uint32_t sector_size = 512)
    {
        h_ = dio().CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h_ == INVALID_HANDLE_VALUE)
            return;
        LARGE_INTEGER size{};
        GetFileSizeEx(h_, &size);
        rec_.sector_size = sector_size;
        wcscpy(rec_.info.name, L"D:");
        rec_.info.index = 7;
        std::vector<uint8_t> mbr = read(0, sector_size);
        uint64_t first = 0, count = uint64_t(size.QuadPart) / sector_size;
        // An MBR whose first entry is used and whose sector 0 is not a boot sector.
        if (mbr[510] == 0x55 && mbr[511] == 0xAA && mbr[0x1C2] != 0 && mbr[0] != 0xEB && mbr[0] != 0xE9) {
            memcpy(&first, &mbr[0x1C6], 4);
            uint32_t n;
            memcpy(&n, &mbr[0x1CA], 4);
            count = n;
        }
        rec_.first_sector = first;
        rec_.last_sector = first + count - 1;
        boot_ = read(first * sector_size, sector_size);
    }
    ~test_image()
    {
        if (ok())
            dio().CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return h_; }
    partion_record& record() { return rec_; }
    const std::vector<uint8_t>& boot() const { return boot_; }

    std::vector<uint8_t> read(uint64_t offset, uint64_t length) const
    {
        std::vector<uint8_t> out(length);
        LARGE_INTEGER pos;
        pos.QuadPart = LONGLONG(offset);
        DWORD got = 0;
        SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN);
        ReadFile(h_, out.data(), DWORD(length), &got, nullptr);
        out.resize(got);
        return out;
    }
    // The bytes a recovery would write for the record.
    std::vector<uint8_t> read_extents(const found_file_record& r) const
    {
        std::vector<uint8_t> out;
        for (const auto& e : r.extents) {
            auto part = read(e.offset, e.length);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    partion_record rec_;
    std::vector<uint8_t> boot_;
};
