/*
 * Tests the recycle-bin helpers: recognising index and data names under two naming schemes,
 * pulling a former file name out of index-file bytes, reading that name from a file on disk,
 * locating the host folder, copying a device byte range, and finding recycle folders on lettered
 * volumes. Index files are built in memory by counted_index and fixed_index, written with
 * write_file, and compared back with read_file. Tests that swap the disk-I/O table through
 * set_disk_io put the default back with set_disk_io(nullptr) once their checks are done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recycle/recycle_bin.h"
#include "support/test_paths.h"
#include "api/delver.h"
#include "volume/disk_io.h"
#include "volume/image_disk_io.h"

namespace {

const recycle_format scheme0{0};
const recycle_format scheme1{1};

// Writes the low `bytes` bytes of v in little-endian order with no bounds check, so the caller
// must size b. For example, v = 12345 (0x3039) with bytes = 8 gives 39 30 00 00 00 00 00 00.
void put_le(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Stores each wchar_t as a 16-bit little-endian unit and writes no terminator. The zero-filled
// buffers the callers allocate supply one.
void put_units(std::vector<uint8_t>& b, size_t at, const std::wstring& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        put_le(b, at + 2 * i, uint16_t(s[i]), 2);
}

// Index file with a counted path; n_units defaults to the path plus its terminator.
std::vector<uint8_t> counted_index(const std::wstring& path, int64_t n_units = -1)
{
    // A caller-given n_units can disagree with the path. For example, 6 for "C:\\abcdef" covers
    // only C, :, \, a, b and c, with no zero unit inside the count.
    const uint32_t n = n_units < 0 ? uint32_t(path.size() + 1) : uint32_t(n_units);
    // The buffer is sized from the real path plus a zero unit, not from n. A count of 300
    // therefore points past the bytes that exist.
    std::vector<uint8_t> b(28 + 2 * (path.size() + 1), 0);
    // Version 2 goes at byte 0, and a nonzero value that no test reads goes at byte 8. The unit
    // count goes at 24 and the path at 28.
    put_le(b, 0, 2, 8);
    put_le(b, 8, 12345, 8);
    put_le(b, 24, n, 4);
    put_units(b, 28, path);
    return b;
}

// Index file with the path in a fixed 260-unit field at byte 24.
std::vector<uint8_t> fixed_index(const std::wstring& path)
{
    // 544 bytes is a 24-byte header plus 260 units of 2 bytes each. Version 1 has no count field,
    // and the path ends at the first zero unit.
    std::vector<uint8_t> b(544, 0);
    put_le(b, 0, 1, 8);
    put_units(b, 24, path);
    return b;
}

void write_file(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    // CREATE_ALWAYS truncates, so the long-path loop replaces the same index file each time.
    // ASSERT_NE here returns only from this helper, not from the test.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
}

std::vector<uint8_t> read_file(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    // On open failure the result is empty, so a missing file compares equal to an empty vector.
    // Only the low 32 bits of the size are used, which is enough for these small files.
    bytes.resize(GetFileSize(h, nullptr));
    DWORD done = 0;
    ReadFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
    return bytes;
}

} // namespace

TEST(RecycleNames, SchemesTable)
{
    struct Case { const recycle_format* f; const wchar_t* name; bool index; bool data; } cases[] = {
        {&scheme1, L"$IAB12CD.txt", true, false},
        {&scheme1, L"$RAB12CD.txt", false, true},
        {&scheme1, L"$I", false, false},
        {&scheme1, L"$R", false, false},
        {&scheme1, L"$iAB12CD.txt", false, false},  // case-sensitive
        {&scheme1, L"INFO2", false, false},
        {&scheme0, L"INFO2", true, false},
        {&scheme0, L"info2", false, false},
        {&scheme0, L"Dc1.txt", false, true},
        {&scheme0, L"D", false, false},
        {&scheme0, L"$RAB12CD.txt", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_recycle_index_name(*c.f, c.name), c.index) << testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(is_recycle_data_name(*c.f, c.name), c.data) << testing::PrintToString(std::wstring(c.name));
    }
    EXPECT_EQ(recycle_index_name_for(scheme1, L"$RAB12CD.txt"), L"$IAB12CD.txt");
    EXPECT_EQ(recycle_index_name_for(scheme1, L"$Rx"), L"$Ix");
    EXPECT_EQ(recycle_index_name_for(scheme1, L"$R"), L"");
    EXPECT_EQ(recycle_index_name_for(scheme0, L"Dc1.txt"), L"INFO2");
    EXPECT_EQ(get_recycle_format().scheme, 1);  // wine reports Windows 7
}

TEST(RecycleIndex, FormerNameTable)
{
    // A null name means parsing must fail. Only the last path component is kept: forward slashes
    // and colons become underscores, a reserved device name gains an underscore, and trailing dots
    // and spaces are dropped. The last case overwrites the count with the units 'C' and ':',
    // giving 0x003A0043 = 3801155 units, far past the data.
    struct Case { const char* what; std::vector<uint8_t> bytes; const wchar_t* name; } cases[] = {
        {"full path", counted_index(L"C:\\Users\\me\\Desktop\\report.docx"), L"report.docx"},
        {"bare name", counted_index(L"report.docx"), L"report.docx"},
        {"fixed field (6.0 to 6.3)", fixed_index(L"C:\\Users\\me\\old.xlsx"), L"old.xlsx"},
        {"terminator only within N", counted_index(L"C:\\abcdef", 6), L"abc"},
        {"forward slash", counted_index(L"C:\\x\\../../evil.txt"), L".._.._evil.txt"},
        {"stream colon", counted_index(L"C:\\a\\file.txt:stream"), L"file.txt_stream"},
        {"reserved device", counted_index(L"C:\\a\\CON.txt"), L"CON_.txt"},
        {"trailing dot", counted_index(L"C:\\a\\name. "), L"name"},
        {"dot dot", counted_index(L"C:\\a\\.."), nullptr},
        {"dot", counted_index(L"C:\\a\\."), nullptr},
        {"ends in backslash", counted_index(L"C:\\a\\"), nullptr},
        {"empty path", counted_index(L""), nullptr},
        {"N zero", counted_index(L"C:\\x.txt", 0), nullptr},
        {"N past the bytes", counted_index(L"C:\\x.txt", 300), nullptr},
        {"N huge", counted_index(L"C:\\x.txt", 0x7FFFFFFF), nullptr},
        {"path at byte 24, short file", [] { auto b = counted_index(L"C:\\x.txt"); put_units(b, 24, L"C:"); return b; }(),
         nullptr},
    };
    for (const auto& c : cases) {
        // Failing cases must leave this value as it is, which shows that the parser writes the
        // output only on success.
        std::wstring name = L"untouched";
        const bool ok = parse_recycle_data(c.bytes.data(), c.bytes.size(), name);
        EXPECT_EQ(ok, c.name != nullptr) << c.what;
        EXPECT_EQ(name, c.name ? c.name : L"untouched") << c.what;
    }
    std::vector<uint8_t> short_one = counted_index(L"C:\\x.txt");
    std::wstring name;
    // 26 bytes ends inside the 4-byte count at 24, so even the header is incomplete.
    EXPECT_FALSE(parse_recycle_data(short_one.data(), 26, name));
    // N = 300 while only 500 bytes are there.
    std::vector<uint8_t> five_hundred(500, 0x41);
    put_le(five_hundred, 0, 2, 8);
    put_le(five_hundred, 24, 300, 4);
    // 300 units need 28 + 600 = 628 bytes, but only 500 exist. The 0x41 filler also means no zero
    // unit ends the path early.
    EXPECT_FALSE(parse_recycle_data(five_hundred.data(), five_hundred.size(), name));
}

TEST(RecycleIndex, GetRealNameReadsTheIndexFile)
{
    const std::wstring dir = scratch_dir("real_name");
    const std::wstring index = dir + L"\\$IAB12CD.docx";
    write_file(index, counted_index(L"C:\\Users\\me\\Desktop\\report.docx"));
    // Scheme 0 ignores the index and gives the data name back. So does an index file that cannot
    // be read, as the next line checks.
    EXPECT_EQ(get_real_name(scheme1, L"$RAB12CD.docx", index), L"report.docx");
    EXPECT_EQ(get_real_name(scheme0, L"Dc1.docx", index), L"Dc1.docx");
    EXPECT_EQ(get_real_name(scheme1, L"$RAB12CD.docx", dir + L"\\missing"), L"$RAB12CD.docx");

    // Long original paths: the whole index is read, up to the longest path there is.
    struct Case { size_t folder_units; const wchar_t* name; } cases[] = {
        // 3 + folder + 12 units and the terminator: 32768 units at most
        {600, L"minutes.txt"}, {32752, L"minutes.txt"}, {32753, L"$RLONG.txt"},
    };
    // 32752 'd' units give 3 + 32752 + 12 = 32767 units plus the terminator. One more unit exceeds
    // the limit, so the data name $RLONG.txt comes back.
    for (const auto& c : cases) {
        const std::wstring long_index = dir + L"\\$ILONG.txt";
        write_file(long_index, counted_index(L"C:\\" + std::wstring(c.folder_units, L'd') + L"\\minutes.txt"));
        EXPECT_EQ(get_real_name(scheme1, L"$RLONG.txt", long_index), c.name) << c.folder_units;
    }
}

TEST(HostFolder, IsTheExecutablesFolder)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring expected = exe;
    // The expected folder is the executable's path cut at its last backslash, with no trailing
    // separator.
    expected.resize(expected.rfind(L'\\'));
    std::wstring folder;
    ASSERT_EQ(get_host_folder(folder), 0);
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(file_exists(folder));
    EXPECT_FALSE(file_exists(folder + L"\\no such file"));
}

namespace {
// g_read_sizes records the byte count each ReadFile asks for, and g_fail_reads makes every read
// fail with ERROR_CRC. g_counting is global so the pointer handed to set_disk_io stays valid while
// it is installed.
std::vector<DWORD> g_read_sizes;
bool g_fail_reads = false;
disk_io g_counting;

BOOL WINAPI counting_read(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov)
{
    g_read_sizes.push_back(n);
    if (g_fail_reads) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    // The read goes through a fresh default table, so data still comes from the file.
    return win32_disk_io().ReadFile(h, buf, n, got, ov);
}

// Installs the counting table on construction and restores the default on scope exit, including
// when an ASSERT leaves the test early.
struct CountingReads {
    CountingReads()
    {
        g_read_sizes.clear();
        g_fail_reads = false;
        g_counting = win32_disk_io();
        g_counting.ReadFile = counting_read;
        set_disk_io(&g_counting);
    }
    ~CountingReads() { set_disk_io(nullptr); }
};
} // namespace

TEST(DumpDeviceRange, CopiesInWholeChunksAndCapsTheLastWrite)
{
    const std::wstring dir = scratch_dir("dump_range");
    std::vector<uint8_t> device_bytes(100000);
    // The byte pattern varies with both i and i/251, so a copy taken from a wrong offset would not
    // match.
    for (size_t i = 0; i < device_bytes.size(); ++i)
        device_bytes[i] = uint8_t(i * 7 + i / 251);
    write_file(dir + L"\\device.img", device_bytes);
    HANDLE device = CreateFileW((dir + L"\\device.img").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    CountingReads counting;
    const std::wstring target = dir + L"\\dump";

    EXPECT_EQ(dump_device_range(device, target, 1024, 5000, 512), 0);
    // 5000 bytes from offset 1024 take one 32768-byte read, and the file is trimmed to 5000 bytes.
    // Reading 40000 bytes next takes two reads.
    EXPECT_EQ(g_read_sizes, std::vector<DWORD>{32768});
    EXPECT_EQ(read_file(target), std::vector<uint8_t>(device_bytes.begin() + 1024, device_bytes.begin() + 6024));

    g_read_sizes.clear();
    EXPECT_EQ(dump_device_range(device, target, 0, 40000, 512), 0);
    EXPECT_EQ(g_read_sizes.size(), 2u);
    EXPECT_EQ(read_file(target), std::vector<uint8_t>(device_bytes.begin(), device_bytes.begin() + 40000));

    EXPECT_EQ(dump_device_range(device, target, 0, 0, 512), 0);
    EXPECT_TRUE(read_file(target).empty());

    // Bytes past the end of the device were never read: not a copy.
    EXPECT_EQ(dump_device_range(device, target, 90000, 20000, 512), -1);
    EXPECT_EQ(dump_device_range(device, target, 0, 100, 0), -1);

    g_fail_reads = true;
    EXPECT_EQ(dump_device_range(device, target, 0, 5000, 512), -1);
    CloseHandle(device);
}

namespace {
// g_shell_calls counts shell-class lookups. g_counting_shell is global so the installed pointer
// stays valid.
int g_shell_calls = 0;
disk_io g_counting_shell;

bool counting_clsid(const std::wstring& path, CLSID* clsid)
{
    ++g_shell_calls;
    return win32_disk_io().get_shell_folder_clsid(path, clsid);
}

void make_folder(const std::wstring& path, DWORD attributes)
{
    // A failure from CreateDirectoryW is ignored, so reruns reuse an existing folder. Attributes
    // of 0 leave the folder's attributes unchanged.
    CreateDirectoryW(path.c_str(), nullptr);
    if (attributes) {
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << GetLastError();
    }
}
} // namespace

// R: and S: are folders linked into the test prefix by the fixture script.
TEST(RecycleFolders, FoundThroughTheShellClassOfAUserFolder)
{
    g_counting_shell = win32_disk_io();
    g_counting_shell.get_shell_folder_clsid = counting_clsid;
    set_disk_io(&g_counting_shell);

    make_folder(L"R:\\$RECYCLE.BIN", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // The hidden and system root folder holds a system subfolder whose desktop.ini names a shell
    // class. A plain Documents folder sits beside it. The result is the root folder with a
    // trailing backslash.
    make_folder(L"R:\\$RECYCLE.BIN\\S-1-5-21-1000-1001", FILE_ATTRIBUTE_SYSTEM);
    write_file(L"R:\\$RECYCLE.BIN\\S-1-5-21-1000-1001\\desktop.ini",
               [] {
                   const char text[] = "[.ShellClassInfo]\r\nCLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n";
                   return std::vector<uint8_t>(text, text + sizeof(text) - 1);
               }());
    make_folder(L"R:\\Documents", 0);
    EXPECT_EQ(find_recycle_folders(L"R:"), L"R:\\$RECYCLE.BIN\\");
    // At least one lookup shows that the folder was chosen through its shell class.
    EXPECT_GT(g_shell_calls, 0);

    // No hidden or system folder at the root: no shell call at all.
    make_folder(L"S:\\Documents", 0);
    make_folder(L"S:\\Photos", 0);
    g_shell_calls = 0;
    EXPECT_EQ(find_recycle_folders(L"S:"), L"");
    EXPECT_EQ(g_shell_calls, 0);
    EXPECT_EQ(find_recycle_folders(L""), L"");
    set_disk_io(nullptr);

    // The partition list flags the lettered volume that has one.
    const std::wstring gpt = fixture_path("volume/gpt.img");
    set_disk_io(make_image_disk_io("disk file=" + std::string(gpt.begin(), gpt.end()) +
                                   "\nvolume letter=R extents=0:1048576:37748736\n"
                                   "volume letter=S extents=0:56623104:16777216\n"));
    partion_info* entries = nullptr;
    // Five partitions are listed. Entry 0 is R:, flagged because of the folder made above, and
    // entry 2 is S:, which has none.
    ASSERT_EQ(fetch_all_partion_info(&entries), 5);
    EXPECT_EQ(std::wstring(entries[0].name), L"R:");
    EXPECT_EQ(entries[0].has_recycle_folder, 1);
    EXPECT_EQ(std::wstring(entries[2].name), L"S:");
    EXPECT_EQ(entries[2].has_recycle_folder, 0);
    set_disk_io(nullptr);
}
