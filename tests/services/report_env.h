#pragma once
// A program folder of the tests' own: Config.ini names the test server as the
// report endpoint, the version file gives version and channel, and HKCU holds
// a known machine identifier.
#include "common/config.h"
#include "common/machine_id.h"
#include "services/hkcu_redirect.h"
#include "support/test_paths.h"

#include <string>

inline constexpr char kTestVersion[] = "1.0.0.1";
inline constexpr char kTestChannel[] = "web";
inline constexpr wchar_t kTestMachineId[] = L"ABCDEF0123456789ABCDEF0123456789";

class ReportEnv {
public:
    ReportEnv(const std::string& name, const std::string& endpoint) : hkcu_(std::wstring(name.begin(), name.end()))
    {
        dir_ = scratch_dir(name);
        SetProgramDir(dir_);
        WritePrivateProfileStringW(L"Config", L"ReportEndpoint", std::wstring(endpoint.begin(), endpoint.end()).c_str(),
                                   (dir_ + L"\\Config.ini").c_str());
        std::string version = std::string("#define TORVDRAVIK_VERSION \"") + kTestVersion +
                              "\"\n#define TORVDRAVIK_CHANNEL \"" + kTestChannel + "\"\n";
        HANDLE f = CreateFileW((dir_ + L"\\torvdisk.config.h").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        DWORD done;
        WriteFile(f, version.data(), DWORD(version.size()), &done, nullptr);
        CloseHandle(f);
        WriteHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId", kTestMachineId);
    }
    ~ReportEnv() { SetProgramDir(L""); }
    const std::wstring& dir() const { return dir_; }

private:
    HkcuRedirect hkcu_;
    std::wstring dir_;
};
