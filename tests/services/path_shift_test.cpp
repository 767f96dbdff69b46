// The shifted path argument must come back whole from the system's own
// command-line splitter, as the preview program reads it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/path_shift.h"

namespace {

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> args;
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    return args;
}

// The command line the main program builds for the preview program.
std::wstring PreviewCommandLine(const std::wstring& path) {
    return L"\"C:\\Program Files\\Dravik dir\\Quillet.exe\" --word \"" + ShiftPathArgument(path) + L"\" 1";
}

void ExpectRoundTrip(const std::wstring& path) {
    std::vector<std::wstring> args = SplitCommandLine(PreviewCommandLine(path));
    ASSERT_EQ(args.size(), 4u) << "path of " << path.size() << " units";
    EXPECT_EQ(args[1], L"--word");
    EXPECT_EQ(UnshiftPathArgument(args[2]), path);
    EXPECT_EQ(args[3], L"1");
}

TEST(PathShift, RoundTripsThroughTheCommandLineSplitter) {
    const std::wstring cases[] = {
        L"C:\\a b\\c  d.docx",
        L"C:\\用户\\文档\\报告 2024.xlsx",
        L"C:\\pics\\\xD83D\xDE00 smile.pptx",      // a surrogate pair
        L"C:\\dir\\file.d",                        // last unit shifts to '\'
        L"C:\\dir\\dd",                            // a run of them at the end
        L"C:\\dir\\d\"x",                          // a quote after a shifted '\'
        L"C:\\dir\\name.v",
        L"C:\\dir\\name.x",
        L"C:\\dir\\d d\\d",
        L"C:\\dir\\*star*",                        // '*' shifts to the quote
        L"C:\\dir\\tab\there",
        L"C:\\dir\\(paren)",                       // '(' shifts to a blank
        L"",
    };
    for (const std::wstring& path : cases) ExpectRoundTrip(path);
}

TEST(PathShift, EveryUnitSurvivesAnywhereInTheArgument) {
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
        if (unit == 8) continue;
        wchar_t u = static_cast<wchar_t>(unit);
        std::wstring alone(1, u);
        std::wstring inside = std::wstring(L"C:\\a") + u + L"b.pdf";
        std::wstring last = std::wstring(L"C:\\a") + u;
        for (const std::wstring& path : {alone, inside, last}) {
            std::vector<std::wstring> args = SplitCommandLine(PreviewCommandLine(path));
            ASSERT_EQ(args.size(), 4u) << "unit " << unit;
            ASSERT_EQ(UnshiftPathArgument(args[2]), path) << "unit " << unit;
        }
    }
}

TEST(PathShift, ShiftedTextHoldsNoZeroAndNoBareQuote) {
    std::wstring shifted = ShiftPathArgument(L"C:\\*d\\x*");
    for (size_t i = 0; i < shifted.size(); ++i) {
        EXPECT_NE(shifted[i], L'\0');
        if (shifted[i] == L'"') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(shifted[i - 1], L'\\');
        }
    }
}

TEST(PathShift, ABackspaceInThePathCannotBeCarried) {
    EXPECT_EQ(ShiftPathArgument(std::wstring(L"C:\\a\bb")), L"");
}

}  // namespace
