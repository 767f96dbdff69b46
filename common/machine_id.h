#pragma once
// The machine identifier that requests and crash reports carry, and MD5.
#include <cstddef>
#include <cstdint>
#include <string>

// The system's MD5 entry points, loaded by name once per process.
class Md5Advapi {
public:
    void Load();
    // MD5 of the bytes up to the terminator; the upper-case hex digits land in
    // the shared buffer, valid until the next digest.
    const char* Digest(const char* text);
    const char* ToHex(const uint8_t digest[16]);

private:
    using InitFn = void(__stdcall*)(void*);
    using UpdateFn = void(__stdcall*)(void*, const unsigned char*, unsigned);
    using FinalFn = void(__stdcall*)(void*);
    InitFn init_ = nullptr;
    UpdateFn update_ = nullptr;
    FinalFn final_ = nullptr;
};
Md5Advapi& Md5Provider();

// RFC 1321 MD5, for when the system's entry points are missing.
void Md5Builtin(const uint8_t* data, size_t size, uint8_t digest[16]);

std::wstring Md5HexOfString(const std::wstring& text);
std::wstring NewGuidString();

inline constexpr wchar_t kUniqueIdKey[] = L"Software\\Zelvorarecover\\AppInfo";
std::wstring GetMachineId();
