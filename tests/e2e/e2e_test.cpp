// The whole road as a host program takes it: delver.dll loaded and bound by
// name, disk images presented as disks (DELVER_DISK_IMAGES, set by ctest),
// partitions listed, scanned and every find recovered, checked against The
// Sleuth Kit's view of the same images made by make_e2e_images.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "support/test_paths.h"
#include "volume/partion_record.h"

namespace {

const wchar_t RECYCLE[] = L"回收站";
const wchar_t OTHER_FILES[] = L"恢复的其他重要文件";

// The exports, bound as a host binds them.
struct delver_exports {
    int (*fetch_all_partion_info)(partion_info**);
    int (*get_unknown_disk_partion_type)();
    int (*get_unknown_file_sys_data)(unsigned char*);
    int (*is_bitlocker_partion_decrypted)(unsigned);
    int (*start_scan_partion)(unsigned, scan_file_callback);
    int (*start_scan_directory)(const wchar_t*, scan_file_callback);
    int (*start_scan_recycle)(unsigned*, unsigned, scan_file_callback);
    int (*pause_scan)();
    int (*resume_scan)();
    int (*stop_scan)();
    int (*get_scan_progress)(uint32_t*);
    int (*start_recover_file)(uint64_t, const wchar_t*);
    int (*get_recover_progress)(uint32_t*);
    uint32_t (*get_disk_read_error_code)();
    uint64_t (*get_can_recover_file_count)();
    int (*get_file_name)(uint64_t, wchar_t*, unsigned);
    int (*get_file_info)(uint64_t, uint32_t*, uint32_t*);
    void* file_type_parse_test;
    void* output_decoder_info;
    void* RecoverFileIDTest;
};
delver_exports api;

template <class F>
bool bind(HMODULE dll, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return slot != nullptr;
}

// ---------------------------------------------------------------- helpers

std::wstring widen(const std::string& utf8)
{
    std::wstring w(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), int(w.size()));
    w.pop_back();
    return w;
}

std::string narrow(const std::wstring& w)
{
    std::string s(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
    s.pop_back();
    return s;
}

std::string e2e_dir() { return fixture_dir() + "/e2e/"; }

std::vector<uint8_t> read_bytes(const std::wstring& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    std::vector<uint8_t> chunk(1 << 20);
    DWORD got = 0;
    while (ReadFile(h, chunk.data(), DWORD(chunk.size()), &got, nullptr) && got)
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    CloseHandle(h);
    return out;
}

std::vector<uint8_t> read_fixture(const std::string& name) { return read_bytes(windows_path(e2e_dir() + name)); }

uint64_t hash_file(const std::wstring& path)
{
    std::vector<uint8_t> bytes = read_bytes(path);
    uint64_t h = 1469598103934665603ull ^ bytes.size();
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

const int CARD_DISK = 4;   // reformatted volumes: nothing for fls to list
const char* const IMAGES[] = {"mbr.img", "gpt.img", "floppy.img", "lost.img", "card.img"};

struct disk_entry {
    int disk;
    uint64_t start, length;
    int code;
};

std::vector<disk_entry> expected_entries()
{
    std::vector<disk_entry> out;
    std::ifstream in(e2e_dir() + "disks.txt");
    disk_entry e;
    while (in >> e.disk >> e.start >> e.length >> e.code)
        out.push_back(e);
    return out;
}

// ---------------------------------------------------------------- scans

struct found {
    scan_file_info info;
    uint32_t progress_at_report;
};

std::mutex g_lock;
std::vector<found> g_found;
std::set<DWORD> g_callback_threads;
HANDLE g_gate = nullptr;            // when set, the first report waits on it
HANDLE g_gate_reached = nullptr;
std::atomic<bool> g_gate_armed{false};

extern "C" void on_found(scan_file_info* info)
{
    found f{*info, 0};
    api.get_scan_progress(&f.progress_at_report);
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_found.push_back(f);
        g_callback_threads.insert(GetCurrentThreadId());
    }
    if (g_gate_armed.exchange(false)) {
        SetEvent(g_gate_reached);
        WaitForSingleObject(g_gate, INFINITE);
    }
}

void reset_finds()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_found.clear();
    g_callback_threads.clear();
}

// Polls until the scan has published a final value; returns every value seen.
// Spinning polls read the final value as soon as it is published.
std::vector<uint32_t> wait_scan_end(bool spin = false)
{
    std::vector<uint32_t> seen;
    for (;;) {
        uint32_t p = 0;
        api.get_scan_progress(&p);
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
        if (p >= 100)
            return seen;
        Sleep(spin ? 0 : 2);
    }
}

uint32_t wait_recover_end(bool spin = false)
{
    for (;;) {
        uint32_t p = 0;
        api.get_recover_progress(&p);
        if (p >= 100)
            return p;
        Sleep(spin ? 0 : 1);
    }
}

std::wstring joined(const scan_file_info& i)
{
    std::wstring p = i.path;
    if (!p.empty() && p.back() == L'\\')
        p.pop_back();
    return p + L"\\" + i.name;
}

std::wstring entry_name(size_t index)
{
    wchar_t name[64];
    swprintf(name, 64, L"无盘符分区%u:", unsigned(index + 1));
    return name;
}

struct scan_run {
    std::vector<found> finds;
    std::vector<uint32_t> progress;
    std::map<std::wstring, const found*> by_path;
};

scan_run scan_partition(unsigned index)
{
    reset_finds();
    scan_run r;
    EXPECT_EQ(api.start_scan_partion(index, on_found), 0);
    r.progress = wait_scan_end();
    std::lock_guard<std::mutex> l(g_lock);
    r.finds = g_found;
    for (const auto& f : r.finds)
        r.by_path[joined(f.info)] = &f;
    return r;
}

// Recovers one find into a fresh file of the scratch folder; returns the
// final progress and the written bytes.
std::pair<uint32_t, std::vector<uint8_t>> recover(uint64_t id, const std::wstring& target)
{
    DeleteFileW(target.c_str());
    if (api.start_recover_file(id, target.c_str()) != 0)
        return {0, {}};
    uint32_t p = wait_recover_end();
    return {p, read_bytes(target)};
}

// ---------------------------------------------------------------- fls

struct fls_entry {
    char type;          // 'r' or 'd'
    bool deleted;
    std::string inode;
    uint64_t size;
    std::string path;   // as fls gives it, '/'-separated
    uint64_t mtime;     // FILETIME of fls's modification time, 0 when it shows none
};

// "2021-03-04 05:06:08 (UTC)" as a FILETIME.
uint64_t fls_time(const std::string& text)
{
    SYSTEMTIME st{};
    if (sscanf(text.c_str(), "%hu-%hu-%hu %hu:%hu:%hu", &st.wYear, &st.wMonth, &st.wDay, &st.wHour, &st.wMinute,
               &st.wSecond) != 6 || st.wYear < 1601)
        return 0;
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft))
        return 0;
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::vector<fls_entry> read_fls(const std::string& name)
{
    std::vector<fls_entry> out;
    std::ifstream in(e2e_dir() + name + ".fls");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string x; std::getline(s, x, '\t');)
            f.push_back(x);
        if (f.size() < 7 || f[0].size() < 3)
            continue;
        fls_entry e;
        e.type = f[0][2];
        e.deleted = f[0].find('*') != std::string::npos;
        std::string ino = f[0].substr(f[0].rfind(' ') + 1);
        ino = ino.substr(0, ino.find_first_of(":-("));
        e.inode = ino;
        e.size = std::stoull(f[6]);
        e.path = f[1];
        e.mtime = fls_time(f[2]);
        out.push_back(e);
    }
    return out;
}

// File-system metadata and the like, which no scan reports as a user's file.
bool is_metadata(const fls_entry& e, bool ntfs)
{
    if (e.type != 'r' && e.type != 'd')
        return true;
    if (e.path.find(':') != std::string::npos || e.path.find("(Volume Label Entry)") != std::string::npos)
        return true;
    // The orphan folder itself, and records fls can give no name ("OrphanFile-16").
    if (e.path.rfind("$OrphanFiles", 0) == 0 &&
        (e.path.find('/') == std::string::npos || e.path.find("/OrphanFile-") != std::string::npos))
        return true;
    if (e.path.rfind("$RECYCLE.BIN", 0) == 0)
        return true;   // reported under the recycle folder, checked on their own
    return e.path[0] == '$' && (ntfs ? e.path.find('/') == std::string::npos || e.path.rfind("$Extend", 0) == 0
                                     : e.path.find('/') == std::string::npos);
}

// The engine's path of an fls path on the entry named root.
std::wstring our_path(const std::wstring& root, const std::string& fls_path)
{
    std::wstring p = widen(fls_path);
    const std::wstring orphans = L"$OrphanFiles/";
    if (p.compare(0, orphans.size(), orphans) == 0)
        p = std::wstring(OTHER_FILES) + L"/" + p.substr(orphans.size());
    for (auto& c : p)
        if (c == L'/')
            c = L'\\';
    return root + L"\\" + p;
}

// A deleted 8.3 entry has lost its first character; fls shows '_' there.
const found* find_reported(const scan_run& r, const std::wstring& path, bool lost_first)
{
    auto it = r.by_path.find(path);
    if (it != r.by_path.end())
        return it->second;
    if (!lost_first)
        return nullptr;
    const size_t cut = path.rfind(L'\\') + 1;
    for (const auto& [p, f] : r.by_path)
        if (p.size() == path.size() && p.compare(0, cut, path, 0, cut) == 0 &&
            p.compare(cut + 1, std::wstring::npos, path, cut + 1, std::wstring::npos) == 0)
            return f;
    return nullptr;
}

uint32_t state_of(int code, bool deleted)
{
    switch (code) {
    case FS_NTFS:
        return deleted ? NTFS_DELETED : NTFS_LIVE;
    case FS_EXFAT:
        return deleted ? EXFAT_DELETED : EXFAT_LIVE;
    default:
        return deleted ? FAT_DELETED : FAT_LIVE;
    }
}

// Original name in a recycle-bin index file (versions 1 and 2).
std::wstring recycled_name(const std::vector<uint8_t>& index)
{
    if (index.size() < 28)
        return {};
    size_t at = index[0] == 2 ? 28 : 24;
    std::wstring name;
    for (; at + 1 < index.size(); at += 2) {
        wchar_t c = wchar_t(index[at] | (index[at + 1] << 8));
        if (!c)
            break;
        name += c;
    }
    return name.substr(name.find_last_of(L'\\') + 1);
}

std::map<std::wstring, uint64_t> g_image_hashes;

class E2E : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        // The images' bytes before anything touched them.
        for (const char* image : IMAGES)
            g_image_hashes[windows_path(e2e_dir() + image)] = hash_file(windows_path(e2e_dir() + image));
        // The engine reads the list once, at its first disk access.
        std::wstring disks;
        for (const char* image : IMAGES)
            disks += (disks.empty() ? L"" : L";") + windows_path(e2e_dir() + image);
        ASSERT_EQ(_wputenv_s(L"DELVER_DISK_IMAGES", disks.c_str()), 0);
        HMODULE dll = LoadLibraryW((std::wstring(cwd) + L"\\..\\bin\\delver.dll").c_str());
        ASSERT_TRUE(dll) << GetLastError();
        bool all = bind(dll, "fetch_all_partion_info", api.fetch_all_partion_info) &
                   bind(dll, "get_unknown_disk_partion_type", api.get_unknown_disk_partion_type) &
                   bind(dll, "get_unknown_file_sys_data", api.get_unknown_file_sys_data) &
                   bind(dll, "is_bitlocker_partion_decrypted", api.is_bitlocker_partion_decrypted) &
                   bind(dll, "start_scan_partion", api.start_scan_partion) &
                   bind(dll, "start_scan_directory", api.start_scan_directory) &
                   bind(dll, "start_scan_recycle", api.start_scan_recycle) & bind(dll, "pause_scan", api.pause_scan) &
                   bind(dll, "resume_scan", api.resume_scan) & bind(dll, "stop_scan", api.stop_scan) &
                   bind(dll, "get_scan_progress", api.get_scan_progress) &
                   bind(dll, "start_recover_file", api.start_recover_file) &
                   bind(dll, "get_recover_progress", api.get_recover_progress) &
                   bind(dll, "get_disk_read_error_code", api.get_disk_read_error_code) &
                   bind(dll, "get_can_recover_file_count", api.get_can_recover_file_count) &
                   bind(dll, "get_file_name", api.get_file_name) & bind(dll, "get_file_info", api.get_file_info) &
                   bind(dll, "file_type_parse_test", api.file_type_parse_test) &
                   bind(dll, "output_decoder_info", api.output_decoder_info) &
                   bind(dll, "RecoverFileIDTest", api.RecoverFileIDTest);
        ASSERT_TRUE(all) << "an export is missing";
        g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_gate_reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        partion_info* entries = nullptr;
        g_entry_count = api.fetch_all_partion_info(&entries);
        if (g_entry_count > 0)
            g_entries.assign(entries, entries + g_entry_count);
    }

    static int g_entry_count;
    static std::vector<partion_info> g_entries;
};
int E2E::g_entry_count = 0;
std::vector<partion_info> E2E::g_entries;

TEST_F(E2E, PartitionListIsWhatMmlsShows)
{
    const auto expected = expected_entries();
    // four MBR, exFAT and two gaps, the whole floppy, FAT12 and two gaps, FAT32 and exFAT
    ASSERT_EQ(expected.size(), 13u);
    ASSERT_EQ(g_entry_count, int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const partion_info& e = g_entries[i];
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(std::wstring(e.name), entry_name(i));
        EXPECT_EQ(e.total_bytes, expected[i].length * 512);
        EXPECT_EQ(e.file_sys_type, expected[i].code);
        EXPECT_EQ(e.is_removable, 0u);
        EXPECT_EQ(e.is_ssd, 0u);
        EXPECT_EQ(api.is_bitlocker_partion_decrypted(unsigned(i)), 1);
    }
    EXPECT_EQ(api.is_bitlocker_partion_decrypted(unsigned(expected.size())), -1);
}

// Checks a scan against fls's list of one file system (fls_name, icat's bytes
// in expected/<icat_prefix>-<inode>.bin): every file and folder is reported
// with its path, size, modification time and state (deep_state for a volume found by the deep
// pass), the recycle bin's files under the recycle folder with their original
// names, and each file recovers to icat's bytes. Returns the files recovered.
size_t check_against_fls(const scan_run& r, const std::wstring& root, int code, const std::string& fls_name,
                         const std::string& icat_prefix, uint32_t deep_state = 0)
{
    const std::wstring scratch = scratch_dir("e2e_" + icat_prefix);
    auto want_state = [&](bool deleted) { return deep_state ? deep_state : state_of(code, deleted); };
    size_t recovered = 0;
    // Group fls names by inode: a file with hard links is reported under one of them.
    std::map<std::string, std::vector<fls_entry>> by_inode;
    std::map<std::string, fls_entry> recycle;
    const auto listed = read_fls(fls_name);
    std::set<std::string> parents;
    for (const auto& e : listed)
        if (e.path.find('/') != std::string::npos)
            parents.insert(e.path.substr(0, e.path.rfind('/')));
    for (const auto& e : listed) {
        if (e.path.rfind("$RECYCLE.BIN/", 0) == 0 && e.type == 'r')
            recycle[e.path] = e;
        // The NTFS scan leaves out folders that hold nothing.
        const bool empty_ntfs_folder = code == FS_NTFS && e.type == 'd' && !parents.count(e.path);
        if (!is_metadata(e, code == FS_NTFS) && !empty_ntfs_folder)
            by_inode[e.inode].push_back(e);
    }
    EXPECT_GE(by_inode.size(), 7u);
    for (const auto& [inode, names] : by_inode) {
        const fls_entry& e = names[0];
        const bool lost_first = code != FS_NTFS && code != FS_EXFAT && e.deleted;
        const found* f = nullptr;
        for (const auto& n : names)
            if (!f)
                f = find_reported(r, our_path(root, n.path), lost_first);
        if (!f) {
            ADD_FAILURE() << e.path << " is not reported";
            continue;
        }
        EXPECT_EQ(f->info.state, want_state(e.deleted)) << e.path;
        EXPECT_EQ(f->info.folder, e.type == 'd' ? 1u : 0u) << e.path;
        if (e.type != 'r')
            continue;
        EXPECT_EQ(f->info.size, e.size) << e.path;
        if (e.mtime) {   // fls shows whole seconds
            EXPECT_EQ(f->info.time / 10000000, e.mtime / 10000000) << e.path;
        }
        const std::string icat = icat_prefix + "-" + inode + ".bin";
        if (!std::ifstream(e2e_dir() + "expected/" + icat).good())
            continue;
        auto [progress, bytes] = recover(f->info.id, scratch + L"\\" + widen(icat));
        EXPECT_EQ(progress, 100u) << e.path;
        EXPECT_TRUE(bytes == read_fixture("expected/" + icat)) << e.path << " recovers other bytes";
        ++recovered;
    }

    // Each $R file with its $I pair shows under the recycle folder by its old name.
    size_t pairs = 0;
    for (const auto& [path, rfile] : recycle) {
        const size_t slash = path.rfind('/');
        if (path.compare(slash + 1, 2, "$R") != 0)
            continue;
        std::string ipath = path;
        ipath[slash + 2] = 'I';
        if (!recycle.count(ipath))
            continue;
        const auto index_bytes = read_fixture("expected/" + icat_prefix + "-" + recycle[ipath].inode + ".bin");
        const std::string sid = path.substr(13, slash - 13);
        // NTFS lifts the files out of the per-user folders; FAT and exFAT keep them.
        const std::wstring folder = code == FS_NTFS ? L"" : widen(sid) + L"\\";
        const std::wstring want = root + L"\\" + RECYCLE + L"\\" + folder + recycled_name(index_bytes);
        auto it = r.by_path.find(want);
        if (it == r.by_path.end()) {
            ADD_FAILURE() << narrow(want) << " is not reported";
            continue;
        }
        EXPECT_EQ(it->second->info.state, want_state(false));
        EXPECT_EQ(it->second->info.size, rfile.size);
        const std::string icat = icat_prefix + "-" + rfile.inode + ".bin";
        auto [progress, bytes] = recover(it->second->info.id, scratch + L"\\recycled-" + widen(icat));
        EXPECT_EQ(progress, 100u);
        EXPECT_TRUE(bytes == read_fixture("expected/" + icat)) << path << " recovers other bytes";
        ++pairs;
    }
    EXPECT_EQ(pairs, 1u);
    return recovered;
}

// Each file system scans to what fls lists and recovers to icat's bytes;
// reports arrive on the scan thread with progress up to 30 for metadata finds
// and 30..99 for carves.
TEST_F(E2E, FileSystemScansMatchSleuthKitAndRecoverItsBytes)
{
    const auto expected = expected_entries();
    size_t recovered = 0;
    for (size_t index = 0; index < expected.size(); ++index) {
        const int code = expected[index].code;
        if (code < 0 || expected[index].disk == CARD_DISK)
            continue;
        SCOPED_TRACE(index);
        const std::wstring root = entry_name(index);
        scan_run r = scan_partition(unsigned(index));
        ASSERT_EQ(r.progress.back(), 100u);
        for (size_t i = 1; i < r.progress.size(); ++i)
            EXPECT_LE(r.progress[i - 1], r.progress[i]) << "progress went back";
        {
            std::lock_guard<std::mutex> l(g_lock);
            ASSERT_EQ(g_callback_threads.size(), 1u);
            EXPECT_EQ(g_callback_threads.count(GetCurrentThreadId()), 0u);
        }
        for (const auto& f : r.finds) {
            if (f.info.state == CARVED) {
                EXPECT_TRUE(f.progress_at_report >= 30 && f.progress_at_report <= 99) << f.progress_at_report;
            } else if (f.info.state == state_of(code, false) || f.info.state == state_of(code, true)) {
                EXPECT_LE(f.progress_at_report, 30u) << narrow(joined(f.info));
            }
        }

        recovered += check_against_fls(r, root, code, std::to_string(index), std::to_string(index));
    }
    EXPECT_GE(recovered, 30u);
}

// A disk without a table holding only planted files: each is carved under the
// other-files folder at its exact size and recovers to the planted bytes.
TEST_F(E2E, CarvedFilesOfARawDiskRecoverToThePlantedBytes)
{
    const auto expected = expected_entries();
    ASSERT_FALSE(expected.empty());
    const unsigned index = 7;
    ASSERT_EQ(expected[index].disk, 2);
    scan_run r = scan_partition(index);
    ASSERT_EQ(r.progress.back(), 100u);
    const std::wstring scratch = scratch_dir("e2e_carved");
    std::ifstream planted(e2e_dir() + "carved.txt");
    std::string line;
    size_t checked = 0;
    while (std::getline(planted, line)) {
        std::stringstream s(line);
        std::string sector, ext, file;
        std::getline(s, sector, '|');
        std::getline(s, ext, '|');
        std::getline(s, file);
        SCOPED_TRACE(file);
        const auto want = read_fixture("src/" + file);
        const found* hit = nullptr;
        for (const auto& f : r.finds) {
            std::wstring name = f.info.name;
            if (f.info.size == want.size() && name.size() > ext.size() &&
                name.compare(name.size() - ext.size(), ext.size(), widen(ext)) == 0)
                hit = &f;
        }
        ASSERT_TRUE(hit) << "not carved";
        EXPECT_EQ(hit->info.state, uint32_t(CARVED));
        EXPECT_EQ(std::wstring(hit->info.path), entry_name(index) + L"\\" + OTHER_FILES);
        auto [progress, bytes] = recover(hit->info.id, scratch + L"\\" + widen(file));
        EXPECT_EQ(progress, 100u);
        EXPECT_TRUE(bytes == want) << "recovers other bytes";
        ++checked;
    }
    EXPECT_EQ(checked, 6u);
}

// An NTFS volume whose partition entry was deleted: the scan of the free space
// that holds it finds it by its $MFT and reports its files (state 4) with
// their bytes.
TEST_F(E2E, LostNtfsVolumeIsFoundInFreeSpace)
{
    const auto expected = expected_entries();
    const unsigned index = 10;
    ASSERT_EQ(expected.size(), 13u);
    ASSERT_EQ(expected[index].disk, 3);
    ASSERT_EQ(expected[index].code, FS_GAP);
    scan_run r = scan_partition(index);
    ASSERT_EQ(r.progress.back(), 100u);
    EXPECT_GE(check_against_fls(r, entry_name(index), FS_NTFS, "lost", "lost", NTFS_DEEP_FOUND), 8u);
}

// Paths of everything the ended scan reported.
std::vector<std::wstring> reported_paths(const std::vector<uint32_t>& progress)
{
    EXPECT_EQ(progress.back(), 100u);
    std::lock_guard<std::mutex> l(g_lock);
    std::vector<std::wstring> paths;
    for (const auto& f : g_found)
        paths.push_back(joined(f.info));
    return paths;
}

// ASCII letters compared without case, as the folder scan compares them.
bool under(const std::wstring& path, const std::wstring& folder)
{
    if (path.size() < folder.size())
        return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        wchar_t a = path[i], b = folder[i];
        if (a < 128 && b < 128 ? towlower(a) != towlower(b) : a != b)
            return false;
    }
    return true;
}

// A folder scan keeps what lies under the folder (any case of its letters),
// the recycle bin's files and the finds without a known place; a folder on no
// partition ends with 203 instead of leaving the host polling.
TEST_F(E2E, FolderScanKeepsTheFolderAndTheRecycleBin)
{
    const std::wstring root = entry_name(3);   // FAT32
    reset_finds();
    ASSERT_EQ(api.start_scan_directory((root + L"\\docs").c_str(), on_found), 0);
    const auto paths = reported_paths(wait_scan_end());
    const std::set<std::wstring> got(paths.begin(), paths.end());
    for (const wchar_t* want : {L"\\Docs\\report_final_version.docx", L"\\Docs\\数据.bin", L"\\Docs\\Deeper\\TINY.BIN",
                                L"\\回收站\\S-1-5-21-42\\holiday photo.jpg"})
        EXPECT_TRUE(got.count(root + want)) << narrow(want);
    for (const auto& p : paths)
        EXPECT_TRUE(under(p, root + L"\\Docs") || under(p, root + L"\\" + RECYCLE) || under(p, root + L"\\" + OTHER_FILES))
            << narrow(p) << " lies outside the folder";

    reset_finds();
    ASSERT_EQ(api.start_scan_directory(L"Q:\\nowhere", on_found), 0);
    EXPECT_EQ(wait_scan_end().back(), 203u);
}

// A recycle-bin scan of two partitions reports their recycled files under
// their old names, nothing from outside the bins, and ends at 100.
TEST_F(E2E, RecycleScanReportsTheBinsOfTheChosenPartitions)
{
    unsigned chosen[] = {0, 3};   // FAT16, FAT32
    reset_finds();
    ASSERT_EQ(api.start_scan_recycle(chosen, 2, on_found), 0);
    const auto paths = reported_paths(wait_scan_end());
    for (unsigned index : chosen) {
        const std::wstring root = entry_name(index);
        const std::wstring recycled = root + L"\\" + RECYCLE + L"\\S-1-5-21-42\\holiday photo.jpg";
        EXPECT_EQ(std::count(paths.begin(), paths.end(), recycled), 1) << narrow(recycled);
    }
    for (const auto& p : paths)
        EXPECT_TRUE(p.find(std::wstring(L"\\") + RECYCLE) != std::wstring::npos || p.find(OTHER_FILES) != std::wstring::npos)
            << narrow(p) << " lies outside the recycle bins";
    std::lock_guard<std::mutex> l(g_lock);
    for (const auto& f : g_found)
        if (std::wstring(f.info.name) == L"holiday photo.jpg") {
            auto [progress, bytes] = recover(f.info.id, scratch_dir("e2e_recycle_scan") + L"\\holiday.jpg");
            EXPECT_EQ(progress, 100u);
            EXPECT_TRUE(bytes == read_fixture("src/photo.jpg"));
            break;
        }
}

// Volumes quick-formatted again over named pictures, as partitions of a card:
// the deep pass finds the old entries and reports the pictures under their
// old names (states 12 and 22), and they recover to the pictures' bytes.
TEST_F(E2E, ReformattedVolumesGiveOldNames)
{
    const auto expected = expected_entries();
    ASSERT_EQ(expected.size(), 13u);
    struct Case { unsigned index; const char* list; uint32_t state; } cases[] = {
        {11, "fat32.txt", FAT_DEEP}, {12, "exfat.txt", EXFAT_DEEP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(expected[c.index].disk, CARD_DISK);
        scan_run r = scan_partition(c.index);
        ASSERT_EQ(r.progress.back(), 100u);
        std::ifstream list(e2e_dir() + "reformat/" + c.list);
        size_t checked = 0;
        for (std::string line; std::getline(list, line);) {
            const std::wstring name = widen(line.substr(0, line.find('|')));
            const std::string source = "reformat/src/" + line.substr(line.find('|') + 1);
            auto it = r.by_path.find(entry_name(c.index) + L"\\" + OTHER_FILES + L"\\" + name);
            if (it == r.by_path.end()) {
                ADD_FAILURE() << narrow(name) << " is not reported";
                continue;
            }
            EXPECT_EQ(it->second->info.state, c.state);
            auto [progress, bytes] = recover(it->second->info.id, scratch_dir("e2e_card") + L"\\" + name);
            EXPECT_EQ(progress, 100u);
            EXPECT_TRUE(bytes == read_fixture(source)) << narrow(name) << " recovers other bytes";
            ++checked;
        }
        EXPECT_GE(checked, 2u);
    }
}

// Recovering onto an existing file fails with 1000 + ERROR_FILE_EXISTS and
// leaves that file as it was.
TEST_F(E2E, RecoveryNeverOverwritesATarget)
{
    scan_run r = scan_partition(0);
    auto it = r.by_path.find(entry_name(0) + L"\\notes.txt");
    ASSERT_NE(it, r.by_path.end());
    const std::wstring target = scratch_dir("e2e_clash") + L"\\notes.txt";
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, "keep", 4, &put, nullptr);
    CloseHandle(h);
    ASSERT_EQ(api.start_recover_file(it->second->info.id, target.c_str()), 0);
    EXPECT_EQ(wait_recover_end(), 1000u + ERROR_FILE_EXISTS);
    EXPECT_EQ(read_bytes(target), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}

// A target named like a device ("NUL.docx") is a file like any other: the
// bytes land in it rather than in the device.
TEST_F(E2E, RecoveryToAReservedNameKeepsTheBytes)
{
    scan_run r = scan_partition(0);
    auto it = r.by_path.find(entry_name(0) + L"\\notes.txt");
    ASSERT_NE(it, r.by_path.end());
    const std::wstring target = scratch_dir("e2e_reserved") + L"\\NUL.docx";
    // Only the long form reaches a file of that name (an earlier run's one too).
    const std::wstring literal = L"\\\\?\\" + target;
    DeleteFileW(literal.c_str());
    ASSERT_EQ(api.start_recover_file(it->second->info.id, target.c_str()), 0);
    EXPECT_EQ(wait_recover_end(), 100u);
    EXPECT_TRUE(read_bytes(literal) == read_fixture("src/notes.txt"));
    DeleteFileW(literal.c_str());
}

// Pause, resume and stop through the exports, the scan thread pinned in its
// first report so that each call meets a running scan.
TEST_F(E2E, PauseResumeAndStop)
{
    const unsigned fat32 = 3;
    const size_t full = scan_partition(fat32).finds.size();

    // Pause and resume: the scan still ends at 100 with every find.
    reset_finds();
    ResetEvent(g_gate);
    g_gate_armed = true;
    ASSERT_EQ(api.start_scan_partion(fat32, on_found), 0);
    ASSERT_EQ(WaitForSingleObject(g_gate_reached, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(api.pause_scan(), 0);
    SetEvent(g_gate);
    EXPECT_EQ(api.resume_scan(), 0);
    EXPECT_EQ(wait_scan_end().back(), 100u);
    {
        std::lock_guard<std::mutex> l(g_lock);
        EXPECT_EQ(g_found.size(), full);
    }
    EXPECT_EQ(api.pause_scan(), -1);
    EXPECT_EQ(api.resume_scan(), -1);
    EXPECT_EQ(api.stop_scan(), -1);

    // A stop of a paused scan returns once the thread is gone, short of 100,
    // and a new start right after runs to the end.
    reset_finds();
    ResetEvent(g_gate);
    g_gate_armed = true;
    ASSERT_EQ(api.start_scan_partion(fat32, on_found), 0);
    ASSERT_EQ(WaitForSingleObject(g_gate_reached, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(api.pause_scan(), 0);
    SetEvent(g_gate);
    EXPECT_EQ(api.stop_scan(), 0);
    uint32_t p = 0;
    api.get_scan_progress(&p);
    EXPECT_LT(p, 100u);
    EXPECT_EQ(api.start_scan_partion(fat32, on_found), 0);
    EXPECT_EQ(wait_scan_end().back(), 100u);
}

// A host that has read a final value may start again at once: the slot is
// free before the value is published, for scans and for recoveries alike.
TEST_F(E2E, StartRightAfterTheFinalValue)
{
    const unsigned fat12 = 1;
    for (int i = 0; i < 60; ++i) {
        reset_finds();
        ASSERT_EQ(api.start_scan_partion(fat12, on_found), 0) << "round " << i;
        ASSERT_EQ(wait_scan_end(true).back(), 100u);
    }
    scan_run r = scan_partition(fat12);
    auto it = r.by_path.find(entry_name(fat12) + L"\\notes.txt");
    ASSERT_NE(it, r.by_path.end());
    const std::wstring folder = scratch_dir("e2e_race");
    for (int i = 0; i < 60; ++i) {
        const std::wstring target = folder + L"\\notes" + std::to_wstring(i) + L".txt";
        ASSERT_EQ(api.start_recover_file(it->second->info.id, target.c_str()), 0) << "round " << i;
        ASSERT_EQ(wait_recover_end(true), 100u);
    }
    EXPECT_EQ(api.get_disk_read_error_code(), 0u) << "clean images gave a read problem";
}

// Last: nothing the scans and recoveries did wrote to a disk.
TEST_F(E2E, ZzImagesAreUnchanged)
{
    ASSERT_EQ(g_image_hashes.size(), 5u);
    for (const auto& [path, hash] : g_image_hashes)
        EXPECT_EQ(hash_file(path), hash) << narrow(path);
}

}  // namespace
