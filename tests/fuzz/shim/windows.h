/*
 * Supplies the Windows names that the parsers compile against, as typedefs, macros and inline
 * functions that keep no state. GetLastError is only declared here; fuzz_device.cpp defines it to
 * return the code its reads and seeks record. Waits and sleeps return at once, time conversions
 * and memory reservations fail, and version checks pass, so each such call takes the same branch
 * on every run.
 */
#pragma once
// Native stand-in for the few Windows types and calls that the disk-structure
// parsers and their folder readers use, so they build with clang for
// libFuzzer. Reads go to the in-memory image of fuzz_device.h; code pages are
// Latin-1, which is enough to reach every branch of the name code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#define WINAPI
typedef int BOOL;
typedef unsigned long DWORD;
typedef DWORD* LPDWORD;
typedef long LONG;
typedef LONG* PLONG;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCCH;
typedef char* LPSTR;
typedef int* LPBOOL;
typedef long long LONGLONG;
typedef struct _OVERLAPPED* LPOVERLAPPED;
// The anonymous struct overlays LowPart and HighPart on QuadPart; fuzz_seek reads only QuadPart
// and fails on a negative value.
typedef union {
    struct { DWORD LowPart; LONG HighPart; };
    long long QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef struct {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;
typedef struct { DWORD dwLowDateTime, dwHighDateTime; } FILETIME;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFul
#define FILE_BEGIN 0
#define CP_ACP 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

DWORD GetLastError();
// SetLastError discards its value, and a successful read or seek leaves the old code in place, so
// GetLastError reports the last failure of fuzz_read or fuzz_seek, not of the latest call.
inline void SetLastError(DWORD) {}
inline void Sleep(DWORD) {}
inline DWORD WaitForSingleObject(HANDLE, DWORD) { return 0; }
// Both conversions fail without writing their output, so callers take their failure branch.
inline BOOL SystemTimeToFileTime(const SYSTEMTIME*, FILETIME*) { return FALSE; }
inline BOOL LocalFileTimeToFileTime(const FILETIME*, FILETIME*) { return FALSE; }

// With count -1 and "abc", count becomes 4 (the terminator included); room 0 returns 4 as the size
// needed, room 3 returns 0 and writes nothing, and room 4 widens each byte, so 0xE9 becomes
// U+00E9.
inline int MultiByteToWideChar(UINT, DWORD, LPCCH in, int count, LPWSTR out, int room)
{
    if (count < 0)
        count = static_cast<int>(strlen(in)) + 1;
    if (room == 0)
        return count;
    if (count > room)
        return 0;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
    return count;
}

// Code points from 256 up become '?', and the default-character arguments are ignored, so the
// used-default flag is never set.
inline int WideCharToMultiByte(UINT, DWORD, LPCWSTR in, int count, LPSTR out, int room, LPCCH, LPBOOL)
{
    if (count < 0)
        count = static_cast<int>(wcslen(in)) + 1;
    if (room == 0)
        return count;
    if (count > room)
        return 0;
    for (int i = 0; i < count; ++i)
        out[i] = in[i] < 256 ? static_cast<char>(in[i]) : '?';
    return count;
}

// The host file system is out of reach of the fuzz targets: every open and
// search fails, so recycle-bin lookups take their fallbacks and nothing is written.
typedef unsigned long long DWORDLONG;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef void* HMODULE;
typedef struct { uint32_t Data1; uint16_t Data2, Data3; uint8_t Data4[8]; } GUID, CLSID;
inline bool IsEqualCLSID(const CLSID& a, const CLSID& b) { return memcmp(&a, &b, sizeof a) == 0; }
typedef struct {
    DWORD dwOSVersionInfoSize, dwMajorVersion, dwMinorVersion, dwBuildNumber, dwPlatformId;
    wchar_t szCSDVersion[128];
    WORD wServicePackMajor, wServicePackMinor, wSuiteMask;
    BYTE wProductType, wReserved;
} OSVERSIONINFOEXW;
#define MAX_PATH 260
typedef struct {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
} WIN32_FIND_DATAW;
#define GENERIC_READ 0x80000000ul
#define GENERIC_WRITE 0x40000000ul
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFul
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_RELEASE 0x8000
#define PAGE_READWRITE 4
#define VER_MAJORVERSION 2
#define VER_MINORVERSION 1
#define VER_SERVICEPACKMAJOR 0x20
#define VER_GREATER_EQUAL 3
inline HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
// This global ReadFile always fails; partition reads go through the ReadFile member of dio()
// instead.
inline BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return FALSE; }
inline BOOL WriteFile(HANDLE, const void*, DWORD, LPDWORD, LPOVERLAPPED) { return FALSE; }
inline BOOL CloseHandle(HANDLE) { return TRUE; }
inline HANDLE FindFirstFileW(LPCWSTR, WIN32_FIND_DATAW*) { return INVALID_HANDLE_VALUE; }
inline BOOL FindNextFileW(HANDLE, WIN32_FIND_DATAW*) { return FALSE; }
inline BOOL FindClose(HANDLE) { return TRUE; }
inline DWORD GetFileAttributesW(LPCWSTR) { return INVALID_FILE_ATTRIBUTES; }
inline DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD) { return 0; }
inline DWORD GetTempPathW(DWORD, LPWSTR) { return 0; }
// Every VirtualAlloc request returns nullptr, so buffers reserved through it are never obtained,
// while VirtualFree still reports success.
inline LPVOID VirtualAlloc(LPVOID, size_t, DWORD, DWORD) { return nullptr; }
inline BOOL VirtualFree(LPVOID, size_t, DWORD) { return TRUE; }
// The mask passes through unchanged and VerifyVersionInfoW answers TRUE for any request, so every
// version check succeeds.
inline DWORDLONG VerSetConditionMask(DWORDLONG mask, DWORD, BYTE) { return mask; }
inline BOOL VerifyVersionInfoW(OSVERSIONINFOEXW*, DWORD, DWORDLONG) { return TRUE; }
