// Measures the search and the filter over the found files of a generated scan:
// a name search, the kind stages (a category, a few extensions, the custom
// type text) and the size stages, each over every file.
//   wine build/bench/filter_bench.exe [files (default 1000000)] [folders (default 50000)]
// Run from build/bin (or with WINEPATH pointing there) so delver.dll is found.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "app/browser/filter.h"
#include "app/browser/found_model.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since a point, in seconds, taken from the steady clock so that changes to the wall
// clock do not skew it.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The model's message sink while no window exists. A tree-node message carries a record that only
// this call frees, so leaving it out would leak one record per message. Every message gets true
// back.
bool SwallowMessage(UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_ADD_TREE_NODE) FreeTreeNodeMessage(reinterpret_cast<TreeNodeMessage*>(wparam));
    return true;
}

// Twelve extensions, picked with equal odds for each file, so every kind stage below matches only
// part of the files.
const wchar_t* const kExtensions[] = {L"jpg", L"png", L"docx", L"doc", L"pdf", L"mp4",
                                      L"zip", L"mp3", L"txt",  L"xls", L"dat", L"123"};

// Files in random folders up to 8 levels deep, with names of 8 to 30 units.
void FillModel(size_t files, size_t folder_count, std::mt19937& random) {
    std::vector<std::wstring> folders = {L"C:\\"};
    std::vector<int> depth = {0};
    while (folders.size() < folder_count) {
        size_t parent = random() % folders.size();
        // A parent already at depth 8 is skipped and the draw repeated, so no folder lies more
        // than 8 levels down.
        if (depth[parent] >= 8) continue;
        folders.push_back(folders[parent] + L"dir" + std::to_wstring(folders.size()) + L"\\");
        depth.push_back(depth[parent] + 1);
    }
    // A single record is reused for every file and reset at the top of each pass, so no field
    // carries over from the file before.
    auto info = std::make_unique<scan_file_info>();
    for (size_t i = 0; i < files; ++i) {
        std::wstring name = L"file_" + std::to_wstring(random()) + std::wstring(random() % 16, L'x') + L"." +
                            kExtensions[random() % (sizeof kExtensions / sizeof *kExtensions)];
        const std::wstring& path = folders[random() % folders.size()];
        *info = scan_file_info{};
        info->id = i;
        // The +1 copies the terminating null along with the text.
        memcpy(info->name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        memcpy(info->path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        // Files whose index divides by 3 get state 1, and all others get 0.
        info->state = i % 3 ? 0 : 1;
        info->time = 0x01D7000000000000ull + (random() % 1000000) * 100000000ull;
        // Sizes run from 1 to 200000000 bytes and are never zero.
        info->size = 1 + random() % 200000000;
        // Each file goes through the same callback a scan reports into, so the model is built the
        // way a scan builds it.
        CMainFrame::OnScanFileFound(info.get());
    }
}

template <class Run>
void Measure(const char* what, size_t files, Run run) {
    // The untimed first run also leaves the results in place, so the found count printed
    // afterwards comes from the timed second run, which does the same work.
    run();  // warm the caches once
    auto start = Clock::now();
    run();
    double seconds = Seconds(start);
    // Normalises to a million files. For example, 0.5 s over 500000 files prints 1.000 s per 1M.
    printf("%-34s %7.3f s  (%.3f s per 1M files)  %zu found\n", what, seconds, seconds * 1e6 / files,
           g_filter_results.size());
}

}  // namespace

int main(int argc, char** argv) {
    // A count that is not a number parses as 0.
    size_t files = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
    size_t folders = argc > 2 ? strtoull(argv[2], nullptr, 10) : 50000;
    InitFileCategoryMap();
    // The sink must be set before filling, because OnScanFileFound posts tree-node messages.
    SetModelMessageSink(SwallowMessage);
    // The fixed seed rebuilds the same model on every run.
    std::mt19937 random(7);
    g_scanning = true;
    FillModel(files, folders, random);
    g_scanning = false;
    // The folder count printed comes from the model's folder map, not from the folders made.
    printf("%zu files in %zu folders\n", files, g_director_map_tag.size());

    Measure("search \"12\"", files, [] {
        g_search_text = L"12";
        SearchFoundFiles(nullptr);
    });
    Measure("search \"nothing-like-it\"", files, [] {
        g_search_text = L"nothing-like-it";
        SearchFoundFiles(nullptr);
    });
    Measure("kind: pictures", files, [] {
        FilterSettings s;
        s.pic = true;
        ApplyResultFilter(s);
    });
    Measure("kind: word and excel", files, [] {
        FilterSettings s;
        s.word = s.excel = true;
        ApplyResultFilter(s);
    });
    Measure("kind: custom \".txt .dat .mp3\"", files, [] {
        FilterSettings s;
        s.type_self = L".txt .dat .mp3";
        ApplyResultFilter(s);
    });
    Measure("size: 10mb class", files, [] {
        FilterSettings s;
        s.size_10mb = true;
        ApplyResultFilter(s);
    });
    Measure("size: custom 1 KB to 50 MB", files, [] {
        FilterSettings s;
        s.custom_min = 1024;
        // The ll suffix keeps the shift in 64 bits: 50 << 20 is 52428800 bytes.
        s.custom_max = 50ll << 20;
        ApplyResultFilter(s);
    });
    Measure("kind then size: pictures, 1gb", files, [] {
        FilterSettings s;
        s.pic = s.size_1gb = true;
        ApplyResultFilter(s);
    });
    // The sink is detached so nothing reaches SwallowMessage after the benchmark ends.
    SetModelMessageSink(nullptr);
    return 0;
}
