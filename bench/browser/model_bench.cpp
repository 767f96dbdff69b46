// Measures the found-file model on a generated scan: reports filed per second
// when files arrive in random folder order and when they arrive grouped by
// folder, the memory each file costs, and sorting the rows by name and size.
//   wine build/bench/model_bench.exe [files (default 2000000)] [folders (default 100000)] [grouped]
// With "grouped" only the grouped arrival is measured (for a profiler).
// Run from build/bin (or with WINEPATH pointing there) so delver.dll is found.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "app/browser/found_model.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

bool SwallowMessage(UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_ADD_TREE_NODE)
        FreeTreeNodeMessage(reinterpret_cast<TreeNodeMessage*>(wparam));
    return true;
}

// Folders up to 10 levels deep under two drives, each below a random earlier one.
std::vector<std::wstring> MakeFolders(size_t count, std::mt19937& random) {
    std::vector<std::wstring> folders = {L"C:\\", L"D:\\"};
    std::vector<int> depth = {0, 0};
    while (folders.size() < count) {
        size_t parent = random() % folders.size();
        if (depth[parent] >= 10)
            continue;
        folders.push_back(folders[parent] + L"folder " + std::to_wstring(folders.size()) + L"\\");
        depth.push_back(depth[parent] + 1);
    }
    return folders;
}

struct Report {
    uint32_t folder;
    uint32_t number;
};

const wchar_t* const kExtensions[] = {L"JPG", L"png", L"docx", L"pdf", L"mp4", L"zip", L"mp3", L"txt", L"dat", L"123"};

// Files `reports` with the engine's record, filled as the engine fills it:
// only the fields and the texts of the file, the rest of the buffer as the
// previous file left it. Returns the seconds spent in the callback: the
// filling alone is timed in a second pass and taken off.
double FileReports(const std::vector<Report>& reports, const std::vector<std::wstring>& folders,
                   const std::vector<std::wstring>& names) {
    auto info = std::make_unique<scan_file_info>();
    auto fill = [&](const Report& report) {
        info->id = report.number;
        const std::wstring& name = names[report.number];
        memcpy(info->name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        const std::wstring& path = folders[report.folder];
        memcpy(info->path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        info->state = report.number % 3 ? 0 : 1;
        info->folder = 0;
        info->time = 0x01D7000000000000ull + report.number * 7919ull % 1000003;
        info->size = 1 + report.number * 2654435761ull % 50000000;
    };
    auto start = Clock::now();
    for (const Report& report : reports) {
        fill(report);
        CMainFrame::OnScanFileFound(info.get());
    }
    double with_callback = Seconds(start);
    start = Clock::now();
    for (const Report& report : reports) {
        fill(report);
        asm volatile("" : : "r"(info.get()) : "memory");
    }
    return with_callback - Seconds(start);
}

void MeasureRandomOrder(CMainFrame& frame, const std::vector<Report>& reports,
                        const std::vector<std::wstring>& folders, const std::vector<std::wstring>& names,
                        std::mt19937& random) {
    size_t before = PrivateBytes();
    double seconds = FileReports(reports, folders, names);
    size_t after = PrivateBytes();
    printf("random folder order : %8.0f files/s  (%.2f us per report)\n", reports.size() / seconds,
           seconds * 1e6 / reports.size());
    printf("memory per file     : %8.0f B\n", double(after - before) / reports.size());

    g_file_rows.clear();
    for (const auto& [path, entry] : g_director_map_tag)
        g_file_rows.insert(g_file_rows.end(), entry.files.begin(), entry.files.end());
    std::shuffle(g_file_rows.begin(), g_file_rows.end(), random);
    auto start = Clock::now();
    frame.SortRowsByName(true);
    double name_seconds = Seconds(start);
    std::shuffle(g_file_rows.begin(), g_file_rows.end(), random);
    start = Clock::now();
    frame.SortRowsBySize(true);
    double size_seconds = Seconds(start);
    printf("sort %zu rows      : by name %.2f s (%.2f s per 1M), by size %.2f s (%.2f s per 1M)\n",
           g_file_rows.size(), name_seconds, name_seconds * 1e6 / g_file_rows.size(), size_seconds,
           size_seconds * 1e6 / g_file_rows.size());

    start = Clock::now();
    frame.DiscardFoundFiles();
    printf("discard             : %.2f s\n", Seconds(start));
}

void MeasureGroupedOrder(CMainFrame& frame, std::vector<Report> reports, const std::vector<std::wstring>& folders,
                         const std::vector<std::wstring>& names) {
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report& a, const Report& b) { return a.folder < b.folder; });
    double seconds = FileReports(reports, folders, names);
    printf("grouped by folder   : %8.0f files/s  (%.2f us per report)\n", reports.size() / seconds,
           seconds * 1e6 / reports.size());
    frame.DiscardFoundFiles();
}

}  // namespace

int main(int argc, char** argv) {
    size_t file_count = argc > 1 ? strtoull(argv[1], nullptr, 10) : 2000000;
    size_t folder_count = argc > 2 ? strtoull(argv[2], nullptr, 10) : 100000;
    bool grouped_only = argc > 3 && strcmp(argv[3], "grouped") == 0;
    InitFileCategoryMap();
    SetModelMessageSink(SwallowMessage);
    CMainFrame frame(L"");
    std::mt19937 random(42);
    std::vector<std::wstring> folders = MakeFolders(folder_count, random);
    std::vector<Report> reports(file_count);
    std::vector<std::wstring> names(file_count + 1);
    for (size_t i = 0; i < file_count; ++i) {
        reports[i] = {uint32_t(random() % folders.size()), uint32_t(i + 1)};
        wchar_t name[64];
        swprintf(name, 64, L"IMG_%07u.%ls", unsigned(i + 1), kExtensions[(i + 1) % 10]);
        names[i + 1] = name;
    }
    // the folder view shows a folder, as it does while a user watches a scan
    g_result_view = kViewFolders;
    g_shown_folder = folders[1];
    printf("%zu files in %zu folders\n", file_count, folders.size());

    g_scanning = true;
    if (!grouped_only)
        MeasureRandomOrder(frame, reports, folders, names, random);
    MeasureGroupedOrder(frame, reports, folders, names);
    g_scanning = false;
    return 0;
}
