/*
 * Checks the text helpers: file extension and category lookup, the extension table's counts,
 * string splitting, bounded hex output, local time formatting and UTF-8 and code page conversions.
 * Time checks depend on the system zone: TEST_UTC_OFFSET_HOURS gives the expected offset, zero
 * when unset, and the C runtime's TZ is cleared at static initialization so its formatting follows
 * the same zone.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <ctime>
#include <map>

namespace {

// The C runtime reads an Olson TZ as UTC; without TZ it follows the system's
// zone, which is what the product sees on Windows.
const int clear_crt_tz = [] {
    _putenv("TZ=");
    _tzset();
    return 0;
}();

int expected_offset_hours()
{
    const char* hours = std::getenv("TEST_UTC_OFFSET_HOURS");
    // Unset means the test machine is expected to run at UTC.
    return hours ? atoi(hours) : 0;
}

}  // namespace

TEST(FileExtension, NamesGiveExtensionAndCategory)
{
    InitFileCategoryMap();
    struct Case {
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* category;
    } cases[] = {
        {L"photo.JPG", L"JPG", L"图片"},       {L"archive.tar.gz", L"gz", L"其他"},
        {L"report.2021", L"未知", L"其他"},    {L"a.abcdefg", L"abcdefg", L"其他"},
        {L"a.abcdefgh", L"未知", L"其他"},     {L"noext", L"未知", L"其他"},
        {L"x.", L"", L"其他"},                 {L"song.m4a", L"m4a", L"视频"},
        {L"show.pps", L"pps", L"其他"},        {L"movie.WMV", L"WMV", L"视频"},
        {L"a.b.flac", L"flac", L"音频"},       {L"pack.Zip", L"Zip", L"压缩"},
        {L"notes.txt", L"txt", L"文档"},
    };
    for (const Case& c : cases) {
        // Seven letters are kept and eight are not, and all-digit "2021" gives the same unknown
        // text; "x." gives an empty extension.
        const wchar_t* ext = GetFileExtension(c.name);
        ASSERT_NE(ext, nullptr) << c.name;
        EXPECT_STREQ(ext, c.extension) << c.name;
        EXPECT_EQ(GetFileCategory(ext), c.category) << c.name;
    }
    EXPECT_EQ(GetFileExtension(nullptr), nullptr);
    const wchar_t* name = L"photo.JPG";
    // 6 is the length of "photo.", so the result points just past the dot.
    EXPECT_EQ(GetFileExtension(name), name + 6) << "points into the caller's name";
    EXPECT_EQ(GetFileCategoryId(L"averyveryverylongextension"), FileCategoryId::Other);
}

TEST(FileCategoryTable, HasItsCountsAndNoDuplicates)
{
    const auto& table = FileCategoryTable();
    // 53 + 58 + 12 + 11 + 3 = 137, so every entry falls in one of these five categories.
    EXPECT_EQ(table.size(), 137u);
    std::map<FileCategoryId, int> counts;
    std::map<std::wstring, int> seen;
    for (const auto& pair : table) {
        ++counts[pair.category];
        EXPECT_EQ(++seen[pair.extension], 1) << pair.extension;
    }
    EXPECT_EQ(counts[FileCategoryId::Picture], 53);
    EXPECT_EQ(counts[FileCategoryId::Document], 58);
    EXPECT_EQ(counts[FileCategoryId::Video], 12);
    EXPECT_EQ(counts[FileCategoryId::Audio], 11);
    EXPECT_EQ(counts[FileCategoryId::Archive], 3);
    EXPECT_EQ(seen.count(L"mwv") + seen.count(L"wmv"), 2u);
}

TEST(SplitString, KeepsLeadingEmptyPieceDropsTrailing)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separator;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a;b;", L";", {L"a", L"b"}},
        {L";a", L";", {L"", L"a"}},
        {L"a;;b", L";", {L"a", L"", L"b"}},
        {L"a::b::", L"::", {L"a", L"b"}},
        {L"", L";", {}},
        {L"abc", L"", {L"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> pieces;
        // Trailing empty pieces are dropped while leading and inner ones stay; an empty separator
        // leaves the text whole.
        SplitString(c.text, c.separator, pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text << " / " << c.separator;
    }
}

TEST(BytesToHex, UpperCaseAndBoundedByTheOutput)
{
    const uint8_t bytes[] = {0x00, 0x9f, 0xA5, 0x10};
    char out[8] = {};
    EXPECT_EQ(BytesToHex(bytes, 4, out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "009FA510");

    char small[6];
    memset(small, 'Z', sizeof small);
    // Capacity 5 holds two whole bytes, 4 characters; the rest stays 'Z', and no terminator is
    // written.
    EXPECT_EQ(BytesToHex(bytes, 4, small, 5), 4u) << "only whole bytes that fit";
    EXPECT_EQ(std::string(small, 6), "009FZZ");
}

TEST(FormatFileTime, LocalTimeAndTheZeroTextForInvalidTimes)
{
    const int hours = expected_offset_hours();
    const std::wstring zero = L"0000-01-01  00:00:00";
    // 2021-03-07 01:05:03 UTC
    SYSTEMTIME st{2021, 3, 0, 7, 1, 5, 3, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    wchar_t expected[40];
    // 01:05:03 UTC shifted by the expected offset in hours.
    swprintf(expected, 40, L"2021-03-07  %02d:05:03", 1 + hours);
    EXPECT_EQ(FormatFileTime(t), expected);

    // FILETIME 0 is 1601-01-01 00:00 UTC; west of UTC its local time falls before that and gives
    // the zero text.
    if (hours >= 0) {
        swprintf(expected, 40, L"1601-01-01  %02d:00:00", hours);
        EXPECT_EQ(FormatFileTime(0), expected);
    } else {
        EXPECT_EQ(FormatFileTime(0), zero) << "west of UTC the first FILETIME has no local form";
    }
    for (uint64_t bad : {0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL - 1000})
        if (bad >= 0x8000000000000000ULL || hours > 0) {
            EXPECT_EQ(FormatFileTime(bad), zero) << std::hex << bad;
        }
}

TEST(FormatTime, LocalBreakdownInFieldOrder)
{
    // 2021-03-07 01:05:03 UTC
    const int64_t seconds = 1615079103;
    char expected[64];
    snprintf(expected, sizeof expected, "2021-3-7 %d:5:3", 1 + expected_offset_hours());
    EXPECT_EQ(FormatTime(seconds, "%d-%d-%d %d:%d:%d"), expected);
    EXPECT_EQ(FormatNow("%04d").size(), 4u);
}

TEST(Conversions, RoundTripsAndCodePage936)
{
    const std::wstring chinese = L"中文.txt";
    EXPECT_EQ(WideToUtf8(chinese), "\xE4\xB8\xAD\xE6\x96\x87.txt");
    EXPECT_EQ(Utf8ToWide(WideToUtf8(chinese)), chinese);
    EXPECT_EQ(Utf8CharsToWide("abc"), L"abc");
    EXPECT_EQ(WideCharsToUtf8(L"abc"), "abc");
    EXPECT_EQ(WideToUtf8(L""), "");
    // The ANSI checks need code page 936; on any other the test is skipped.
    if (GetACP() != 936)
        GTEST_SKIP() << "ANSI code page " << GetACP() << "; run with LC_ALL=zh_CN.UTF-8 for 936";
    EXPECT_EQ(WideToAnsi(chinese), "\xD6\xD0\xCE\xC4.txt");
    EXPECT_EQ(AnsiToWide("\xD6\xD0\xCE\xC4.txt"), chinese);
}
