// Files recovered per second from one disk image: through the recovery
// dialog's worker (the dialog on the delivered skin, as the user runs it)
// against the engine alone (start_recover_file, then its progress read in a
// loop that only yields), over the same files of the same page-cached image.
// Each is timed from its first start to the last file's end.
//   bench/browser/make_recover_image.sh /dev/shm/recover.img 10000
//   DELVER_DISK_IMAGES='Z:\dev\shm\recover.img' WINEPATH=build/bin
//       wine build/bench/recover_bench.exe [rounds (default 3)] [output folder (default %TEMP%)]
// Free names at scale: a run of N files of one name in one folder (orphaned
// index.js or thumbs.db), through the worker, with an engine that makes each
// target at once, so that only the worker's naming is timed:
//   wine build/bench/recover_bench.exe names 1000,2000,4000,20000 [output folder]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "api/delver.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/engine_target.h"
#include "app/mainwindow/recovery.h"
#include "ui/UIlib.h"
#include "ui/ui_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Found {
    uint64_t id;
    std::wstring name, folder;  // the browser's record points at its own copies
};
std::mutex g_found_lock;
std::vector<Found> g_found;

void OnFound(scan_file_info* info) {
    if (info->folder || info->size == 0) return;
    std::lock_guard<std::mutex> hold(g_found_lock);
    g_found.push_back({info->id, info->name, info->path});
}

std::wstring ProgramFolder() {
    wchar_t module[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path(module, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
            else DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// The span from the first start to the last end the worker saw, and how it
// divides: from a start to its end seen (the engine, and the worker's wait),
// and from an end seen to the next start (the worker's own work per file).
Clock::time_point g_first_start, g_last_start, g_last_end;
bool g_started = false;
Clock::duration g_in_engine{}, g_between{};

int TimedStart(uint64_t id, const wchar_t* target) {
    g_last_start = Clock::now();
    if (!g_started) {
        g_started = true;
        g_first_start = g_last_start;
        g_in_engine = g_between = {};
    } else {
        g_between += g_last_start - g_last_end;
    }
    return start_recover_file(id, target);
}

int TimedProgress(uint32_t* progress) {
    int result = get_recover_progress(progress);
    if (*progress == 100) {
        g_last_end = Clock::now();
        g_in_engine += g_last_end - g_last_start;
    }
    return result;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The engine alone over a batch, each file written where the worker writes
// it (the folders made beforehand); the time from the first start to the
// last end, or none when a recovery failed.
bool EngineAlone(const std::vector<const Found*>& batch, const std::wstring& out, Clock::duration& took) {
    CreateDirectoryW(out.c_str(), nullptr);
    std::vector<std::wstring> targets;
    for (const Found* f : batch) {
        std::wstring folder = out;
        for (const std::wstring& piece : MirrorFolderPieces(f->folder)) {
            folder += L"\\" + piece;
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        targets.push_back(LongPath(folder + L"\\" + f->name));
    }
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < batch.size(); ++i) {
        if (start_recover_file(batch[i]->id, targets[i].c_str()) != 0) return false;
        uint32_t progress = 0;
        while (get_recover_progress(&progress) == 0 && progress < 100) SwitchToThread();
        if (progress != 100) return false;
    }
    took += Clock::now() - start;
    return true;
}

// Runs the recovery dialog over selection until its end, and closes it;
// true when the run ended with "恢复完成".
bool RecoverThroughTheDialog(const FileSelection& selection) {
    bool finished = false;
    ui::UiScript script(20, INT_MAX);
    script.Then([] {
                    HWND dialog = ui::UiDriver::FindThreadWindow(L"关于", L"文件恢复");
                    return dialog && ui::UiDriver::Text(dialog, L"lbl_tip_info").find(L"恢复") != std::wstring::npos;
                },
                [&] {
                    HWND dialog = ui::UiDriver::FindThreadWindow(L"关于", L"文件恢复");
                    finished = ui::UiDriver::Text(dialog, L"lbl_tip_info") == L"恢复完成";
                    ui::UiDriver::Click(dialog, finished ? L"Btn_error_continue" : L"Btnclose");
                });
    script.Start();
    ShowDataRecoveringDlg(nullptr, selection);
    return finished;
}

// The same batch through the recovery dialog and its worker; false when the
// run did not end with "恢复完成".
bool ThroughTheDialog(const std::vector<const Found*>& batch, const std::wstring& out, Clock::duration& took,
                      Clock::duration& in_engine, Clock::duration& between) {
    CreateDirectoryW(out.c_str(), nullptr);
    lstrcpynW(g_destination, out.c_str(), MAX_PATH);
    std::deque<FoundFile> records;
    FileSelection selection;
    for (const Found* f : batch) {
        FoundFile& r = records.emplace_back();
        r.id = f->id;
        r.name = const_cast<wchar_t*>(f->name.c_str());
        r.folder_path = f->folder.c_str();
        r.state = 10;
        selection[&r] = uint32_t(f->id);
    }
    g_started = false;
    if (!RecoverThroughTheDialog(selection) || !g_started) return false;
    took += g_last_end - g_first_start;
    in_engine += g_in_engine;
    between += g_between;
    return true;
}

// An engine that writes one byte into its target and is done.
int InstantStart(uint64_t, const wchar_t* target) {
    HANDLE h = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD wrote = 0;
    WriteFile(h, "x", 1, &wrote, nullptr);
    NoteEngineTarget(h, target);
    CloseHandle(h);
    return 0;
}
int InstantProgress(uint32_t* progress) {
    *progress = 100;
    return 0;
}

// Runs of count files all named "index.js" in one source folder; the time
// of each run from its start to its end.
int SameNames(const std::wstring& counts, std::wstring base) {
    base += L"recover_bench_names";
    RemoveTree(base);
    CreateDirectoryW(base.c_str(), nullptr);
    ui::CPaintManagerUI::SetResourcePath(ProgramFolder() + L"..\\bin\\disk_fix_res\\");
    SetRecoverEngine({&InstantStart, &InstantProgress});
    SetRecoverClock(nullptr);
    size_t at = 0;
    while (at < counts.size()) {
        size_t comma = counts.find(L',', at);
        const int n = _wtoi(counts.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at).c_str());
        at = comma == std::wstring::npos ? counts.size() : comma + 1;
        if (n <= 0) continue;
        const std::wstring out = base + L"\\" + std::to_wstring(n);
        CreateDirectoryW(out.c_str(), nullptr);
        lstrcpynW(g_destination, out.c_str(), MAX_PATH);
        std::deque<FoundFile> records;
        FileSelection selection;
        static const wchar_t kName[] = L"index.js", kFolder[] = L"C:\\恢复的其他重要文件\\";
        for (int i = 0; i < n; ++i) {
            FoundFile& r = records.emplace_back();
            r.id = uint64_t(i) + 1;
            r.name = const_cast<wchar_t*>(kName);
            r.folder_path = kFolder;
            r.state = 10;
            selection[&r] = uint32_t(i + 1);
        }
        const Clock::time_point start = Clock::now();
        const bool finished = RecoverThroughTheDialog(selection);
        const double took = Ms(Clock::now() - start);
        RemoveTree(out);
        // What the file system itself costs for as many files in one folder:
        // each made new under one name and moved to another, as a copy is.
        const std::wstring alone = base + L"\\alone";
        CreateDirectoryW(alone.c_str(), nullptr);
        const Clock::time_point fs_start = Clock::now();
        for (int i = 0; i < n; ++i) {
            const std::wstring file = alone + L"\\index" + std::to_wstring(i) + L".js";
            CloseHandle(CreateFileW((file + L".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            MoveFileW((file + L".part").c_str(), file.c_str());
        }
        const double fs_took = Ms(Clock::now() - fs_start);
        RemoveTree(alone);
        std::printf("%6d files of one name: %s in %.2f s (%.3f ms a file); the file system alone: %.2f s"
                    " (%.3f ms a file); the rest %.3f ms a file\n",
                    n, finished ? "written" : "FAILED", took / 1000, took / n, fs_took / 1000, fs_took / n,
                    (took - fs_took) / n);
    }
    RemoveTree(base);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 2 && std::wstring(argv[1]) == L"names") {
        std::wstring base(MAX_PATH, L'\0');
        base.resize(GetTempPathW(MAX_PATH, base.data()));
        if (argc > 3) base = std::wstring(argv[3]) + L"\\";
        return SameNames(argv[2], base);
    }
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
    std::wstring base(MAX_PATH, L'\0');
    base.resize(GetTempPathW(MAX_PATH, base.data()));
    if (argc > 2) base = std::wstring(argv[2]) + L"\\";
    base += L"recover_bench";
    RemoveTree(base);
    CreateDirectoryW(base.c_str(), nullptr);
    ui::CPaintManagerUI::SetResourcePath(ProgramFolder() + L"..\\bin\\disk_fix_res\\");

    partion_info* partitions = nullptr;
    int count = fetch_all_partion_info(&partitions);
    int scanned = -1;
    for (int i = 0; i < count && scanned < 0; ++i)
        if (partitions[i].file_sys_type == FS_FAT32 || partitions[i].file_sys_type == FS_NTFS) scanned = int(partitions[i].index);
    if (scanned < 0 || start_scan_partion(unsigned(scanned), &OnFound) != 0) {
        std::printf("no FAT32 or NTFS partition to scan: set DELVER_DISK_IMAGES\n");
        return 1;
    }
    uint32_t progress = 0;
    while (get_scan_progress(&progress) == 0 && progress < 100) Sleep(20);
    if (progress != 100 || g_found.empty()) {
        std::printf("the scan ended with %u and found %zu files\n", progress, g_found.size());
        return 1;
    }
    std::printf("%zu files found\n", g_found.size());

    // Batches of a hundred files, each recovered by the engine alone and
    // through the dialog one after the other, so that both meet the same load
    // of the machine.
    const size_t kBatch = 100;
    SetRecoverEngine({&TimedStart, &TimedProgress});
    SetRecoverClock(nullptr);
    for (int round = 1; round <= rounds; ++round) {
        const std::wstring alone = base + L"\\alone", dialog = base + L"\\dialog";
        CreateDirectoryW(alone.c_str(), nullptr);
        CreateDirectoryW(dialog.c_str(), nullptr);
        Clock::duration engine{}, worker{}, in_engine{}, between{};
        for (size_t first = 0; first < g_found.size(); first += kBatch) {
            std::vector<const Found*> batch;
            for (size_t i = first; i < std::min(g_found.size(), first + kBatch); ++i) batch.push_back(&g_found[i]);
            const std::wstring tag = L"\\" + std::to_wstring(first);
            // Which goes first alternates: the second reads what the first left in the caches.
            auto by_engine = [&] { return EngineAlone(batch, alone + tag, engine); };
            auto by_dialog = [&] { return ThroughTheDialog(batch, dialog + tag, worker, in_engine, between); };
            bool engine_first = (first / kBatch) % 2 == 0;
            if (!(engine_first ? by_engine() && by_dialog() : by_dialog() && by_engine())) {
                std::printf("round %d: a recovery failed\n", round);
                return 1;
            }
        }
        RemoveTree(alone);
        RemoveTree(dialog);
        const double files = double(g_found.size());
        std::printf("round %d: engine alone %6.0f files/s, through the dialog's worker %6.0f files/s, ratio %.2f"
                    " (worker per file: %.2f ms from a start to its end seen, %.2f ms between files)\n",
                    round, files * 1000 / Ms(engine), files * 1000 / Ms(worker), Ms(engine) / Ms(worker),
                    Ms(in_engine) / files, Ms(between) / files);
    }
    RemoveTree(base);
    return 0;
}
