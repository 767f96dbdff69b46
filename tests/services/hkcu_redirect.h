#pragma once
// Points HKEY_CURRENT_USER of this process at a scratch key for one test, so
// registry tests never touch the user's real values.
#include <windows.h>
#include <string>

class HkcuRedirect {
public:
    explicit HkcuRedirect(const std::wstring& name)
        : path_(L"Software\\DelverTests\\" + name + L"_" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, key_);
    }
    ~HkcuRedirect()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    HkcuRedirect(const HkcuRedirect&) = delete;
    HkcuRedirect& operator=(const HkcuRedirect&) = delete;

    // The real path of the scratch key, for child processes that share it.
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};
