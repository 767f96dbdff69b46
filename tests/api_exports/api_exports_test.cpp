/*
 * Loads the library named by the DELVER_DLL environment variable, resolves each entry point by its
 * exported name, and drives scan and recovery on an image disk the way a host would. The single
 * test picks the partition by its byte size and scans it with a callback that records each
 * reported file and the progress at that moment. It then recovers every file in the fixture
 * manifest and compares bytes. Two more scans use a callback that pauses from the scan's own
 * thread, to check stop and resume. Callbacks and test body share globals, so the scans run one
 * after another.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "api/delver.h"
#include "api/fault_io.h"
#include "support/test_paths.h"

// What a host sees: delver.dll loaded by path, every call by its exported name.
namespace {

struct library {
    HMODULE dll = nullptr;
    decltype(&::fetch_all_partion_info) fetch_all_partion_info;
    decltype(&::start_scan_partion) start_scan_partion;
    decltype(&::get_scan_progress) get_scan_progress;
    decltype(&::pause_scan) pause_scan;
    decltype(&::resume_scan) resume_scan;
    decltype(&::stop_scan) stop_scan;
    decltype(&::start_recover_file) start_recover_file;
    decltype(&::get_recover_progress) get_recover_progress;
    decltype(&::get_can_recover_file_count) get_can_recover_file_count;
};

library& lib()
{
    // A function-local static initialised by a lambda, so the library is loaded and its entry
    // points resolved once, on the first call.
    static library l = [] {
        library l;
        l.dll = LoadLibraryW(windows_path(std::getenv("DELVER_DLL")).c_str());
        auto get = [&](auto& fn, const char* name) {
            // The cast goes through void* so that GetProcAddress's result can become each member's
            // own pointer type, deduced from the member passed in.
            fn = reinterpret_cast<std::decay_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(l.dll, name)));
        };
        get(l.fetch_all_partion_info, "fetch_all_partion_info");
        get(l.start_scan_partion, "start_scan_partion");
        get(l.get_scan_progress, "get_scan_progress");
        get(l.pause_scan, "pause_scan");
        get(l.resume_scan, "resume_scan");
        get(l.stop_scan, "stop_scan");
        get(l.start_recover_file, "start_recover_file");
        get(l.get_recover_progress, "get_recover_progress");
        get(l.get_can_recover_file_count, "get_can_recover_file_count");
        return l;
    }();
    return l;
}

std::vector<scan_file_info> g_reports;
std::vector<uint32_t> g_progress_at_report;
// Sampling progress inside the callback lets the test check the percentage at the moment each file
// was found, not only at the end.
void collect(scan_file_info* info)
{
    g_reports.push_back(*info);
    uint32_t p = 0;
    lib().get_scan_progress(&p);
    g_progress_at_report.push_back(p);
}

HANDLE g_pause_at_report = nullptr;
void pause_at_first_report(scan_file_info*)
{
    // The manual-reset event works as a once-flag: a zero-timeout wait returns WAIT_TIMEOUT only
    // while it is unset, so only the first report pauses the scan. Setting it also releases the
    // test thread waiting on it.
    if (WaitForSingleObject(g_pause_at_report, 0) == WAIT_TIMEOUT) {
        lib().pause_scan();
        SetEvent(g_pause_at_report);
    }
}

// Reads the value every millisecond, up to 60000 times, and returns once it is 100 or more, except
// 213, which counts as not finished. On timeout it returns the last value read. The optional trace
// keeps only changes, so 0,0,40,40,100 becomes 0,40,100.
uint32_t poll(int (*get)(uint32_t*), std::vector<uint32_t>* trace = nullptr)
{
    uint32_t p = 0;
    for (int i = 0; i < 60000; ++i) {
        get(&p);
        if (trace && (trace->empty() || trace->back() != p))
            trace->push_back(p);
        if (p >= 100 && p != 213)
            return p;
        Sleep(1);
    }
    return p;
}

TEST(ThroughTheExports, PlantedFilesOnAnImageDisk)
{
    ASSERT_NE(lib().dll, nullptr);
    ASSERT_NE(lib().fetch_all_partion_info, nullptr);
    partion_info* parts = nullptr;
    int count = lib().fetch_all_partion_info(&parts);
    ASSERT_GT(count, 0);
    int index = -1;
    // The wanted partition is 18435 sectors of 512 bytes, 9438720 bytes.
    for (int i = 0; i < count; ++i)
        if (parts[i].total_bytes == 18435ull * 512)
            index = static_cast<int>(parts[i].index);
    ASSERT_GE(index, 0) << "the partition at sector 2048 is listed";

    std::vector<uint32_t> trace;
    ASSERT_EQ(lib().start_scan_partion(index, collect), 0);
    EXPECT_EQ(poll(lib().get_scan_progress, &trace), 100u);
    for (uint32_t p : trace)
        EXPECT_TRUE(p <= 100) << p;
    // Every percentage sampled in collect must lie between 30 and 99.
    for (uint32_t p : g_progress_at_report)
        EXPECT_TRUE(p >= 30 && p <= 99) << p;   // carves arrive during the deep pass

    // every planted file by its size and extension, recovered byte-identical
    std::ifstream manifest(fixture_dir() + "/api_planted/planted.txt");
    std::string name;
    uint64_t start, size;
    std::wstring dir = scratch_dir("exports_recovery");
    int planted = 0;
    while (manifest >> name >> start >> size) {
        ++planted;
        // The extension keeps its leading dot, taken from the last '.' in the manifest name.
        std::wstring extension(name.begin() + name.rfind('.'), name.end());
        const scan_file_info* found = nullptr;
        // A report matches on equal size and a name ending in that extension. Later matches
        // overwrite earlier ones, so the last matching report is recovered.
        for (const auto& r : g_reports) {
            std::wstring n = r.name;
            if (r.size == size && n.size() > extension.size() && n.substr(n.size() - extension.size()) == extension)
                found = &r;
        }
        ASSERT_NE(found, nullptr) << name;
        // The manifest name is widened one char at a time.
        std::wstring target = dir + L"\\" + std::wstring(name.begin(), name.end());
        ASSERT_EQ(lib().start_recover_file(found->id, target.c_str()), 0);
        EXPECT_EQ(poll(lib().get_recover_progress), 100u);
        EXPECT_EQ(read_file(target), read_file(fixture_path("api_planted/" + name))) << name;
    }
    // Five manifest entries, exactly five reports, and a recoverable count that agrees.
    EXPECT_EQ(planted, 5);
    EXPECT_EQ(g_reports.size(), 5u);
    EXPECT_EQ(lib().get_can_recover_file_count(), 5u);

    // Pause, resume and stop of a running scan. The first find (a file at the
    // partition's first sector, in the deep pass's first buffer) pauses the
    // scan from its own thread, so the scan is certainly running, and held,
    // when the host stops it.
    g_pause_at_report = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(lib().start_scan_partion(index, pause_at_first_report), 0);
    ASSERT_EQ(WaitForSingleObject(g_pause_at_report, 20000), WAIT_OBJECT_0);
    // The scan is already held by the callback; a second pause is still expected to return 0.
    EXPECT_EQ(lib().pause_scan(), 0);
    EXPECT_EQ(lib().stop_scan(), 0);
    uint32_t p = 0;
    EXPECT_EQ(lib().get_scan_progress(&p), 0);
    EXPECT_GE(p, 30u);
    EXPECT_LT(p, 100u) << "a stopped scan keeps its last percentage";
    // With no scan running, both stop and resume are expected to return -1.
    EXPECT_EQ(lib().stop_scan(), -1);
    EXPECT_EQ(lib().resume_scan(), -1);
    CloseHandle(g_pause_at_report);

    // A paused scan resumed goes on to its end.
    g_pause_at_report = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A fresh, unset event, so the first report of this scan pauses it again.
    ASSERT_EQ(lib().start_scan_partion(index, pause_at_first_report), 0);
    ASSERT_EQ(WaitForSingleObject(g_pause_at_report, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(lib().resume_scan(), 0);
    EXPECT_EQ(poll(lib().get_scan_progress), 100u);
    CloseHandle(g_pause_at_report);
}

} // namespace
