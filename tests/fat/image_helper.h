#pragma once
// A disk image opened as the scans open a volume, with a partition record for
// the first MBR partition (or the whole image) named "D:".
#include <windows.h>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "found/found_file.h"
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

// Lines of a generator manifest: state|folder below the volume|name|size|content file.
struct manifest_line {
    uint32_t state;
    std::wstring folder, name;
    uint64_t size;
    std::string content;
};

inline std::wstring widen(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

inline std::vector<manifest_line> read_manifest(const std::string& file)
{
    std::ifstream in(file);
    std::vector<manifest_line> out;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string f[5];
        for (auto& x : f)
            std::getline(ss, x, '|');
        out.push_back({uint32_t(std::stoul(f[0])), widen(f[1]), widen(f[2]), std::stoull(f[3]), f[4]});
    }
    return out;
}

inline const found_file_record* find_record(const std::vector<found_file_record>& found, const std::wstring& path,
                                            const std::wstring& name)
{
    for (const auto& r : found)
        if (r.path == path && r.name == name)
            return &r;
    return nullptr;
}

inline std::vector<uint8_t> read_file_bytes(const std::string& unix_path)
{
    std::ifstream in(unix_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A volume after a reuse of clusters: which entries are listed, and with
// which bytes (each listed one's content file in src_dir).
struct listed_file {
    const wchar_t* path;
    const wchar_t* name;
    const char* content;
};
inline void check_listed(const test_image& img, const std::vector<found_file_record>& found, const wchar_t* folder,
                         std::initializer_list<const wchar_t*> not_listed, std::initializer_list<listed_file> listed,
                         const std::string& src_dir)
{
    for (const wchar_t* name : not_listed)
        EXPECT_EQ(find_record(found, folder, name), nullptr) << testing::PrintToString(name);
    for (const auto& k : listed) {
        const found_file_record* r = find_record(found, k.path, k.name);
        ASSERT_NE(r, nullptr) << testing::PrintToString(k.name);
        EXPECT_EQ(img.read_extents(*r), read_file_bytes(src_dir + k.content)) << testing::PrintToString(k.name);
    }
}

// Every file TSK's fls -r -p -l lists is reported on "D:" with its name and
// size; recycled files are left to the manifest, which knows their former names.
inline void check_against_fls(const std::string& fls_file, const std::vector<found_file_record>& found,
                              bool fat_short_names)
{
    std::ifstream fls(fls_file);
    ASSERT_TRUE(fls.good()) << fls_file;
    std::string line;
    while (std::getline(fls, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, '\t');)
            f.push_back(x);
        if (f.size() < 7 || f[0].rfind("r/r", 0) != 0 || f[1].rfind("$RECYCLE.BIN", 0) == 0)
            continue;
        // exFAT's bitmap, upcase table and label are not files.
        if (f[1] == "$ALLOC_BITMAP" || f[1] == "$UPCASE_TABLE" || f[1].find("(Volume Label Entry)") != std::string::npos)
            continue;
        const bool deleted = f[0].find('*') != std::string::npos;
        std::string rel = f[1];
        size_t slash = rel.rfind('/');
        std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
        std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        if (fat_short_names && deleted && name[0] == '_')
            name[0] = '$';   // TSK's mark for the lost first letter of a deleted short name
        for (char& ch : dir)
            if (ch == '/')
                ch = '\\';
        const std::wstring path = dir.empty() ? L"D:\\" : L"D:\\" + widen(dir) + L"\\";
        const found_file_record* r = find_record(found, path, widen(name));
        ASSERT_NE(r, nullptr) << line;
        EXPECT_EQ(r->size, std::stoull(f[6])) << line;
    }
}
