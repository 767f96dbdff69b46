/*
 * Checks partition discovery against disk images served through the image disk I/O table. Most
 * tests install a manifest of disks and volumes with the images guard, call
 * fetch_all_partion_info, and compare the returned entries and the disk manager's records with
 * expectations. The first test takes its expectations from the Sleuth Kit's mmls output, the next
 * ones from sector arithmetic on dynamic disks and lettered volumes, and one from a table of
 * injected failures and their status words. The last test runs against the real Win32 table with
 * only GetLogicalDrives widened. set_disk_io is global, so each guard must be gone before the next
 * one is built.
 */
#include <gtest/gtest.h>


#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/delver.h"
#include "support/test_paths.h"
#include "volume/disk_io.h"
#include "volume/disk_manager.h"
#include "volume/image_disk_io.h"

namespace {

// Narrows the wide fixture path character by character, so the path is expected to be plain ASCII.
std::string image(const std::string& name)
{
    const std::wstring w = fixture_path("volume/" + name);
    return std::string(w.begin(), w.end());
}

uint64_t image_sectors(const std::string& name)
{
    // Opening with ios::ate puts the read position at the end, so tellg gives the file size;
    // dividing by 512 drops any partial trailing sector.
    std::ifstream f(fixture_dir() + "/volume/" + name, std::ios::binary | std::ios::ate);
    return uint64_t(f.tellg()) / 512;
}

struct layout {
    // Extents hold a first sector and a sector count, kept in mmls row order.
    std::vector<extent> partitions;
    std::vector<extent> unallocated;  // touching runs merged
};

// The Sleuth Kit's view of an image (mmls output written by the fixture script).
layout mmls_layout(const std::string& name)
{
    layout out;
    std::ifstream f(fixture_dir() + "/volume/" + name + ".mmls");
    // Matches rows shaped "NN:  slot  start  end  length  description", with the slot, start, end
    // and length captured; header lines fail the match and are skipped.
    const std::regex row(R"(\s*\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+).*)");
    std::string line;
    std::smatch m;
    while (std::getline(f, line)) {
        if (!std::regex_match(line, m, row))
            continue;
        // Built from start and length; the end column is not used.
        const extent e{std::stoull(m[2]), std::stoull(m[4])};
        if (m[1] == "-------") {
            // A run that starts where the previous unallocated run ends is folded into it, e.g.
            // 0+2048 followed by 2048+30 becomes 0+2078.
            if (!out.unallocated.empty() && out.unallocated.back().first + out.unallocated.back().count == e.first)
                out.unallocated.back().count += e.count;
            else
                out.unallocated.push_back(e);
        } else if (m[1] != "Meta") {
            // Rows marked "Meta" describe table areas and are dropped; every other slotted row
            // counts as a partition.
            out.partitions.push_back(e);
        }
    }
    return out;
}

// Installs an image table from manifest lines for one test.
struct images {
    explicit images(const std::string& manifest)
    {
        std::string error;
        // The fast_sleep option is put in front of every manifest; a table that fails to build is
        // reported with the parser's error text.
        const disk_io* table = make_image_disk_io("option fast_sleep\n" + manifest, &error);
        EXPECT_NE(table, nullptr) << error;
        set_disk_io(table);
    }
    // Clears the seam when the guard leaves scope, so the next test never sees this table.
    ~images() { set_disk_io(nullptr); }
};

int fetch(partion_info** out = nullptr)
{
    partion_info* entries = nullptr;
    // The count and the array come from one call; callers that only need the count pass nothing.
    const int n = fetch_all_partion_info(&entries);
    if (out)
        *out = entries;
    return n;
}

std::vector<partion_record> records_of_disk(uint32_t disk)
{
    std::vector<partion_record> out;
    for (const partion_record& r : get_disk_manager().records)
        if (r.disk_number == disk && r.device_path.rfind(L"\\\\.\\", 0) != 0)
            out.push_back(r);
    return out;
}

// Expected name of an unlettered entry: a fixed prefix, the one-based number, then a colon, e.g.
// unnamed(3) ends in "3:".
std::wstring unnamed(int n) { return L"\u65E0\u76D8\u7B26\u5206\u533A" + std::to_wstring(n) + L":"; }

} // namespace

TEST(Discovery, ImagesListWhatMmlsLists)
{
    images table("disk file=" + image("mbr_ext.img") + "\ndisk file=" + image("gpt.img") + "\n");
    partion_info* entries = nullptr;
    const int count = fetch(&entries);
    ASSERT_GT(count, 0);
    // File-system codes of each image's partitions in table order; gaps are checked separately.
    struct Disk { const char* name; std::vector<int32_t> codes; } disks[] = {
        {"mbr_ext", {FS_FAT16, FS_NTFS, FS_EXFAT, FS_FAT12}},
        {"gpt", {FS_FAT32, FS_BITLOCKER, FS_NTFS}},
    };
    // Counts entries across both disks, so disk 1's entries continue the numbering after disk 0's.
    int index = 0;
    for (uint32_t d = 0; d < 2; ++d) {
        const layout want = mmls_layout(disks[d].name);
        const uint64_t sectors = image_sectors(std::string(disks[d].name) + ".img");
        // A free run becomes an entry only above the smaller of 65,536 sectors and a 64th of the
        // disk, e.g. a 131,072-sector image gives a 2,048-sector threshold.
        const uint64_t threshold = std::min<uint64_t>(65536, sectors / 64);
        std::vector<extent> gaps;
        for (const extent& e : want.unallocated)
            if (e.count > threshold)
                gaps.push_back(e);
        const std::vector<partion_record> got = records_of_disk(d);
        // Partitions come first on each disk, followed by its qualifying gaps.
        ASSERT_EQ(got.size(), want.partitions.size() + gaps.size()) << disks[d].name;
        for (size_t i = 0; i < got.size(); ++i, ++index) {
            const bool is_gap = i >= want.partitions.size();
            const extent e = is_gap ? gaps[i - want.partitions.size()] : want.partitions[i];
            SCOPED_TRACE(std::string(disks[d].name) + " entry " + std::to_string(i));
            EXPECT_EQ(got[i].first_sector, e.first);
            // last_sector is inclusive, hence first + count - 1.
            EXPECT_EQ(got[i].last_sector, e.first + e.count - 1);
            EXPECT_EQ(got[i].info.total_bytes, e.count * 512);
            EXPECT_EQ(got[i].partition_number, is_gap ? -2 : int32_t(i + 1));
            EXPECT_EQ(got[i].info.file_sys_type, is_gap ? FS_GAP : disks[d].codes[i]);
            EXPECT_EQ(got[i].info.index, uint32_t(index));
            // No volumes are declared, so every entry is unlettered and numbered index + 1.
            EXPECT_EQ(std::wstring(entries[index].name), unnamed(index + 1));
            EXPECT_EQ(entries[index].total_bytes, got[i].info.total_bytes);
            // Without volume lines, every entry, the BitLocker partition included, reports 1.
            EXPECT_EQ(is_bitlocker_partion_decrypted(uint32_t(index)), 1);
        }
    }
    EXPECT_EQ(index, count);
    // An index one past the last entry answers -1.
    EXPECT_EQ(is_bitlocker_partion_decrypted(uint32_t(count)), -1);
}

TEST(Discovery, WholeDiskAndDynamicDisks)
{
    const uint64_t ldm_sectors = image_sectors("ldm_mbr.img");
    // Volume extents read disk:byte offset:byte length; F sits at 32256 bytes (sector 63) for
    // 32,768 sectors, and G continues at sector 32,831 for 20,480 sectors, then at sector 2,048 of
    // disk 3.
    images table("disk file=" + image("superfloppy.img") + " removable=1\n" +  //
                 "disk file=" + image("empty_mbr.img") + "\n" +                 //
                 "disk file=" + image("ldm_mbr.img") + "\n" +                   //
                 "disk file=" + image("ldm_gpt.img") + "\n" +
                 // A simple volume on the MBR dynamic disk, one spanning both dynamic disks.
                 "volume letter=F type=3 total=16777216 free=1000 extents=2:32256:16777216\n"
                 "volume letter=G type=3 total=20971520 free=2000 extents=2:16809472:10485760,3:1048576:10485760\n");
    // Six entries: the superfloppy, the empty MBR disk, F, G and one free run on each dynamic
    // disk.
    ASSERT_EQ(fetch(), 6);
    const auto& r = get_disk_manager().records;
    // A file system at sector 0 whose boot code leaves the table area zero
    // reads as a valid table without partitions.
    EXPECT_EQ(r[0].info.file_sys_type, FS_EMPTY_TABLE_DISK);
    EXPECT_EQ(r[0].info.is_removable, 1u);
    EXPECT_EQ(r[1].info.file_sys_type, FS_EMPTY_TABLE_DISK);
    EXPECT_EQ(r[1].last_sector + 1, image_sectors("empty_mbr.img"));

    EXPECT_EQ(std::wstring(r[2].info.name), L"F:");
    EXPECT_EQ(r[2].info.file_sys_type, FS_DYNAMIC_VOLUME);
    EXPECT_EQ(r[2].device_path, L"\\\\.\\F:");
    // A lettered volume is read through its volume path, so its sectors count from 0.
    EXPECT_EQ(r[2].first_sector, 0u);
    EXPECT_EQ(r[2].info.total_bytes, 16777216u);
    EXPECT_EQ(r[2].info.free_bytes, 1000u);

    EXPECT_EQ(std::wstring(r[3].info.name), L"G:");
    EXPECT_EQ(r[3].info.file_sys_type, FS_MULTI_EXTENT_VOLUME);
    EXPECT_EQ(r[3].info.total_bytes, 20971520u);
    // G reports disk 3 although its first extent lies on disk 2.
    EXPECT_EQ(r[3].disk_number, 3u);

    // Free space of the dynamic disks outside their volumes, runs above 65,536 sectors.
    EXPECT_EQ(r[4].info.file_sys_type, FS_MBR_DYNAMIC_FREE);
    EXPECT_EQ(r[4].partition_number, -1);
    // Free space starts where G's first extent ends: 63 + 32,768 + 20,480 = 53,311.
    EXPECT_EQ(r[4].first_sector, 63u + 32768u + 20480u);
    EXPECT_EQ(r[4].last_sector, ldm_sectors - 1);
    EXPECT_EQ(r[5].info.file_sys_type, FS_GPT_DYNAMIC_FREE);
    // On the GPT dynamic disk the free run starts after G's second extent: 2,048 + 20,480 =
    // 22,528.
    EXPECT_EQ(r[5].first_sector, 2048u + 20480u);
    // The last event: G's device number cannot be read after its extents did not fit.
    EXPECT_EQ(get_unknown_disk_partion_type(), 3000000 + ERROR_NOT_SUPPORTED);
}

TEST(Discovery, LettersAndBitLocker)
{
    const std::string gpt = "disk file=" + image("gpt.img") + "\n";
    // E covers bytes 38,797,312 to 42,991,615 of disk 0, i.e. 8,192 sectors from sector 75,776,
    // and is read from a separate volume image.
    const std::string bitlocker_volume = "volume letter=E type=3 total=4194304 free=0 extents=0:38797312:4194304 file=" +
                                         image("gpt_p2.vol");
    {
        images table(gpt + "volume letter=K type=3 total=37748736 free=4096 extents=0:1048576:37748736\n" +
                     bitlocker_volume + " locked=1\n");
        // K and E take two of the image's partitions; the remaining partition and two gaps stay
        // unlettered.
        ASSERT_EQ(fetch(), 5);
        const auto& r = get_disk_manager().records;
        EXPECT_EQ(std::wstring(r[0].info.name), L"K:");
        EXPECT_EQ(r[0].info.free_bytes, 4096u);
        // K keeps the disk image as its device path, while E, which has its own file, is read
        // through \\.\E:.
        EXPECT_EQ(r[0].device_path, std::wstring(fixture_path("volume/gpt.img")));
        EXPECT_EQ(std::wstring(r[1].info.name), L"E:");
        EXPECT_EQ(r[1].device_path, L"\\\\.\\E:");
        EXPECT_EQ(r[1].first_sector, 0u);
        EXPECT_EQ(r[1].last_sector, 8191u);
        // Lettered entries take no number.
        EXPECT_EQ(std::wstring(r[2].info.name), unnamed(1));
        EXPECT_EQ(std::wstring(r[3].info.name), unnamed(2));
        EXPECT_EQ(is_bitlocker_partion_decrypted(0), 1);
        // locked=1 makes E answer 0, while K answers 1.
        EXPECT_EQ(is_bitlocker_partion_decrypted(1), 0);
    }
    {
        images table(gpt + bitlocker_volume + "\n");
        ASSERT_EQ(fetch(), 5);
        EXPECT_EQ(get_disk_manager().records[1].device_path, L"\\\\.\\E:");
        // Without locked=1 the same volume answers 1.
        EXPECT_EQ(is_bitlocker_partion_decrypted(1), 1);
    }
}

TEST(Discovery, StatusWordTable)
{
    const std::string mbr = image("mbr_ext.img"), gpt = image("gpt.img");
    // Each case gives the manifest, the count fetch must return, the status word afterwards, and
    // the entry codes when the count is not negative.
    struct Case { const char* what; std::string manifest; int result; int status; std::vector<int32_t> codes; } cases[] = {
        {"no device list", "setupapi classdevs=5\ndisk file=" + gpt, -1, -1, {}},
        {"detail size refused", "disk file=" + gpt + " fail=detailsize:87", 0, -2, {}},
        {"detail refused", "disk file=" + gpt + " fail=detail:87", 0, -4, {}},
        {"enumeration ends with an error", "setupapi end=13\ndisk file=" + gpt, 5, -5,
         {FS_FAT32, FS_BITLOCKER, FS_NTFS, FS_GAP, FS_GAP}},
        {"disk cannot be opened", "disk file=" + gpt + " fail=open:5", 0, -6, {}},
        {"no device number", "disk file=" + gpt + " fail=devnum:1", 0, -7, {}},
        {"sector 0 unreadable", "disk file=" + gpt + " readerr=0:1117", 1, -9, {FS_DISK_UNREADABLE}},
        {"sector 0 with a CRC error", "disk file=" + gpt + " readerr=0:23", 1, -9999, {FS_DISK_UNREADABLE}},
        {"GPT header unreadable", "disk file=" + gpt + " readerr=1:23", 1, -10, {FS_DISK_BAD_GPT}},
        {"EBR unreadable", "disk file=" + mbr + " readerr=69632:23", 1, -12, {FS_DISK_BAD_EXTENDED}},
        {"first sector of a partition unreadable", "disk file=" + mbr + " readerr=2048:21", 5, 1000021,
         {FS_UNKNOWN, FS_NTFS, FS_EXFAT, FS_FAT12, FS_GAP}},
        {"first sector of a partition comes back short", "disk file=" + mbr + " shortread=36864", 5, 1000000,
         {FS_FAT16, FS_UNKNOWN, FS_EXFAT, FS_FAT12, FS_GAP}},
        {"MBR dynamic disk", "disk file=" + image("ldm_mbr.img"), 1, 2, {FS_MBR_DYNAMIC_FREE}},
        // Without a size no whole-disk entry and no gap beyond the last partition.
        {"unknown geometry", "disk file=" + gpt + " geometry=none", 3, 0, {FS_FAT32, FS_BITLOCKER, FS_NTFS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        images table(c.manifest + "\n");
        // Resets the status word so a value left by the previous case cannot pass as this case's.
        get_disk_manager().status = 0;
        partion_info* entries = nullptr;
        const int n = fetch(&entries);
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(get_unknown_disk_partion_type(), c.status);
        // A negative count means no entry array to check.
        if (n < 0)
            continue;
        std::vector<int32_t> codes;
        for (int i = 0; i < n; ++i)
            codes.push_back(entries[i].file_sys_type);
        EXPECT_EQ(codes, c.codes);
    }
}

// The system's own table under Wine: no disk is listed, C: answers with no
// extent, and Q: (a drive whose device is an NTFS image, linked by the
// fixture) becomes a lettered volume read through its volume path.
TEST(RealTable, WineDrivesThroughTheSystemCalls)
{
    // Wine's mount manager learns of drives when it starts, which was before
    // the fixture linked Q:; every other call is the system's own.
    static disk_io real = win32_disk_io();
    // Adds bit 16 ('Q' - 'A') so Q: is listed even though the system's own drive mask does not
    // include it.
    real.GetLogicalDrives = [](void) WINAPI -> DWORD { return GetLogicalDrives() | (1u << ('Q' - 'A')); };
    set_disk_io(&real);
    partion_info* entries = nullptr;
    const int count = fetch_all_partion_info(&entries);
    // The seam is cleared at once; the entries and records fetched stay readable afterwards.
    set_disk_io(nullptr);
    ASSERT_GE(count, 1) << "status " << get_unknown_disk_partion_type();
    int q = -1;
    for (int i = 0; i < count; ++i) {
        // C: answers with no extent and must not be listed at all.
        EXPECT_NE(std::wstring(entries[i].name), L"C:");
        if (std::wstring(entries[i].name) == L"Q:")
            q = i;
    }
    ASSERT_GE(q, 0);
    EXPECT_EQ(entries[q].file_sys_type, FS_LETTER_ONLY_VOLUME);
    // Q: is read through its volume path, like the lettered volumes in the image tests.
    EXPECT_EQ(get_disk_manager().records[q].device_path, L"\\\\.\\Q:");
    EXPECT_EQ(is_bitlocker_partion_decrypted(uint32_t(q)), 1);
}
