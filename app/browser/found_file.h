// The main program's own records of what a scan found: one per file, plus the
// rows that stand for folders, categories and extension groups.
#pragma once
#include <cstdint>
#include <vector>

#include "ui/UIlib.h"

// Category of a file, from its extension.
enum FileCategory : uint32_t {
    kCategoryNone = 0,
    kCategoryPicture = 1,   // 图片
    kCategoryDocument = 2,  // 文档
    kCategoryVideo = 3,     // 视频
    kCategoryArchive = 4,   // 压缩
    kCategoryAudio = 5,     // 音频
    kCategoryOther = 6,     // 其他
};

// Which result view is on screen.
enum ResultView : int {
    kViewFolders = 0,
    kViewTypes = 1,
    kViewDeleted = 2,
};

struct FoundFile {
    uint64_t id;                // index in the engine's found-file table; 0 in rows
    wchar_t* name;              // owned
    const wchar_t* folder_path; // interned, ends in '\'; not owned
    uint32_t state;             // engine state; 0, 10 and 20 still exist
    uint32_t folder_flag;       // 0 a file, 1 any kind of row
    uint64_t time;              // FILETIME
    uint64_t size;
    uint32_t check;             // 0 off, 1 on, 2 partly
    const wchar_t* extension;   // points into name, or a constant text
    uint32_t category;          // FileCategory; 0 in rows
};

inline bool IsDeletedState(uint32_t state) { return state != 0 && state != 10 && state != 20; }

struct FolderEntry {
    std::vector<FoundFile*> files;        // direct files, in arrival order
    std::vector<const wchar_t*> subfolders;  // interned paths, in order of first appearance
    ui::CTreeNodeUIEx* ptree_node = nullptr;
    ui::CCheckBoxUI* check_box = nullptr;
    FoundFile* folder_row = nullptr;      // owned
    wchar_t* path = nullptr;              // owned interned copy, ends in '\'
    uint8_t announced = 0;
    uint8_t expanded = 0;
    uint32_t file_count = 0;              // files at or below this folder
};

struct ExtGroup {
    std::vector<FoundFile*> records;      // arrival order
    ui::CTreeNodeUIEx* tree_node = nullptr;
    ui::CCheckBoxUI* check_box = nullptr;
    FoundFile row{};                      // name = the extension, folder flag 1
};
