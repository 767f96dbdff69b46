/*
 * Checks MD5 in upper-case hex through both Md5Provider and the built-in routine, the braced GUID
 * format, and the machine identifier in HKCU. run_probe starts machine_id_probe.exe against the
 * redirected key and reads its stdout through a pipe, so a value written by one process can be
 * read back by a fresh one, while GetMachineId's per-process cache is tested in this process.
 */
#include "common/config.h"
#include "common/machine_id.h"

#include "services/hkcu_redirect.h"
#include "support/start_process.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

std::string run_probe(const std::wstring& key_path)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end, write_end;
    CreatePipe(&read_end, &write_end, &sa, 0);
    // The read end stays out of the child, so once the child exits no write end remains open and
    // ReadFile ends.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"machine_id_probe.exe \"" + key_path + L"\"";
    if (!start_process(nullptr, line, TRUE, 0, &si, &pi)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return "<not started>";
    }
    // The parent's copy of the write end must be closed, or ReadFile would never see the end of
    // the pipe.
    CloseHandle(write_end);
    std::string out;
    char chunk[256];
    DWORD got;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got)
        out.append(chunk, got);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(read_end);
    return out;
}

bool is_upper_hex32(const std::string& s)
{
    return s.size() == 32 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

TEST(Md5, Rfc1321VectorsInUpperCase)
{
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Md5Provider().Digest(c.text), c.hex) << c.text;
        uint8_t digest[16];
        Md5Builtin(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text), digest);
        // The built-in digest goes through ToHex, so both paths must give the same upper-case
        // text.
        EXPECT_STREQ(Md5Provider().ToHex(digest), c.hex) << "built-in: " << c.text;
    }
    EXPECT_EQ(Md5HexOfString(L"中文"), L"A7BAC2239FCDCB3A067903D8077C4A07");
}

TEST(Guid, FormatIsBracedUpperCase)
{
    std::wstring g = NewGuidString();
    // 38 characters: 32 hex digits, 4 dashes and 2 braces, the dashes at 9, 14, 19 and 24.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), L'{');
    EXPECT_EQ(g.back(), L'}');
    for (size_t i : {9u, 14u, 19u, 24u})
        EXPECT_EQ(g[i], L'-');
    EXPECT_EQ(g.find_first_of(L"abcdef"), std::wstring::npos);
    EXPECT_NE(NewGuidString(), g);
}

TEST(MachineId, StoredOnceAndReadBackByAnotherProcess)
{
    HkcuRedirect hkcu(L"machine_id");
    std::string first = run_probe(hkcu.path());
    EXPECT_TRUE(is_upper_hex32(first)) << first;
    std::wstring stored = ReadHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId");
    // The stored value is hex, so copying its wide characters one by one to bytes is exact.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), first);
    EXPECT_EQ(run_probe(hkcu.path()), first) << "a second process reads the same value";

    WriteHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId", L"hello world");
    // A value that is not 32 hex digits is returned as stored, not replaced.
    EXPECT_EQ(run_probe(hkcu.path()), "hello world") << "a hand-edited value is used as it stands";
}

TEST(MachineId, CachedForTheProcess)
{
    HkcuRedirect hkcu(L"machine_id_cache");
    WriteHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId", L"FIRST");
    EXPECT_EQ(GetMachineId(), L"FIRST");
    WriteHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId", L"SECOND");
    // The second write is not seen: the first read is kept for the process.
    EXPECT_EQ(GetMachineId(), L"FIRST");
}
