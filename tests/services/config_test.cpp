/*
 * Tests the configuration helpers: the last chosen folder kept in Config.ini under the program
 * folder, string values under HKEY_CURRENT_USER, the version and channel read from a header-style
 * file with the registry's installer channel taking precedence, the OS name table, the system
 * proxy and the report endpoint. Registry tests run inside an HkcuRedirect, so their writes go to
 * a per-process scratch key. Tests that call SetProgramDir set it back to empty at the end,
 * because the program folder is shared with every later test.
 */
#include "common/config.h"

#include "services/hkcu_redirect.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <fstream>

namespace {

void write_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // An ASSERT in a void helper returns from the helper only; the calling test goes on.
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(f);
}

void set_value(const wchar_t* subkey, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), 0);
    RegCloseKey(key);
}

void set_string(const wchar_t* subkey, const wchar_t* name, const std::wstring& text)
{
    // The byte count includes the terminator at two bytes per character: "hello" gives 12.
    set_value(subkey, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
}

}  // namespace

TEST(SelectPath, StoresTheParentOfLongerPaths)
{
    SetProgramDir(scratch_dir("select_path"));
    EXPECT_EQ(ReadLastSelectPath(), L"") << "missing Config.ini";
    struct Case {
        const wchar_t* chosen;
        const wchar_t* stored;
    } cases[] = {
        {L"C:\\", L"C:\\"},
        {L"C:\\Users\\me\\Pictures", L"C:\\Users\\me"},
        {L"C:\\Users\\me\\Pictures\\", L"C:\\Users\\me"},
        {L"D:\\a", L"D:\\"},
    };
    // A drive root is stored as is; a longer path stores its parent whether or not it ends in a
    // backslash, and one level below a root stores the root with its backslash.
    for (const Case& c : cases) {
        SaveLastSelectPath(c.chosen);
        EXPECT_EQ(ReadLastSelectPath(), c.stored) << c.chosen;
    }
    SetProgramDir(L"");
}

TEST(HkcuStrings, ReadWriteAndTermination)
{
    HkcuRedirect hkcu(L"strings");
    EXPECT_EQ(ReadHkcuString(HKEY_CURRENT_USER, L"Software\\Nope", L"x"), L"");
    ASSERT_TRUE(WriteHkcuString(HKEY_CURRENT_USER, L"Software\\A\\B", L"v", L"hello"));
    EXPECT_EQ(ReadHkcuString(HKEY_CURRENT_USER, L"Software\\A\\B", L"v"), L"hello");

    // A full 520-byte value without a terminator must not run past the buffer.
    std::wstring full(260, L'x');
    // 260 characters at two bytes each fill all 520 bytes, leaving no room for a terminator.
    set_value(L"Software\\A", L"full", REG_SZ, full.data(), 520);
    std::wstring got = ReadHkcuString(HKEY_CURRENT_USER, L"Software\\A", L"full");
    // At most 259 characters may come back, and only copies of the written one.
    EXPECT_LE(got.size(), 259u);
    EXPECT_EQ(got.find_first_not_of(L'x'), std::wstring::npos);

    // 259 characters plus the terminator also take 520 bytes and must come back whole.
    std::wstring fits(259, L'y');
    set_string(L"Software\\A", L"fits", fits);
    EXPECT_EQ(ReadHkcuString(HKEY_CURRENT_USER, L"Software\\A", L"fits"), fits);
}

TEST(VersionFile, QuotedValuesRereadUntilAChannelAndRegistryWins)
{
    HkcuRedirect hkcu(L"version");
    std::wstring dir = scratch_dir("version_file");
    SetProgramDir(dir);
    const std::wstring file = dir + L"\\torvdisk.config.h";
    EXPECT_EQ(ReadVersionFromFile(file), "") << "missing file";

    write_file(file, "#define TORVDRAVIK_VERSION \"3.1.2\"\n#define TORVDRAVIK_CHANNEL unquoted\n");
    EXPECT_EQ(ReadVersionFromFile(file), "3.1.2");
    ChannelAndVersion first = GetChannelAndVersion();
    EXPECT_EQ(first.version, "3.1.2");
    EXPECT_EQ(first.channel, "") << "a key without quotes leaves the value unchanged";

    write_file(file, "#define TORVDRAVIK_VERSION \"3.1.3\"\n#define TORVDRAVIK_CHANNEL \"web01\"\n");
    // The first read found no channel, so the file is read again and both new values are taken.
    ChannelAndVersion second = GetChannelAndVersion();
    EXPECT_EQ(second.version, "3.1.3") << "re-read while the channel was empty";
    EXPECT_EQ(second.channel, "web01");

    write_file(file, "#define TORVDRAVIK_VERSION \"9\"\n#define TORVDRAVIK_CHANNEL \"other\"\n");
    // Once a channel is known, the cached values stay even though the file changed.
    EXPECT_EQ(GetChannelAndVersion().version, "3.1.3") << "not re-read once a channel is known";

    // The InstallerChannel registry value overrides the file's channel, and a changed value is
    // seen on the next call.
    for (const wchar_t* installer : {L"store", L"bundle"}) {
        set_string(kDravikAppInfoKey, L"InstallerChannel", installer);
        EXPECT_EQ(GetChannel(), std::string(installer, installer + wcslen(installer)));
    }
    SetProgramDir(L"");
}

TEST(OsName, TableOfVersions)
{
    struct Case {
        unsigned major, minor, build;
        const char* name;
    } cases[] = {
        {5, 1, 2600, "WINXP_2600"},   {5, 1, 2500, "WINXP"},      {6, 1, 7601, "WIN7_7601"},
        {6, 1, 7600, "WIN7_7600"},    {6, 1, 7000, "WIN7"},       {6, 2, 9200, "WIN8_9200"},
        {6, 2, 9000, "WIN8"},         {6, 3, 9600, "WIN81_9600"}, {6, 3, 9601, "WIN81"},
        {10, 0, 10240, "WIN10_10240"}, {10, 0, 10586, "WIN10_10586"}, {10, 0, 14393, "WIN10_14393"},
        {10, 0, 19045, "WIN10"},      {6, 0, 6002, "WINUnknow"},  {5, 2, 3790, "WINUnknow"},
        {11, 0, 1, "WINUnknow"},
    };
    // Only listed builds get a suffix; another build of a known version gives the bare name (6.3
    // with 9601 gives WIN81), and versions outside the table give WINUnknow.
    for (const Case& c : cases)
        EXPECT_EQ(OsName(c.major, c.minor, c.build), c.name) << c.major << "." << c.minor << "." << c.build;
}

TEST(OsName, SixtyFourBitBuildSaysX64)
{
    // Assumes a 64-bit test build, whose OS string then ends in " X64".
    EXPECT_FALSE(IsWow64()) << "a 64-bit process is never under WOW64";
    std::string os = GetOsVersionString();
    ASSERT_GE(os.size(), 4u);
    EXPECT_EQ(os.substr(os.size() - 4), " X64") << os;
}

TEST(SystemProxy, EnabledDwordAndServerOnly)
{
    HkcuRedirect hkcu(L"proxy");
    std::string proxy;
    EXPECT_EQ(GetSystemProxy(proxy), -1) << "no key";

    const DWORD on = 1, off = 0;
    set_string(kInternetSettingsKey, L"ProxyServer", L"http=127.0.0.1:8080;https=127.0.0.1:8443");
    set_value(kInternetSettingsKey, L"ProxyEnable", REG_DWORD, &off, 4);
    EXPECT_EQ(GetSystemProxy(proxy), -1) << "disabled";

    const BYTE one_byte = 1;
    // A one-byte binary 1 must not count as enabled.
    set_value(kInternetSettingsKey, L"ProxyEnable", REG_BINARY, &one_byte, 1);
    EXPECT_EQ(GetSystemProxy(proxy), -1) << "ProxyEnable must be a 4-byte REG_DWORD";

    set_value(kInternetSettingsKey, L"ProxyEnable", REG_DWORD, &on, 4);
    ASSERT_EQ(GetSystemProxy(proxy), 0);
    // Only the http= entry of the per-protocol list is returned.
    EXPECT_EQ(ParseHttpProxy(proxy), "127.0.0.1:8080");

    HKEY key;
    RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueW(key, L"ProxyServer");
    RegCloseKey(key);
    EXPECT_EQ(GetSystemProxy(proxy), -1) << "no ProxyServer";
}

TEST(SystemProxy, ParseHttpEntry)
{
    struct Case {
        const char* text;
        const char* http;
    } cases[] = {
        {"http=10.0.0.1:8080;https=10.0.0.1:8443", "10.0.0.1:8080"},
        {"https=b:2;http=a:1", "a:1"},
        {"http=a:1", "a:1"},
        {"proxy.local:3128", "proxy.local:3128"},
        {"", ""},
    };
    // The http= entry is found in any position; text without one is returned whole, and empty text
    // gives empty.
    for (const Case& c : cases)
        EXPECT_EQ(ParseHttpProxy(c.text), c.http) << c.text;
}

TEST(ReportEndpoint, EmptyByDefaultAndPlainHttpOnlyForLoopback)
{
    struct Case {
        const char* endpoint;
        bool accepted;
    } cases[] = {
        {"https://report.example.org", true},
        {"https://report.example.org:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:1", true},
        {"http://report.example.org", false},
        {"http://10.0.0.1:80", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"https://host:99999", false},
        {"https://host/path", false},
        {"https://a b", false},
        {"https://user@host", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptableEndpoint(c.endpoint), c.accepted) << c.endpoint;

    std::wstring dir = scratch_dir("endpoint");
    SetProgramDir(dir);
    EXPECT_EQ(ReadReportEndpoint(), "");
    WritePrivateProfileStringW(L"Config", L"ReportEndpoint", L"http://127.0.0.1:5000/", (dir + L"\\Config.ini").c_str());
    // A trailing slash is removed from the stored endpoint.
    EXPECT_EQ(ReadReportEndpoint(), "http://127.0.0.1:5000");
    WritePrivateProfileStringW(L"Config", L"ReportEndpoint", L"http://192.168.0.2", (dir + L"\\Config.ini").c_str());
    // A stored endpoint that fails the check reads as empty.
    EXPECT_EQ(ReadReportEndpoint(), "");
    SetProgramDir(L"");
}
