// scan_image IMAGE [DLL]: scans a raw disk image the way a host does, through
// delver.dll's exports (the image presented as disk 0 by DELVER_DISK_IMAGES,
// its first partition scanned with start_scan_partion until the progress
// reads 100), and prints the files reported, the seconds from the start to
// 100 and the speed over the partition's size. DLL defaults to delver.dll in
// ..\bin beside this program's folder.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "volume/partion_record.h"

namespace {

using fetch_fn = int (*)(partion_info**);
using callback_fn = void (*)(void*);
using start_fn = int (*)(unsigned int, callback_fn);
using progress_fn = int (*)(uint32_t*);

std::atomic<uint64_t> g_reported{0};
void on_found(void*) { g_reported.fetch_add(1, std::memory_order_relaxed); }

std::wstring default_dll()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    folder.resize(folder.find_last_of(L'\\'));
    return folder + L"\\..\\bin\\delver.dll";
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2) {
        fwprintf(stderr, L"usage: scan_image IMAGE [DLL]\n");
        return 2;
    }
    SetEnvironmentVariableW(L"DELVER_DISK_IMAGES", argv[1]);
    const std::wstring dll_path = argc > 2 ? argv[2] : default_dll();
    HMODULE dll = LoadLibraryW(dll_path.c_str());
    if (!dll) {
        fwprintf(stderr, L"cannot load %ls\n", dll_path.c_str());
        return 1;
    }
    auto fetch = reinterpret_cast<fetch_fn>(reinterpret_cast<void*>(GetProcAddress(dll, "fetch_all_partion_info")));
    auto start = reinterpret_cast<start_fn>(reinterpret_cast<void*>(GetProcAddress(dll, "start_scan_partion")));
    auto progress = reinterpret_cast<progress_fn>(reinterpret_cast<void*>(GetProcAddress(dll, "get_scan_progress")));
    if (!fetch || !start || !progress) {
        fwprintf(stderr, L"exports missing\n");
        return 1;
    }
    partion_info* entries = nullptr;
    const int count = fetch(&entries);
    if (count < 1) {
        fwprintf(stderr, L"no partition on the image\n");
        return 1;
    }
    LARGE_INTEGER frequency, begun, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begun);
    if (start(entries[0].index, on_found) != 0) {
        fwprintf(stderr, L"scan not started\n");
        return 1;
    }
    uint32_t value = 0;
    for (;;) {
        progress(&value);
        if (value >= 100)
            break;
        Sleep(5);
    }
    QueryPerformanceCounter(&now);
    const double seconds = double(now.QuadPart - begun.QuadPart) / double(frequency.QuadPart);
    const double bytes = double(entries[0].total_bytes);
    wprintf(L"progress %u, %llu files reported, %.0f MB in %.3f s: %.1f MB/s\n", value,
            static_cast<unsigned long long>(g_reported.load()), bytes / 1e6, seconds, bytes / 1e6 / seconds);
    return value == 100 ? 0 : 1;
}
