// The installer switches of the command line.
#include <gtest/gtest.h>

#include <vector>

#include "app/mainwindow/dravik_startup.h"

// Only an argv of exactly two entries whose second is exactly --install or --uninstall picks a
// switch; other case, an extra argument, no dashes, a trailing space or an empty argument all give
// None.
TEST(Startup, InstallerSwitchIsTheOneExactArgument) {
    struct Case {
        std::vector<const wchar_t*> argv;
        InstallerSwitch expected;
    };
    const Case cases[] = {
        {{L"Dravik.exe"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"--install"}, InstallerSwitch::Install},
        {{L"Dravik.exe", L"--uninstall"}, InstallerSwitch::Uninstall},
        {{L"Dravik.exe", L"--INSTALL"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"--Uninstall"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"--install", L"x"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"--uninstall", L"x"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"install"}, InstallerSwitch::None},
        {{L"Dravik.exe", L"--install "}, InstallerSwitch::None},
        {{L"Dravik.exe", L""}, InstallerSwitch::None},
    };
    for (const Case& c : cases) {
        // Traces argc and the first argument, narrowed byte by byte, so a failing case is named.
        SCOPED_TRACE(testing::Message() << "argc " << c.argv.size() << " first "
                                        << (c.argv.size() > 1 ? std::string(c.argv[1], c.argv[1] + wcslen(c.argv[1])) : ""));
        EXPECT_EQ(ParseInstallerSwitch(int(c.argv.size()), c.argv.data()), c.expected);
    }
}
