/*
 * Tests the crash-report helpers: building the event line and screening command-line values,
 * parsing key:value tokens, and producing multipart bodies with boundaries. `PieceSearch` must
 * find a boundary even when it is split across separately fed pieces.
 */
#include "crash/core/crash_report.h"

#include <gtest/gtest.h>

TEST(CrashEventLine, FieldsInOrderAndUnsafeValuesRefused)
{
    // The fields come in a fixed order, the file path is quoted, appName is constant, and a fixed
    // caller path is appended to the url.
    EXPECT_EQ(BuildCrashEventLine(L"ABCDEF", L"1.0.2", L"C:\\Program Files\\D\\Log\\[2021-3-7][09-05-03]_Dravik_.dmp",
                                  L"https://report.example.org"),
              L"eventId:CrashReport imei:ABCDEF appver:1.0.2 filePath:\"C:\\Program Files\\D\\Log\\[2021-3-7][09-05-03]"
              L"_Dravik_.dmp\" appName:Dravik url:https://report.example.org/caller?c=site&a=reportlogfile");
    // An empty appver still emits its key with nothing after the colon.
    EXPECT_EQ(BuildCrashEventLine(L"ID", L"", L"C:\\x.dmp", L"http://127.0.0.1:1"),
              L"eventId:CrashReport imei:ID appver: filePath:\"C:\\x.dmp\" appName:Dravik "
              L"url:http://127.0.0.1:1/caller?c=site&a=reportlogfile");
    // Values with a space, a quote or a tab come back empty; other values come back unchanged.
    struct Case {
        const wchar_t* value;
        const wchar_t* safe;
    } cases[] = {
        {L"hello", L"hello"},     {L"hello world", L""}, {L"a\"b", L""},     {L"x\ty", L""},
        {L"url:http://x", L"url:http://x"}, {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineSafe(c.value), c.safe) << c.value;
}

TEST(ParseKeyValueArgs, KeysValuesAndRefusals)
{
    ArgMap args;
    // The repeated imei keeps its last value, 2. The token without a colon is skipped rather than
    // failing, and a value containing a space is kept whole.
    ASSERT_EQ(ParseKeyValueArgs({L"filePath:C:\\a b\\x.dmp", L"imei:1", L"noColon", L"imei:2", L"appver:",
                                 L"url:http://127.0.0.1:8/caller?c=site&a=reportlogfile"},
                                args),
              ParseResult::Ok);
    EXPECT_EQ(args, (ArgMap{{L"filePath", L"C:\\a b\\x.dmp"},
                            {L"imei", L"2"},
                            {L"appver", L""},
                            {L"url", L"http://127.0.0.1:8/caller?c=site&a=reportlogfile"}}));
    // kLongestEventValue is inclusive: exactly that length parses, and one more is too long. An
    // empty key is unknown.
    struct Case {
        std::vector<std::wstring> tokens;
        ParseResult result;
    } cases[] = {
        {{L"header:x"}, ParseResult::UnknownKey},
        {{L"imei:a\"b"}, ParseResult::QuoteInValue},
        {{L"imei:" + std::wstring(kLongestEventValue + 1, L'x')}, ParseResult::ValueTooLong},
        {{L"imei:" + std::wstring(kLongestEventValue, L'x')}, ParseResult::Ok},
        {{L":x"}, ParseResult::UnknownKey},
    };
    for (const Case& c : cases) {
        ArgMap out;
        EXPECT_EQ(ParseKeyValueArgs(c.tokens, out), c.result) << c.tokens[0].substr(0, 20);
    }
    EXPECT_TRUE(HasUnbalancedQuotes(L"a \"b"));
    EXPECT_FALSE(HasUnbalancedQuotes(L"\"a\" \"b c\""));
}

TEST(Multipart, BoundaryAndBodyBytes)
{
    // A fixed generator makes the boundary repeatable: 27 dashes and then two 8-digit hex values
    // of 0x1234, which gives 43 characters.
    unsigned (*fixed)() = [] { return 0x1234u; };
    const std::string boundary = MakeBoundary(fixed);
    EXPECT_EQ(boundary, "---------------------------0000123400001234");
    EXPECT_EQ(boundary.size(), 43u);
    // The file holds a NUL and a CRLF, which must be copied into the body byte for byte.
    const std::string file("a\0b\r\n", 5);
    EXPECT_EQ(BuildMultipartBody("B", {{"appName", "Dravik"}, {"appver", ""}}, "file", "x.dmp", file),
              std::string("--B\r\nContent-Disposition: form-data; name=\"appName\"\r\n\r\nDravik\r\n"
                          "--B\r\nContent-Disposition: form-data; name=\"appver\"\r\n\r\n\r\n"
                          "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.dmp\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n") +
                  file + "\r\n--B--\r\n");
    // The boundary is looked for in the file bytes and in every field value.
    EXPECT_TRUE(BoundaryOccursIn("B1", {}, "xxB1xx"));
    EXPECT_TRUE(BoundaryOccursIn("B1", {{"n", "B1"}}, ""));
    EXPECT_FALSE(BoundaryOccursIn("B1", {{"n", "B"}}, "B2"));
}

TEST(Multipart, TheBoundaryIsFoundAcrossThePiecesOfAFile)
{
    // Matches split across pieces must be found, including across an empty piece. In "B","B","1"
    // the search must restart after the partial match "B".
    struct Case {
        std::vector<std::string> pieces;
        bool found;
    } cases[] = {
        {{"xxB1xx"}, true},
        {{"xxB", "1xx"}, true},
        {{"xxB", "", "1"}, true},
        {{"B", "B", "1"}, true},
        {{"x", "B", "x1"}, false},
        {{"1B", "2"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        PieceSearch search("B1");
        std::string all;
        for (const std::string& piece : c.pieces) {
            search.Feed(piece.data(), piece.size());
            all += piece + "|";
        }
        EXPECT_EQ(search.Found(), c.found) << all;
    }
    // The four-byte boundary is fed one byte at a time after a leading 'x'.
    PieceSearch longer("---B");
    for (char c : std::string("x---B"))
        longer.Feed(&c, 1);
    EXPECT_TRUE(longer.Found());
}
