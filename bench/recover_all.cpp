// recover_all: drives delver.dll the way an outside host does, through its
// exports only, on disk images presented as disks (DELVER_DISK_IMAGES).
//
//   recover_all [--dll PATH] [--images "Z:\a.img;Z:\b.img"] list
//   recover_all [--dll PATH] [--images ...] scan INDEX OUT_FOLDER
//               [--names FILE] [--no-recover] [--hold]
//
// `list` prints the partition entries. `scan` scans entry INDEX, times the
// scan until its progress reaches 100 (or a result code), then recovers every
// found file (or only those whose name is listed, one UTF-8 name a line, in
// FILE) into OUT_FOLDER as "<id>_<name>", and writes OUT_FOLDER\manifest.tsv:
// one line per found file and folder with id, state, folder flag, reported
// size, recovery result code, bytes written, read-problem word after the
// recovery, milliseconds, target file name, path and name (UTF-8).
// With --hold it prints "held" once the scan has ended and waits for a line on
// its input before recovering, so that a caller can take sectors away from
// the image (truncate it) between the scan and the recoveries.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "volume/partion_record.h"

namespace {

struct exports {
    int (*fetch_all_partion_info)(partion_info**);
    int (*start_scan_partion)(unsigned, scan_file_callback);
    int (*get_scan_progress)(uint32_t*);
    int (*start_recover_file)(uint64_t, const wchar_t*);
    int (*get_recover_progress)(uint32_t*);
    uint32_t (*get_disk_read_error_code)();
} api;

template <class F>
bool bind(HMODULE dll, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!slot)
        fprintf(stderr, "delver.dll has no export %s\n", name);
    return slot != nullptr;
}

std::wstring widen(const std::string& s, UINT page = CP_UTF8)
{
    std::wstring w(MultiByteToWideChar(page, 0, s.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(page, 0, s.c_str(), -1, w.data(), int(w.size()));
    w.pop_back();
    return w;
}

std::string utf8(const std::wstring& w)
{
    std::string s(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
    s.pop_back();
    return s;
}

double seconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

struct find {
    uint64_t id, size, time;
    uint32_t state, folder;
    std::wstring path, name;
};
std::mutex g_lock;
std::vector<find> g_finds;

extern "C" void on_found(scan_file_info* info)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_finds.push_back({info->id, info->size, info->time, info->state, info->folder, info->path, info->name});
}

// Polls a progress export until it publishes 100 or a result code.
uint32_t wait_end(int (*progress)(uint32_t*))
{
    for (;;) {
        uint32_t p = 0;
        progress(&p);
        if (p >= 100)
            return p;
        Sleep(1);
    }
}

// A name read from a disk, made safe as one component of a target path.
std::wstring safe_component(const std::wstring& name)
{
    std::wstring out;
    for (wchar_t c : name)
        out += (c < 0x20 || wcschr(L"<>:\"/\\|?*", c)) ? L'_' : c;
    while (!out.empty() && (out.back() == L'.' || out.back() == L' '))
        out.pop_back();
    if (out.size() > 120)
        out.erase(0, out.size() - 120);
    return out;
}

uint64_t file_size(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a))
        return ~0ull;
    return (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

int list_partitions()
{
    partion_info* entries = nullptr;
    const int count = api.fetch_all_partion_info(&entries);
    printf("%d entries\n", count);
    for (int i = 0; i < count; ++i)
        printf("%u\t%s\tfs=%d\t%llu bytes\tfree %llu\n", entries[i].index, utf8(entries[i].name).c_str(),
               entries[i].file_sys_type, (unsigned long long)entries[i].total_bytes,
               (unsigned long long)entries[i].free_bytes);
    return count < 0 ? 1 : 0;
}

// Lets the caller change the image between the scan and the recoveries.
void hold()
{
    printf("held\n");
    fflush(stdout);
    char line[16];
    fgets(line, sizeof line, stdin);
}

int scan_and_recover(unsigned index, const std::wstring& out, const std::string& names_file, bool recover,
                     bool held)
{
    partion_info* entries = nullptr;
    const int count = api.fetch_all_partion_info(&entries);
    if (count <= int(index)) {
        fprintf(stderr, "no entry %u (%d entries)\n", index, count);
        return 1;
    }
    const uint64_t partition_bytes = entries[index].total_bytes;
    std::set<std::wstring> wanted;
    if (!names_file.empty()) {
        std::ifstream in(names_file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                wanted.insert(widen(line));
        }
    }
    CreateDirectoryW(out.c_str(), nullptr);

    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    if (api.start_scan_partion(index, on_found) != 0) {
        fprintf(stderr, "start_scan_partion refused\n");
        return 1;
    }
    const uint32_t scan_result = wait_end(api.get_scan_progress);
    const double scan_seconds = seconds_since(started);
    std::vector<find> finds;
    {
        std::lock_guard<std::mutex> l(g_lock);
        finds = g_finds;
    }
    size_t files = 0;
    for (const auto& f : finds)
        files += !f.folder;
    printf("scan of entry %u (%llu bytes): result %u, %.2f s, %zu reports, %zu files, read-problem word %u\n",
           index, (unsigned long long)partition_bytes, scan_result, scan_seconds, finds.size(), files,
           api.get_disk_read_error_code());
    fflush(stdout);
    if (held)
        hold();

    FILE* manifest = _wfopen((out + L"\\manifest.tsv").c_str(), L"wb");
    if (!manifest) {
        fprintf(stderr, "cannot write the manifest\n");
        return 1;
    }
    fprintf(manifest, "id\tstate\tfolder\tsize\tresult\twritten\treaderr\tms\ttarget\tpath\tname\n");
    size_t tried = 0, done = 0, longer_than_partition = 0;
    double recover_seconds = 0;
    for (const auto& f : finds) {
        uint32_t result = 0, read_word = 0;
        uint64_t written = 0;
        double ms = 0;
        std::wstring target;
        if (recover && !f.folder && (wanted.empty() || wanted.count(f.name))) {
            target = std::to_wstring(f.id) + L"_" + safe_component(f.name);
            const std::wstring full = out + L"\\" + target;
            DeleteFileW(full.c_str());
            LARGE_INTEGER t0;
            QueryPerformanceCounter(&t0);
            result = api.start_recover_file(f.id, full.c_str()) == 0 ? wait_end(api.get_recover_progress) : 1;
            ms = seconds_since(t0) * 1000;
            recover_seconds += ms / 1000;
            read_word = api.get_disk_read_error_code();
            written = file_size(full);
            if (written == ~0ull)
                written = 0;
            ++tried;
            done += result == 100;
            longer_than_partition += written > partition_bytes;
        }
        fprintf(manifest, "%llu\t%u\t%u\t%llu\t%u\t%llu\t%u\t%.1f\t%s\t%s\t%s\n", (unsigned long long)f.id, f.state,
                f.folder, (unsigned long long)f.size, result, (unsigned long long)written, read_word, ms,
                utf8(target).c_str(), utf8(f.path).c_str(), utf8(f.name).c_str());
    }
    fclose(manifest);
    printf("recovered %zu of %zu tried (result 100), %.2f s; %zu written files longer than the partition\n", done,
           tried, recover_seconds, longer_than_partition);
    return 0;
}

void usage()
{
    fprintf(stderr,
            "usage: recover_all [--dll PATH] [--images LIST] list\n"
            "       recover_all [--dll PATH] [--images LIST] scan INDEX OUT_FOLDER [--names FILE] [--no-recover]\n"
            "                   [--hold]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::wstring dll_path;
    std::string names_file;
    bool recover = true, held = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dll" && i + 1 < args.size())
            dll_path = widen(args[++i], CP_ACP);
        else if (args[i] == "--images" && i + 1 < args.size())
            SetEnvironmentVariableW(L"DELVER_DISK_IMAGES", widen(args[++i], CP_ACP).c_str());
        else if (args[i] == "--names" && i + 1 < args.size())
            names_file = args[++i];
        else if (args[i] == "--no-recover")
            recover = false;
        else if (args[i] == "--hold")
            held = true;
        else
            rest.push_back(args[i]);
    }
    if (rest.empty()) {
        usage();
        return 2;
    }
    if (dll_path.empty()) {
        // Beside this program, else the build's bin folder.
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self);
        folder.erase(folder.find_last_of(L'\\') + 1);
        dll_path = folder + L"delver.dll";
        if (GetFileAttributesW(dll_path.c_str()) == INVALID_FILE_ATTRIBUTES)
            dll_path = folder + L"..\\bin\\delver.dll";
    }
    HMODULE dll = LoadLibraryW(dll_path.c_str());
    if (!dll) {
        fprintf(stderr, "cannot load %s (%lu)\n", utf8(dll_path).c_str(), GetLastError());
        return 1;
    }
    if (!(bind(dll, "fetch_all_partion_info", api.fetch_all_partion_info) &
          bind(dll, "start_scan_partion", api.start_scan_partion) &
          bind(dll, "get_scan_progress", api.get_scan_progress) &
          bind(dll, "start_recover_file", api.start_recover_file) &
          bind(dll, "get_recover_progress", api.get_recover_progress) &
          bind(dll, "get_disk_read_error_code", api.get_disk_read_error_code)))
        return 1;
    if (rest[0] == "list")
        return list_partitions();
    if (rest[0] == "scan" && rest.size() == 3)
        return scan_and_recover(unsigned(std::stoul(rest[1])), widen(rest[2], CP_ACP), names_file, recover,
                                held);
    usage();
    return 2;
}
