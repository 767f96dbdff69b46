// The model fed by a real scan: delver.dll scans an NTFS volume made with
// mkntfs and ntfs-3g, with OnScanFileFound as its callback, and the files
// filed per folder are checked against The Sleuth Kit's listing (fls).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/delver.h"
#include "dravik_model/model_fixture.h"
#include "support/test_paths.h"

namespace {

struct FlsFile {
    bool deleted;
    std::string inode;
    std::wstring folder;  // '\'-separated, ending in '\', relative to the volume
};

// Regular files with data as fls lists them, the volume's own files ($MFT …)
// included; no streams, and nothing of the recycle bin or the orphans, which
// the engine files under folders of its own.
std::vector<FlsFile> ReadFls(const std::string& path) {
    std::vector<FlsFile> files;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 7 || fields[0].size() < 3 || fields[0][2] != 'r')
            continue;
        const std::string& name = fields[1];
        if (name.find(':') != std::string::npos || std::stoull(fields[6]) == 0 ||
            name.rfind("$RECYCLE.BIN/", 0) == 0 || name.rfind("$OrphanFiles/", 0) == 0)
            continue;
        FlsFile file;
        file.deleted = fields[0].find('*') != std::string::npos;
        file.inode = fields[0].substr(fields[0].rfind(' ') + 1);
        file.inode = file.inode.substr(0, file.inode.find('-'));
        size_t slash = name.rfind('/');
        std::wstring folder = slash == std::string::npos ? L"" : Utf8ToWide(name.substr(0, slash + 1));
        for (wchar_t& c : folder)
            if (c == L'/')
                c = L'\\';
        file.folder = folder;
        files.push_back(file);
    }
    return files;
}

class ScanTest : public ModelTest {};

TEST_F(ScanTest, FoldersHoldWhatFlsListsInThem) {
    partion_info* entries = nullptr;
    int count = fetch_all_partion_info(&entries);
    int ntfs = 0;
    while (ntfs < count && entries[ntfs].file_sys_type != uint32_t(FS_NTFS))
        ++ntfs;
    ASSERT_LT(ntfs, count);
    const std::wstring root = std::wstring(entries[ntfs].name) + L"\\";

    ASSERT_EQ(start_scan_partion(entries[ntfs].index, CMainFrame::OnScanFileFound), 0);
    uint32_t progress = 0;
    for (int waited = 0; waited < 120000 && progress != 100; waited += 20) {
        ASSERT_EQ(get_scan_progress(&progress), 0);
        Sleep(20);
    }
    ASSERT_EQ(progress, 100u);
    g_scanning = false;

    // live files: exactly fls's per folder, hard links being one file
    std::map<std::wstring, std::set<std::string>> expected_live, expected_deleted;
    for (const FlsFile& file : ReadFls(fixture_dir() + "/dravik_model/disk.fls"))
        (file.deleted ? expected_deleted : expected_live)[root + file.folder].insert(file.inode);
    ASSERT_GE(expected_live.size(), 3u);
    std::map<std::wstring, size_t> live, deleted;
    size_t filed = 0;
    for (const auto& [path, entry] : g_director_map_tag) {
        for (const FoundFile* file : entry.files) {
            ++(IsDeletedState(file->state) ? deleted : live)[std::wstring(path)];
            ++filed;
        }
    }
    for (const auto& [folder, files] : expected_live)
        EXPECT_EQ(live[folder], files.size()) << WideToUtf8(folder);
    for (const auto& [folder, files] : live) {
        bool own_folder = folder.find(L"\\回收站\\") != std::wstring::npos ||
                          folder.find(L"\\恢复的其他重要文件\\") != std::wstring::npos;
        if (!own_folder) {
            EXPECT_EQ(expected_live[folder].size(), files) << "not listed by fls: " << WideToUtf8(folder);
        }
    }
    // a deleted file fls still sees in its folder is found there too
    for (const auto& [folder, files] : expected_deleted)
        EXPECT_GE(deleted[folder], files.size()) << WideToUtf8(folder);

    // every level counts the files at and below it, and knows its subfolders
    for (const auto& [path, entry] : g_director_map_tag) {
        uint32_t below = uint32_t(entry.files.size());
        for (const wchar_t* sub : entry.subfolders)
            below += g_director_map_tag.Find(sub)->file_count;
        EXPECT_EQ(entry.file_count, below) << WideToUtf8(std::wstring(path));
    }
    EXPECT_EQ(g_director_map_tag.Find(root)->file_count, filed);
    EXPECT_EQ(size_t(g_found_count.load()), filed);
    ASSERT_EQ(roots_.size(), 1u);
    EXPECT_EQ(roots_[0].path, root);

    // the engine now reads 100: a report that sees it posts the completion
    g_scanning = true;
    Report(*MakeReport(1, L"late.txt", root.c_str(), 1));
    EXPECT_TRUE(scan_completed_);
}

}  // namespace
