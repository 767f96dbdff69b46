/*
 * Checks volume discovery against disk images served by an image-backed disk_io table in place of
 * the system calls. Each test writes a manifest of disk and volume lines, installs it through the
 * images guard, runs fetch_all_partion_info and then reads the disk manager's records, the status
 * word from get_unknown_disk_partion_type and the sample of unrecognised sectors. Some tests write
 * sparse image files holding hand-built MBR or GPT sectors, so layouts at exact sector numbers can
 * be checked without large files. Boot-sector classifiers and geometry queries are checked
 * separately, on real fixture sectors and one-byte mutations of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/delver.h"
#include "support/test_paths.h"
#include "volume/boot_sector.h"
#include "volume/disk_io.h"
#include "volume/disk_manager.h"
#include "volume/image_disk_io.h"

namespace {

// Builds the narrow path that manifest text needs. Each wide character is converted to char one at
// a time, so only paths made of single-byte characters come through unchanged.
std::string image(const std::string& name)
{
    const std::wstring w = fixture_path("volume/" + name);
    return std::string(w.begin(), w.end());
}

// Makes the same character-by-character conversion for scratch paths built by write_sparse_image.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

uint64_t image_size(const std::string& name)
{
    // Opening with ios::ate puts the read position at the end, so tellg gives the file's length in
    // bytes.
    std::ifstream f(fixture_dir() + "/volume/" + name, std::ios::binary | std::ios::ate);
    return uint64_t(f.tellg());
}

// Reads the 512-byte sector at index `sector`. The vector starts zeroed, so any bytes a short or
// failed read leaves behind stay zero.
std::vector<uint8_t> fixture_sector(const std::string& name, uint64_t sector)
{
    std::vector<uint8_t> bytes(512);
    std::ifstream f(fixture_dir() + "/volume/" + name, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    f.read(reinterpret_cast<char*>(bytes.data()), 512);
    return bytes;
}

// Scope guard: builds a table from the manifest with an option line put in front, and makes it the
// active disk_io until the destructor sets the active table to nullptr. Tests open nested scopes
// to switch manifests. EXPECT_NE only records a failure, so construction goes on and installs
// whatever make_image_disk_io returned.
struct images {
    explicit images(const std::string& manifest)
    {
        std::string error;
        table = make_image_disk_io("option fast_sleep\n" + manifest, &error);
        EXPECT_NE(table, nullptr) << error;
        set_disk_io(table);
    }
    ~images() { set_disk_io(nullptr); }
    // The installed table. Tests copy it and swap single members to build modified tables.
    const disk_io* table;
};

// Runs one discovery and returns its count. The entry array pointer is passed back only when `out`
// is given.
int fetch(partion_info** out = nullptr)
{
    partion_info* entries = nullptr;
    const int n = fetch_all_partion_info(&entries);
    if (out)
        *out = entries;
    return n;
}

// Reads through at(), so asking for a record past the last one throws instead of reading beyond
// the vector.
const partion_record& entry(size_t i) { return get_disk_manager().records.at(i); }

// Stores v little-endian in `bytes` bytes starting at `at`. For example, put(s, 8, 2048, 4) writes
// 00 08 00 00.
void put(std::vector<uint8_t>& s, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + i] = uint8_t(v >> (8 * i));
}

// A sparse disk image of `sectors` sectors of `sector_size` bytes with the given sectors written.
std::wstring write_sparse_image(const std::string& name, uint32_t sector_size, uint64_t sectors,
                                const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& content)
{
    const std::wstring path = scratch_dir("letters_" + name) + L"\\disk.img";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    for (const auto& [at, bytes] : content) {
        LARGE_INTEGER pos;
        // Each block goes at its sector index times the sector size, and one block may span
        // several sectors.
        pos.QuadPart = LONGLONG(at * sector_size);
        SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
        DWORD done = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    }
    LARGE_INTEGER end;
    // Setting the end at sectors × sector_size fixes the file length. Ranges that were never
    // written read back as zeros, so a 4 GiB disk costs only the sectors actually given.
    end.QuadPart = LONGLONG(sectors * sector_size);
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    return path;
}

// Builds a signed MBR with one type-0x07 entry per pair, in slots 0, 1, … . Each 16-byte slot from
// offset 446 gets the type at +4, the start at +8 and the count at +12. Callers pass at most four
// pairs, which is the room between 446 and the signature at 510.
std::vector<uint8_t> mbr_with(std::initializer_list<std::pair<uint32_t, uint32_t>> partitions)
{
    std::vector<uint8_t> s(512, 0);
    int slot = 0;
    for (auto [start, count] : partitions) {
        s[446 + 16 * slot + 4] = 0x07;
        put(s, 446 + 16 * slot + 8, start, 4);
        put(s, 446 + 16 * slot + 12, count, 4);
        ++slot;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

} // namespace

TEST(BootSectors, RealSectorsAndMutations)
{
    // Real boot sectors, each read at the first sector of its partition in the fixture images.
    const auto fat16 = fixture_sector("mbr_ext.img", 2048), ntfs = fixture_sector("mbr_ext.img", 36864),
               exfat = fixture_sector("mbr_ext.img", 71680), fat12 = fixture_sector("mbr_ext.img", 90112),
               fat32 = fixture_sector("gpt.img", 2048);
    // Takes the sector by value, so every mutation works on its own copy and the originals stay
    // intact for later cases.
    auto mutated = [](std::vector<uint8_t> s, size_t at, uint8_t v) { s[at] = v; return s; };
    // BPB offsets used by the mutations: 13 is sectors per cluster, 16 the number of FATs, 21 the
    // media byte and 511 the second signature byte. Setting exFAT bytes 108 and 109 to 9 and 17
    // makes the two shift fields sum to 26, and the test expects that to be rejected.
    struct Case { const char* what; std::vector<uint8_t> s; bool ntfs, fat, exfat; int fat_type; } cases[] = {
        {"mkntfs", ntfs, true, false, false, 0},
        {"mkfs.fat -F 16", fat16, false, true, false, FS_FAT16},
        {"mkfs.fat -F 12", fat12, false, true, false, FS_FAT12},
        {"mkfs.fat -F 32", fat32, false, true, false, FS_FAT32},
        {"mkfs.exfat", exfat, false, false, true, 0},
        {"sectors per cluster 3", mutated(fat16, 13, 3), false, false, false, 0},
        {"three FATs", mutated(fat16, 16, 3), false, false, false, 0},
        {"media 0xF1", mutated(fat16, 21, 0xF1), false, false, false, 0},
        {"no FAT1 text is FAT32", mutated(fat16, 57, '9'), false, true, false, FS_FAT32},
        {"NTFS cluster 3", mutated(ntfs, 13, 3), false, false, false, 0},
        {"exFAT shifts sum 26", mutated(mutated(exfat, 108, 9), 109, 17), false, false, false, 0},
        {"no signature", mutated(ntfs, 511, 0), false, false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ntfs_boot_sector(c.s.data()), c.ntfs) << c.what;
        EXPECT_EQ(is_fat_boot_sector(c.s.data()), c.fat) << c.what;
        EXPECT_EQ(is_exfat_boot_sector(c.s.data()), c.exfat) << c.what;
        // FAT type is only asked of sectors that pass as FAT.
        if (c.fat) {
            EXPECT_EQ(get_fat_type(c.s.data()), c.fat_type) << c.what;
        }
    }
    // Sector 75776 of gpt.img is expected to hold a BitLocker boot sector; a plain NTFS sector
    // must not pass as one.
    EXPECT_TRUE(is_bitlocker_boot_sector(fixture_sector("gpt.img", 75776).data()));
    EXPECT_FALSE(is_bitlocker_boot_sector(ntfs.data()));
}

TEST(DiskFacts, GeometryTable)
{
    const std::string file = image("gpt.img");
    const uint64_t size = image_size("gpt.img");
    // The CHS-based size counts 101 cylinders for chs=100/255/63: 101 × 255 × 63 × 512 =
    // 830,753,280 bytes. The cases expecting 0 bytes are those where only the sector size is
    // settled.
    struct Case { const char* what; std::string disk; uint32_t sector; uint64_t bytes; } cases[] = {
        {"extended answer", "", 512, size},
        {"legacy answer", " geometry=legacy chs=100/255/63", 512, 101ull * 255 * 63 * 512},
        {"extended answer past 16 MiB per sector", " bps=33554432 chs=100/255/63", 512, 101ull * 255 * 63 * 512},
        {"extended answer of 1024 bytes per sector", " bps=1024", 1024, size},
        // below one 512-byte read, or no power of two: the next source is asked
        {"extended answer of 1 byte per sector", " bps=1 chs=100/255/63", 512, 101ull * 255 * 63 * 512},
        {"extended answer of 511 bytes per sector", " bps=511 chs=100/255/63", 512, 101ull * 255 * 63 * 512},
        {"extended answer of 520 bytes per sector", " bps=520 chs=100/255/63", 512, 101ull * 255 * 63 * 512},
        {"legacy answer of 256 bytes per sector", " geometry=legacy sector=256 chs=100/255/63", 512, 0},
        {"no answer, 4096-byte sectors by reading", " geometry=none align=1 sector=4096", 4096, 0},
    };
    for (const auto& c : cases) {
        images table("disk file=" + file + c.disk + "\n");
        // Opened through dio(), the active table, so the image backend answers the geometry
        // queries.
        HANDLE h = dio().CreateFileW(fixture_path("volume/gpt.img").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // sector starts at 0 and bytes at 1. A case expecting 0 bytes therefore proves the call
        // wrote zero and did not just leave the start value.
        uint32_t sector = 0;
        uint64_t bytes = 1;
        get_disk_geometry(h, sector, bytes);
        dio().CloseHandle(h);
        EXPECT_EQ(sector, c.sector) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
}

TEST(DiskFacts, InterfaceDetailTakesOnlyThisLayoutsSize)
{
    images table("disk file=" + image("gpt.img") + "\n");
    const GUID disks = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    HDEVINFO list = dio().SetupDiGetClassDevsW(&disks, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA item{sizeof(item)};
    // One disk in the manifest gives one interface: index 0 succeeds here, and index 1 below ends
    // the enumeration with ERROR_NO_MORE_ITEMS.
    ASSERT_TRUE(dio().SetupDiEnumDeviceInterfaces(list, nullptr, &disks, 0, &item));
    std::vector<uint8_t> buffer(1024, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = 6;  // the 32-bit layout's value
    // A cbSize other than this build's struct size is refused with ERROR_INVALID_USER_BUFFER, even
    // though the 1024-byte buffer is large enough.
    EXPECT_FALSE(dio().SetupDiGetDeviceInterfaceDetailW(list, &item, detail, 1024, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_TRUE(dio().SetupDiGetDeviceInterfaceDetailW(list, &item, detail, 1024, nullptr, nullptr));
    EXPECT_EQ(std::wstring(detail->DevicePath), fixture_path("volume/gpt.img"));
    EXPECT_FALSE(dio().SetupDiEnumDeviceInterfaces(list, nullptr, &disks, 1, &item));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    dio().SetupDiDestroyDeviceInfoList(list);
}

TEST(DiskFacts, StorageQueryOfTheSystemAnswers)
{
    get_disk_manager();  // COM for this thread
    // Starting with one element shows that the query clears the vector rather than only appending
    // to it.
    std::vector<uint32_t> numbers{99};
    win32_disk_io().get_ssd_disk_numbers(numbers);
    EXPECT_TRUE(numbers.empty());  // Wine's storage classes hold no objects
}

TEST(Discovery, SsdMarksEveryEntryOfItsDisk)
{
    // gpt.img gives five entries and superfloppy.img one, listed in manifest order. Only the first
    // disk is marked ssd=1.
    images table("disk file=" + image("gpt.img") + " ssd=1\ndisk file=" + image("superfloppy.img") + "\n");
    partion_info* entries = nullptr;
    ASSERT_EQ(fetch(&entries), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries[i].is_ssd, 1) << i;  // partitions and gaps
    EXPECT_EQ(entries[5].is_ssd, 0);
}

namespace {

// Shared between the test and the hook: the address of the test's list variable, the first entry
// seen through it during the fetch, and the image table's own SSD query that the hook forwards to.
partion_info** g_host_pointer = nullptr;
partion_info g_seen_while_fetching{};
bool (*g_ssd_query)(std::vector<uint32_t>&) = nullptr;

// The SSD query runs in the middle of a fetch, once the entries are known:
// what the host's pointer shows then is what a host reading it would see.
bool ssd_query_watching_the_host(std::vector<uint32_t>& numbers)
{
    // Copies the first entry the host pointer shows at the moment the SSD query runs.
    g_seen_while_fetching = (*g_host_pointer)[0];
    return g_ssd_query(numbers);
}

} // namespace

// The host keeps its pointer to the list while a fetch runs (its user
// interface reads it): the fetch sets it once, to the new list complete.
// (The new list may take the old one's memory, so the entries tell.)
TEST(Discovery, FetchHandsTheHostOnlyACompleteList)
{
    images table("disk file=" + image("gpt.img") + " ssd=1\n");
    partion_info* list = nullptr;
    ASSERT_EQ(fetch_all_partion_info(&list), 5);
    const std::wstring first_name = list[0].name;
    ASSERT_FALSE(first_name.empty());
    // A copy of the image table with only the SSD query replaced. The hook forwards to the
    // original, so the fetch's results do not change.
    disk_io watching = *table.table;
    g_ssd_query = table.table->get_ssd_disk_numbers;
    watching.get_ssd_disk_numbers = ssd_query_watching_the_host;
    set_disk_io(&watching);
    // Set after the first fetch, so the hook reads the list that fetch produced.
    g_host_pointer = &list;
    ASSERT_EQ(fetch_all_partion_info(&list), 5);
    // The old list, whole, until the new one is: never an entry not yet filled.
    EXPECT_EQ(std::wstring(g_seen_while_fetching.name), first_name);
    EXPECT_EQ(g_seen_while_fetching.is_ssd, 1);
    EXPECT_EQ(std::wstring(list[0].name), first_name);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[i].is_ssd, 1) << i;
    // Puts the image table back before the local copy `watching` goes out of scope.
    set_disk_io(table.table);
}

TEST(Letters, NotReadyIsRetriedTenTimesPerQuery)
{
    // removable=1 applies to the disk. The volume lines below add type=2 (DRIVE_REMOVABLE) and
    // faults given as error code 21 (ERROR_NOT_READY).
    const std::string floppy = "disk file=" + image("superfloppy.img") + " removable=1\n";
    const std::string size = std::to_string(image_size("superfloppy.img"));
    {
        // Extents and device-number queries each fail eleven times. That is more than ten retries,
        // so each query sleeps ten times (20 in all), neither method places the volume, and it is
        // listed by its letter beside the unnamed whole-disk entry.
        images table(floppy + "volume letter=E type=2 total=" + size + " free=77 extents=0:0:" + size +
                     " fail=extents:21*11,devnum:21*11 file=" + image("superfloppy.img") + "\n");
        // Cleared first because the status word survives a clean fetch (see
        // StatusWordSurvivesACleanFetch).
        get_disk_manager().status = 0;
        ASSERT_EQ(fetch(), 2);
        EXPECT_EQ(image_disk_io_sleep_count(), 20u);
        EXPECT_EQ(get_unknown_disk_partion_type(), 3000021);
        // Neither method placed it; the volume step lists it by its letter.
        EXPECT_EQ(std::wstring(entry(0).info.name), L"\u65E0\u76D8\u7B26\u5206\u533A1:");
        EXPECT_EQ(std::wstring(entry(1).info.name), L"E:");
        EXPECT_EQ(entry(1).info.file_sys_type, FS_LETTER_ONLY_VOLUME);
        EXPECT_EQ(entry(1).info.is_removable, 1u);
        EXPECT_EQ(entry(1).device_path, L"\\\\.\\E:");
    }
    {
        // Here only the free-space query fails, and only twice. It recovers after two sleeps, and
        // the volume is placed on the disk's entry with its free bytes.
        images table(floppy + "volume letter=E type=2 total=" + size + " free=77 extents=0:0:" + size +
                     " fail=free:21*2\n");
        ASSERT_EQ(fetch(), 1);
        EXPECT_EQ(image_disk_io_sleep_count(), 2u);
        // The superfloppy's whole-disk entry at byte 0 takes the letter.
        EXPECT_EQ(std::wstring(entry(0).info.name), L"E:");
        EXPECT_EQ(entry(0).info.free_bytes, 77u);
        EXPECT_EQ(entry(0).info.is_removable, 1u);
    }
}

TEST(Letters, DeviceNumberMethodAndStatusTable)
{
    const std::string disks = "disk file=" + image("mbr_ext.img") + "\ndisk file=" + image("gpt.img") + "\n";
    // named is the index of the record whose name starts with M, or -1 when no record took the
    // letter.
    struct Case { const char* what; std::string volume; int status; int named; } cases[] = {
        {"matched by partition number", "volume letter=M total=1 devnum=0:2", 333, 1},
        {"no partition number on disk 0", "volume letter=M total=0 devnum=0:-1", -22, -1},
        {"no partition number on disk 1", "volume letter=M total=0 devnum=1:-1", -333, -1},
        {"volume cannot be opened", "volume letter=M fail=open:21", 5000021, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        images table(disks + c.volume + "\n");
        // Reset for each case, since the status word would otherwise carry over from the previous
        // case.
        get_disk_manager().status = 0;
        ASSERT_GT(fetch(), 0);
        EXPECT_EQ(get_unknown_disk_partion_type(), c.status);
        int named = -1;
        // Finds the record that took the letter and keeps its index.
        for (const partion_record& r : get_disk_manager().records)
            if (r.info.name[0] == L'M')
                named = int(r.info.index);
        EXPECT_EQ(named, c.named);
    }
}

TEST(Letters, LaterLetterWinsAndUnplacedVolumesAreListed)
{
    // E and H give the same extent on disk 0: byte 1048576 is sector 2048, with 36 MiB after it. H
    // comes later, so the expected entry 0 is H with free 2. T has no extents answer and is placed
    // through device number 7, as the sixth entry.
    images table("disk file=" + image("gpt.img") + "\n" +
                 "volume letter=E free=1 extents=0:1048576:37748736\n"
                 "volume letter=H free=2 extents=0:1048576:37748736\n"
                 // Not on any listed disk, extents answered without an extent: nothing to list.
                 "volume letter=S total=1048576 extents=none\n"
                 // No extents answer at all: listed through its device number.
                 "volume letter=T type=2 total=2097152 free=3 devnum=7:1\n");
    ASSERT_EQ(fetch(), 6);
    EXPECT_EQ(std::wstring(entry(0).info.name), L"H:");
    EXPECT_EQ(entry(0).info.free_bytes, 2u);
    EXPECT_EQ(std::wstring(entry(5).info.name), L"T:");
    EXPECT_EQ(entry(5).info.file_sys_type, FS_LETTER_ONLY_VOLUME);
    EXPECT_EQ(entry(5).disk_number, 7u);
    EXPECT_EQ(entry(5).info.total_bytes, 2097152u);
    EXPECT_EQ(entry(5).info.free_bytes, 3u);
    // type=2 (DRIVE_REMOVABLE) on the T volume line is what gives this letter-only entry its
    // removable flag.
    EXPECT_EQ(entry(5).info.is_removable, 1u);
}

TEST(Letters, NoLettersOnTheMachineFailsTheFetchAndKeepsTheOldArray)
{
    images table("disk file=" + image("gpt.img") + "\nvolume letter=K extents=0:1048576:37748736\n");
    partion_info* first = nullptr;
    ASSERT_EQ(fetch(&first), 5);
    // The system's own table without drive letters.
    disk_io machine = *table.table;
    // A drive-letter bitmask of 0 means the machine reports no letters at all.
    machine.GetLogicalDrives = [](void) WINAPI -> DWORD { return 0; };
    machine.presents_images = false;
    set_disk_io(&machine);
    // second starts equal to first, so comparing them afterwards shows the failed fetch did not
    // change the caller's pointer.
    partion_info* second = first;
    EXPECT_EQ(fetch_all_partion_info(&second), -1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(get_unknown_disk_partion_type(), -21);
    // The old array is still readable, with the letter and gap entries it had before.
    EXPECT_EQ(std::wstring(first[0].name), L"K:");
    EXPECT_EQ(first[4].file_sys_type, FS_GAP);
    // Indexes now refer to the partial new list.
    EXPECT_EQ(is_bitlocker_partion_decrypted(4), 1);
    EXPECT_EQ(is_bitlocker_partion_decrypted(5), -1);
}

TEST(Discovery, StatusWordSurvivesACleanFetch)
{
    {
        // A device-number fault on the first, scoped table leaves status -7. The clean fetch that
        // follows is expected to keep that value.
        images broken("disk file=" + image("gpt.img") + " fail=devnum:1\n");
        fetch();
    }
    images clean("disk file=" + image("gpt.img") + "\n");
    ASSERT_EQ(fetch(), 5);
    EXPECT_EQ(get_unknown_disk_partion_type(), -7);
}

TEST(Discovery, SampleStaysInsideTheEngine)
{
    images table("disk file=" + image("gpt.img") + " readerr=2:23\n");
    // Cleared so the sample length checked below comes from this fetch alone.
    get_disk_manager().unknown_data_length = 0;
    ASSERT_EQ(fetch(), 1);
    disk_manager& manager = get_disk_manager();
    EXPECT_EQ(manager.status, -10);
    EXPECT_EQ(manager.unknown_data[0], 3);  // GPT
    // Sector 0 and the header: the table could not be read.
    EXPECT_EQ(manager.unknown_data_length, 4u + 1024u);
    // Bytes 2 and 3 hold the sample's data length, little-endian. 1024 is the two 512-byte sectors
    // kept: sector 0 and the GPT header.
    EXPECT_EQ(manager.unknown_data[2] | (manager.unknown_data[3] << 8), 1024);
    // The public getter returns 0 and must leave every byte of the 0xA5 canary untouched: the
    // sample is not copied out.
    uint8_t canary[16];
    memset(canary, 0xA5, sizeof(canary));
    EXPECT_EQ(get_unknown_file_sys_data(canary), 0);
    for (uint8_t b : canary)
        EXPECT_EQ(b, 0xA5);
}

TEST(Discovery, UnrecognisedPartitionsAboveFourGiBFillTheSample)
{
    // 8,388,608 sectors × 512 bytes = 4 GiB.
    const uint32_t four_gib = 8388608;  // sectors
    // With extra 0 the partition is exactly 4 GiB and leaves no sample. With extra 1 it is one
    // sector larger, and a 4 + 512 + 512 byte sample is expected.
    for (uint32_t extra : {0u, 1u}) {
        const std::wstring path = write_sparse_image("sample" + std::to_string(extra), 512, 2048 + four_gib + 4096,
                                                     {{0, mbr_with({{2048, four_gib + extra}})}});
        images table("disk file=" + narrow(path) + "\n");
        // Reset each round, so a sample from the previous image does not count.
        get_disk_manager().unknown_data_length = 0;
        ASSERT_EQ(fetch(), 1);
        EXPECT_EQ(entry(0).info.file_sys_type, FS_UNKNOWN);
        EXPECT_EQ(get_disk_manager().unknown_data_length, extra ? 4u + 512 + 512 : 0u) << extra;
    }
}

TEST(Discovery, GapHoldingAFileSystemIsRecognised)
{
    const std::vector<uint8_t> ntfs = fixture_sector("mbr_ext.img", 36864);
    // The partition covers sectors 2048 to 102047. The NTFS boot sector sits at 102048, the first
    // sector of the gap after it, and the gap entry is expected to report NTFS with partition
    // number -2.
    const std::wstring path =
        write_sparse_image("gap", 512, 300000, {{0, mbr_with({{2048, 100000}})}, {102048, ntfs}});
    images table("disk file=" + narrow(path) + "\n");
    ASSERT_EQ(fetch(), 2);
    EXPECT_EQ(entry(1).first_sector, 102048u);
    EXPECT_EQ(entry(1).partition_number, -2);
    EXPECT_EQ(entry(1).info.file_sys_type, FS_NTFS);
}

TEST(Discovery, GptOnFourKibSectors)
{
    // Protective MBR, header in sector 1, entries from sector 2, 4096 bytes each.
    std::vector<uint8_t> mbr(4096, 0), header(4096, 0), table(4096, 0);
    // A protective 0xEE entry from sector 1 with count 0xFFFFFFFF is the only MBR slot used.
    mbr[446 + 4] = 0xEE;
    put(mbr, 446 + 8, 1, 4);
    put(mbr, 446 + 12, 0xFFFFFFFF, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    memcpy(header.data(), "EFI PART", 8);
    // Header size 92, alternate header at 262143 (the last of 262144 sectors), usable sectors 6 to
    // 262138, and 128 entries of 128 bytes starting at sector 2.
    put(header, 12, 92, 4);
    put(header, 32, 262143, 8);
    put(header, 40, 6, 8);
    put(header, 48, 262138, 8);
    put(header, 72, 2, 8);
    put(header, 80, 128, 4);
    put(header, 84, 128, 4);
    for (int i = 0; i < 2; ++i) {
        // Each entry's 16 type bytes are filled with a non-zero byte so the slot counts as used.
        // Entry 0 covers 256–50255 (50000 sectors), entry 1 covers 100000–150000 (50001 sectors).
        memset(table.data() + 128 * i, 0x5A + i, 16);
        put(table, 128 * i + 32, i == 0 ? 256 : 100000, 8);
        put(table, 128 * i + 40, i == 0 ? 50255 : 150000, 8);
    }
    const std::wstring path = write_sparse_image("4kn", 4096, 262144, {{0, mbr}, {1, header}, {2, table}});
    // Declares 4096-byte sectors for the image, matching the sector size it was written with.
    images disks("disk file=" + narrow(path) + " sector=4096 align=1\n");
    partion_info* entries = nullptr;
    ASSERT_EQ(fetch(&entries), 4);
    EXPECT_EQ(entry(0).sector_size, 4096u);
    EXPECT_EQ(entries[0].total_bytes, 50000ull * 4096);
    EXPECT_EQ(entries[1].total_bytes, 50001ull * 4096);
    // Gaps above 262144 ÷ 64 = 4096 sectors.
    EXPECT_EQ(entry(2).first_sector, 50256u);
    EXPECT_EQ(entry(2).last_sector, 99999u);
    EXPECT_EQ(entry(3).first_sector, 150001u);
    EXPECT_EQ(entry(3).info.file_sys_type, FS_GAP);
}

TEST(Discovery, ExtendedChainThatLoopsIsAnInvalidTable)
{
    std::vector<uint8_t> mbr(512, 0), ebr(512, 0);
    // Extended entry at 1000. The EBR's logical partition starts at +63, and its link entry points
    // at relative sector 0, which is the EBR itself.
    mbr[446 + 4] = 0x05;
    put(mbr, 446 + 8, 1000, 4);
    put(mbr, 446 + 12, 100000, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ebr[446 + 4] = 0x07;
    put(ebr, 446 + 8, 63, 4);
    put(ebr, 446 + 12, 500, 4);
    ebr[446 + 16 + 4] = 0x05;  // links back to itself
    put(ebr, 446 + 16 + 8, 0, 4);
    put(ebr, 446 + 16 + 12, 600, 4);
    const std::wstring path = write_sparse_image("ebr_loop", 512, 200000, {{0, mbr}, {1000, ebr}});
    images table("disk file=" + narrow(path) + "\n");
    // A looping chain collapses the disk to one whole-disk entry ending at sector 199999, with
    // status -12.
    ASSERT_EQ(fetch(), 1);
    EXPECT_EQ(entry(0).info.file_sys_type, FS_DISK_BAD_EXTENDED);
    EXPECT_EQ(entry(0).last_sector, 199999u);
    const disk_manager& manager = get_disk_manager();
    EXPECT_EQ(manager.status, -12);
    // Sector 0 and the one EBR, each once.
    EXPECT_EQ(manager.unknown_data[0], 1);
    EXPECT_EQ(manager.unknown_data_length, 4u + 1024u);
}

TEST(Discovery, MbrLayoutsOnFourMillionSectors)
{
    // Each case is one 4,000,000-sector MBR disk. The first partition always covers sectors
    // 2048–1002047, and only the second partition changes.
    struct Case {
        const char* what;
        uint32_t second_start, second_count;
        std::vector<extent> listed;  // partitions then gaps
        int status;
        uint32_t sample;
    } cases[] = {
        {"two partitions and the space behind them", 1002048, 2000000,
         {{2048, 1000000}, {1002048, 2000000}, {3002048, 997952}}, 0, 0},
        {"overlap by one sector", 1002047, 2000000, {{0, 4000000}}, -11, 4 + 512},
        {"ends at the last sector", 1002048, 2997952, {{2048, 1000000}, {1002048, 2997952}}, 0, 0},
        {"ends one sector later", 1002048, 2997953, {{0, 4000000}}, -11, 4 + 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path =
            write_sparse_image("four_million", 512, 4000000, {{0, mbr_with({{2048, 1000000}, {c.second_start, c.second_count}})}});
        images table("disk file=" + narrow(path) + "\n");
        // Both are reset for each case because the status word and the sample carry over between
        // fetches.
        get_disk_manager().status = 0;
        get_disk_manager().unknown_data_length = 0;
        ASSERT_EQ(fetch(), int(c.listed.size()));
        for (size_t i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ(entry(i).first_sector, c.listed[i].first) << i;
            EXPECT_EQ(entry(i).last_sector - entry(i).first_sector + 1, c.listed[i].count) << i;
        }
        EXPECT_EQ(get_unknown_disk_partion_type(), c.status);
        EXPECT_EQ(get_disk_manager().unknown_data_length, c.sample);
        if (c.status) {
            EXPECT_EQ(entry(0).info.file_sys_type, FS_DISK_BAD_MBR);
        }
    }
}
