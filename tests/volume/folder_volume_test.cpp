// Which volume a folder lies on, through the disk I/O seam: volumes come from
// a manifest, and the roots and names of volumes from a table of answers.
// Whatever cannot be told counts as the scanned partition's own volume.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "volume/disk_io.h"
#include "volume/folder_volume.h"
#include "volume/image_disk_io.h"

namespace {

std::map<std::wstring, std::wstring> g_roots;   // folder -> root of its volume
std::map<std::wstring, std::wstring> g_names;   // root -> volume name

BOOL copy_answer(const std::wstring& answer, LPWSTR out, DWORD room)
{
    if (answer.size() + 1 > room) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    answer.copy(out, answer.size());
    out[answer.size()] = 0;
    return TRUE;
}

BOOL WINAPI volume_path_of(LPCWSTR folder, LPWSTR out, DWORD room)
{
    auto it = g_roots.find(folder);
    if (it == g_roots.end()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return copy_answer(it->second, out, room);
}

BOOL WINAPI volume_name_of(LPCWSTR root, LPWSTR out, DWORD room)
{
    auto it = g_names.find(root);
    if (it == g_names.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return copy_answer(it->second, out, room);
}

partion_record record(const wchar_t* name, const std::wstring& device)
{
    partion_record p;
    wcscpy(p.info.name, name);
    p.device_path = device;
    p.disk_number = 3;
    p.first_sector = 2048;
    p.last_sector = 2048 + 200000;
    p.sector_size = 512;
    return p;
}

std::string extents_elsewhere(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::to_string(i == 64 ? 3 : 4) + ":" + std::to_string(1048576ull * (i + 1)) + ":512";
    return list;
}

}  // namespace

TEST(FolderVolume, WhatCannotBeToldCountsAsTheScannedPartition)
{
    // W: lies in the scanned range of disk 3, V: outside it; U: has 65
    // extents, only the last on disk 3; T: cannot be opened, S: answers no extents.
    std::string error;
    const disk_io* images = make_image_disk_io("volume letter=W extents=3:1048576:1048576\n"
                                               "volume letter=V extents=3:512:512\n"
                                               "volume letter=U extents=" + extents_elsewhere(65) + "\n"
                                               "volume letter=T extents=3:1048576:1048576 fail=open:5\n"
                                               "volume letter=S extents=3:1048576:1048576 fail=extents:1\n",
                                               &error);
    ASSERT_NE(images, nullptr) << error;
    disk_io table = *images;
    table.GetVolumePathNameW = volume_path_of;
    table.GetVolumeNameForVolumeMountPointW = volume_name_of;
    set_disk_io(&table);

    // A volume mounted in a folder deeper than MAX_PATH characters.
    const std::wstring deep_mount = L"C:\\mnt\\" + std::wstring(300, L'm') + L"\\";
    g_roots = {
        {L"W:\\work", L"W:\\"},
        {L"V:\\work", L"V:\\"},
        {L"U:\\work", L"U:\\"},
        {L"T:\\work", L"T:\\"},
        {L"S:\\work", L"S:\\"},
        {L"E:\\work", L"E:\\"},
        {L"Q:\\work", L"Q:\\"},
        {deep_mount + L"work", deep_mount},
        {L"C:\\mnt\\v\\work", L"C:\\mnt\\v\\"},
        {L"\\\\server\\share\\work", L"\\\\server\\share\\"},
    };
    // Mount points are named after the letter volume they stand for.
    g_names = {
        {L"V:\\", L"\\\\?\\V:\\"},
        {L"W:\\", L"\\\\?\\W:\\"},
        {deep_mount, L"\\\\?\\W:\\"},
        {L"C:\\mnt\\v\\", L"\\\\?\\V:\\"},
    };
    const partion_record by_disk = record(L"无盘符分区1:", L"Z:\\disk.img");
    const partion_record by_volume = record(L"E:", L"\\\\.\\E:");
    struct Case { const char* what; const partion_record* scanned; std::wstring folder; bool on; } cases[] = {
        {"volume in the range", &by_disk, L"W:\\work", true},
        {"volume outside the range", &by_disk, L"V:\\work", false},
        {"mount point outside the range", &by_disk, L"C:\\mnt\\v\\work", false},
        {"mount point deeper than MAX_PATH", &by_disk, deep_mount + L"work", true},
        {"root not found", &by_disk, L"X:\\work", true},
        {"no folder", &by_disk, L"", true},
        {"volume not opened", &by_disk, L"T:\\work", true},
        {"extents not answered", &by_disk, L"S:\\work", true},
        {"more extents than the answer holds", &by_disk, L"U:\\work", true},
        {"network share", &by_disk, L"\\\\server\\share\\work", true},
        {"the record's letter", &by_volume, L"E:\\work", true},
        {"another lettered volume", &by_volume, L"V:\\work", false},
        {"mount point", &by_volume, L"C:\\mnt\\v\\work", true},
        {"subst drive", &by_volume, L"Q:\\work", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder_is_on_partition(c.folder, *c.scanned), c.on) << c.what;
    set_disk_io(nullptr);
}
