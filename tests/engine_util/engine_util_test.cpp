/*
 * Checks the engine's name helpers, its ASCII-only compare, its local-time conversion and its
 * sector reader with table tests. The time test runs only under TZ=Asia/Shanghai, with the zone
 * reporting a Bias of −480. The read test installs a disk_io copy whose ReadFile fails at one
 * offset, reads through read_sectors, and passes nullptr to set_disk_io once its reads are done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "support/test_paths.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

TEST(SanitizeParsedName, Table)
{
    // Each pair pins one rule: whitespace at the ends, barred characters becoming '_', an
    // all-blank name becoming empty, a reserved device stem getting '_' before its extension, and
    // trailing dots and spaces dropped.
    struct Case { const wchar_t* in; const wchar_t* out; } cases[] = {
        {L"  Annual Report\t\r\n", L"Annual Report"},
        {L" \t x", L" x"},
        {L"\t  x", L"  x"},
        {L"x \t", L"x"},  // the trailing space left by the trim cannot end a file name
        {L"a:b?c", L"a_b_c"},
        {L"\x01z\n", L"_z_"},
        {L"   ", L""},
        {L"NUL.docx", L"NUL_.docx"},
        {L"report. . ", L"report"},
    };
    for (const auto& c : cases) {
        std::wstring s = c.in;
        sanitize_parsed_name(s);
        EXPECT_EQ(s, c.out) << "input " << testing::PrintToString(std::wstring(c.in));
    }
    std::wstring longer(60, L'a');
    sanitize_parsed_name(longer);
    EXPECT_EQ(longer, std::wstring(50, L'a'));
    // This is 53 units: the cut to 50 leaves 49 'b's and a space, the space is then dropped as
    // trailing, and 49 remain.
    std::wstring cut = std::wstring(49, L'b') + L" abc";
    sanitize_parsed_name(cut);
    EXPECT_EQ(cut, std::wstring(49, L'b'));
}

TEST(NameChecks, InvalidAndReservedNames)
{
    // An empty name counts as valid, and only exact device stems are refused, so COM10, CONIN and
    // console.txt pass.
    EXPECT_TRUE(is_valid_file_name(L""));
    EXPECT_TRUE(is_valid_file_name(L"photo.jpg"));
    EXPECT_TRUE(is_valid_file_name(L"console.txt"));
    EXPECT_TRUE(is_valid_file_name(L"COM10"));
    EXPECT_TRUE(is_valid_file_name(L"CONIN"));
    EXPECT_TRUE(is_valid_file_name(L"COM\u00B4"));  // an acute accent, not a digit
    // The console's own names and the ports the system also knows by 0 and
    // by superscript digits are devices too: a file of such a name written
    // by path opens the device instead.
    for (const wchar_t* bad : {L"a<b", L"a>b", L"c:d", L"q\"", L"s/t", L"s\\t", L"p|q", L"w?", L"x*",
                               L"CON", L"con.txt", L"Nul.Docx", L"COM1", L"lpt9.log", L"aux.", L"name.", L"name ",
                               L"CONIN$", L"conout$", L"CONIN$.txt", L"COM0", L"lpt0.log", L"COM\u00B9",
                               L"com\u00B2.txt", L"LPT\u00B3", L"lpt\u00B9 "})
        EXPECT_FALSE(is_valid_file_name(bad)) << testing::PrintToString(std::wstring(bad));
    // Barred characters become '_'. A device stem gets '_' after it, before the first dot, so
    // COM3.tar.gz keeps both extensions, and a stem with no dot gets the '_' at its end.
    std::wstring n = L"a:b*c.txt";
    replace_invalid_name_chars(n);
    EXPECT_EQ(n, L"a_b_c.txt");
    n = L"COM3.tar.gz";
    replace_invalid_name_chars(n);
    EXPECT_EQ(n, L"COM3_.tar.gz");
    n = L"CONIN$";
    replace_invalid_name_chars(n);
    EXPECT_EQ(n, L"CONIN$_");
}

TEST(EqualsAsciiNocase, Table)
{
    // Only ASCII letters fold: '[' and '{' differ by the same 0x20 as a case pair but are not
    // letters, É and é stay apart, lengths must match, and two empty strings are equal.
    EXPECT_TRUE(equals_ascii_nocase(L"Recycle", L"rECYCLE"));
    EXPECT_FALSE(equals_ascii_nocase(L"[", L"{"));
    EXPECT_FALSE(equals_ascii_nocase(L"\u00C9", L"\u00E9"));
    EXPECT_FALSE(equals_ascii_nocase(L"ab", L"abc"));
    EXPECT_TRUE(equals_ascii_nocase(L"", L""));
}

// Run by engine_util_test_utc8 with TZ=Asia/Shanghai, from which wine takes
// the zone; other runs have no fixed zone and skip it.
TEST(LocalTimeToFiletime, AtUtcPlus8)
{
    const char* tz = getenv("TZ");
    if (!tz || strcmp(tz, "Asia/Shanghai") != 0)
        GTEST_SKIP() << "needs TZ=Asia/Shanghai";
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    // Bias is in minutes and UTC is local time plus Bias, so −480 is eight hours ahead of UTC.
    ASSERT_EQ(zone.Bias, -480) << "the zone is UTC+8";
    // 2020-01-01 00:00 at UTC+8 is 2019-12-31 16:00 UTC.
    EXPECT_EQ(local_time_to_filetime(2020, 1, 1, 0, 0, 0, 0), 132222816000000000ull);
    // FILETIME counts 100 ns ticks, and one hour is 3600 × 10^7 = 36,000,000,000 of them.
    EXPECT_EQ(local_time_to_filetime(2020, 1, 1, 8, 0, 0, 0), 132222816000000000ull + 8ull * 36000000000ull);
}

namespace {
// Fails every read of one sector through the disk I/O seam.
uint64_t g_failing_offset = 0;
// Reads the handle's position by moving zero bytes from FILE_CURRENT. At the chosen offset it
// fills the buffer with 0xEE, so kept garbage would show, and fails with ERROR_CRC. Elsewhere it
// calls the system ReadFile directly, not the seam.
BOOL WINAPI failing_read(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov)
{
    LARGE_INTEGER zero{}, pos{};
    SetFilePointerEx(h, zero, &pos, FILE_CURRENT);
    if (uint64_t(pos.QuadPart) == g_failing_offset) {
        memset(buf, 0xEE, n);
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return ReadFile(h, buf, n, got, ov);
}
} // namespace

TEST(ReadSectors, ZeroFillsUnreadableSectors)
{
    std::wstring dir = scratch_dir("read_sectors");
    std::wstring file = dir + L"\\eight.bin";
    {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> data(8 * 512, 0x5A);
        DWORD w;
        WriteFile(h, data.data(), DWORD(data.size()), &w, nullptr);
        CloseHandle(h);
    }
    // A copy of the default table with only ReadFile replaced; sector 2, bytes 1024 to 1535, is
    // the one that fails.
    disk_io faulty = win32_disk_io();
    faulty.ReadFile = failing_read;
    g_failing_offset = 2 * 512;
    set_disk_io(&faulty);

    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buf(8 * 512 + 16, 0xCC);
    // The count is of bytes read: 8 − 1 = 7 sectors, 3584 bytes. The failed sector must come back
    // zeroed, not as 0xEE, and the 0xCC guard past 4096 must stay untouched.
    EXPECT_EQ(read_sectors(h, buf.data(), 8 * 512, 0, 512), 7u * 512);
    for (size_t i = 0; i < 8 * 512; ++i)
        ASSERT_EQ(buf[i], (i / 512 == 2) ? 0 : 0x5A) << "byte " << i;
    EXPECT_EQ(buf[8 * 512], 0xCC);

    std::vector<uint8_t> guard(512, 0xCC);
    // A length below one sector reads nothing and leaves the buffer as it was.
    EXPECT_EQ(read_sectors(h, guard.data(), 511, 0, 512), 0u);
    EXPECT_EQ(guard[0], 0xCC);
    CloseHandle(h);
    set_disk_io(nullptr);
}
