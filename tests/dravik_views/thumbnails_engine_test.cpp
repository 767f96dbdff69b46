// The thumbnail worker over the real engine: delver.dll scans a FAT16 disk
// made with mtools whose gif and png were deleted, and the worker recovers
// them through the engine's one recovery slot.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "api/delver.h"
#include "app/browser/found_file.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/text_util.h"
#include "support/test_paths.h"

namespace {

// Holds a copy of each report's id, name and state; the name becomes a wstring of its own, so the
// list can be read after the scan has ended.
struct Reported {
    uint64_t id;
    std::wstring name;
    uint32_t state;
};
std::mutex g_reports_lock;
std::vector<Reported> g_reports;

// Appends under g_reports_lock, the same lock the test takes when it reads the list.
void CollectReport(scan_file_info* info) {
    std::lock_guard<std::mutex> hold(g_reports_lock);
    g_reports.push_back({info->id, info->name, info->state});
}

// Drops the first two characters and turns backslashes into slashes, so "Z:\tmp\a.gif" becomes
// "/tmp/a.gif", a path std::ifstream can open on the host.
std::string HostPath(const std::wstring& windows) {
    std::string p = WideToUtf8(windows.substr(2));
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string Bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// False when the suffix is longer than the text.
bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    size_t n = wcslen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

TEST(ThumbnailEngine, DeletedPicturesComeBackFromTheScannedDisk) {
    partion_info* entries = nullptr;
    ASSERT_GE(fetch_all_partion_info(&entries), 1);
    ASSERT_EQ(start_scan_partion(entries[0].index, CollectReport), 0);
    uint32_t progress = 0;
    // Polls every 20 ms for up to 120000 ms; the loop ends either at 100 or at the limit, and the
    // assert below tells the two apart.
    for (int waited = 0; waited < 120000 && progress != 100; waited += 20) {
        ASSERT_EQ(get_scan_progress(&progress), 0);
        Sleep(20);
    }
    ASSERT_EQ(progress, 100u);

    // The first report of each deleted picture is the one from the FAT entry.
    FoundFile gif{}, png{};
    std::wstring gifName, pngName;
    {
        std::lock_guard<std::mutex> hold(g_reports_lock);
        for (const Reported& r : g_reports) {
            // Names are matched by their ending without the first letter, so a report whose first
            // character differs still matches. Reports with state 0 are skipped, and only the
            // first match of each picture is kept.
            FoundFile* into = EndsWith(r.name, L"nim.gif") ? &gif : EndsWith(r.name, L"oliday.png") ? &png : nullptr;
            if (!into || r.state == 0) continue;
            std::wstring& name = into == &gif ? gifName : pngName;
            if (!name.empty()) continue;
            name = r.name;
            into->id = r.id;
            into->state = r.state;
        }
    }
    ASSERT_FALSE(gifName.empty());
    ASSERT_FALSE(pngName.empty());
    // The FoundFile names point into gifName and pngName, which stay alive until the test ends.
    gif.name = gifName.data();
    gif.extension = L"gif";
    png.name = pngName.data();
    png.extension = L"png";
    gif.folder_path = png.folder_path = L"";
    gif.category = png.category = kCategoryPicture;

    std::wstring scratch = scratch_dir("thumbs_engine");
    std::wstring folder = scratch + L"\\dravick\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring log = scratch + L"\\hewturn.log";
    SetEnvironmentVariableW(L"HEWTURN_LOG", log.c_str());
    SetEnvironmentVariableW(L"HEWTURN_JPEG", fixture_path("views/sample.jpg").c_str());
    SetEnvironmentVariableW(L"HEWTURN_MODE", L"copy");
    g_thumbnail_folder = folder;
    g_thumbnail_published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetThumbnailRecovery({});

    StartThumbnailWorker();
    QueueThumbnail(&gif);
    QueueThumbnail(&png);
    std::wstring gifPath, pngPath;
    // Waits up to 60 s without asserting; a timeout shows up in the expectations below.
    for (int waited = 0; waited < 60000; waited += 20) {
        if (FindThumbnail(&gif, gifPath) && FindThumbnail(&png, pngPath)) break;
        Sleep(20);
    }
    wchar_t id[16];
    // The id is printed as the signed value of its low 32 bits, so 0xFFFFFFFE gives "-2", the same
    // form the worker uses for its file names.
    swprintf(id, 16, L"%d", int32_t(uint32_t(gif.id)));
    EXPECT_EQ(gifPath, folder + id + L"_src.gif");
    EXPECT_EQ(Bytes(HostPath(gifPath)), Bytes(fixture_dir() + "/views/deleted/anim.gif"));

    swprintf(id, 16, L"%d", int32_t(uint32_t(png.id)));
    // The png is converted into "<id>.jpg", and its "_src" copy is gone.
    EXPECT_EQ(pngPath, folder + id + L".jpg");
    EXPECT_EQ(GetFileAttributesW((folder + id + L"_src.png").c_str()), INVALID_FILE_ATTRIBUTES);
    // The converter got the whole recovered png.
    std::ifstream in(HostPath(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "size|" + std::to_string(Bytes(fixture_dir() + "/views/deleted/holiday.png").size()));

    StopThumbnailWorker();
    // Stopping the worker removes the published gif copy.
    EXPECT_EQ(GetFileAttributesW(gifPath.c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(g_thumbnail_published);
    g_thumbnail_published = nullptr;
    g_thumbnail_folder.clear();
}

}  // namespace
